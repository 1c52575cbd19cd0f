# SPDX-License-Identifier: BSD-3-Clause
# How one deliverable is built for each host flavour, and how the output
# folders become toolbox folders (binaries with their help files beside them).

if(WIN32)
  set(TOOLBOX_MEX_SUFFIX ".mexw64")
else()
  set(TOOLBOX_MEX_SUFFIX ".mexa64")
endif()
# Octave's native flavour (.oct files) in build/octave, its MEX flavour
# (the interface MATLAB shares) in build/octave-mex.
set(TOOLBOX_OCTAVE_DIR "${CMAKE_BINARY_DIR}/octave")
set(TOOLBOX_OCTAVE_MEX_DIR "${CMAKE_BINARY_DIR}/octave-mex")
set(TOOLBOX_VERSION_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/mex.map")
set(TOOLBOX_OCT_VERSION_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/oct.map")

set(TOOLBOX_HAVE_OCTAVE OFF)
if(TOOLBOX_OCTAVE AND NOT TOOLBOX_SANITIZE)
  find_program(MKOCTFILE mkoctfile)
  if(MKOCTFILE)
    execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                    OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE octave_result)
    if(octave_result EQUAL 0 AND EXISTS "${OCTAVE_INCLUDE_DIR}/mex.h")
      set(TOOLBOX_HAVE_OCTAVE ON)
      get_filename_component(OCTAVE_INCLUDE_PARENT "${OCTAVE_INCLUDE_DIR}" DIRECTORY)
      message(STATUS "Octave flavour: headers in ${OCTAVE_INCLUDE_DIR}")
    endif()
  endif()
  if(NOT TOOLBOX_HAVE_OCTAVE)
    message(STATUS "Octave flavour: skipped (no mkoctfile or mex.h)")
  endif()
endif()

# MATLAB itself, where it is installed: the MATLAB flavour built against
# its own libmx and libmex (build/matlab), beside the stand-in one.
set(TOOLBOX_HAVE_MATLAB OFF)
if(TOOLBOX_MATLAB AND NOT TOOLBOX_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  if(Matlab_FOUND)
    set(TOOLBOX_HAVE_MATLAB ON)
    set(TOOLBOX_MATLAB_DIR "${CMAKE_BINARY_DIR}/matlab")
    message(STATUS "MATLAB flavour: ${Matlab_ROOT_DIR}")
  endif()
endif()

# The threaded loops run on threads the toolbox starts and joins within
# each call (std::thread).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_custom_target(toolbox_mex)
add_custom_target(toolbox_octave)

# Settings every flavour of a deliverable shares; `map` is the version
# script of what it exports.
function(toolbox_common target name map)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  if(TOOLBOX_FUNCTION_${name}_NEEDS STREQUAL "eigen")
    target_link_libraries(${target} PRIVATE Eigen3::Eigen)
  endif()
  target_compile_definitions(${target} PRIVATE TOOLBOX_FUNCTION=${name})
  if(TOOLBOX_POISON_UNFILLED)
    target_compile_definitions(${target} PRIVATE TOOLBOX_POISON_UNFILLED)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "")
  target_compile_options(${target} PRIVATE ${TOOLBOX_FLAGS_hidden})
  if(WIN32)
    # Self-contained DLLs: the C++ runtime, libgcc and winpthread are linked
    # in, so nothing but libmx, libmex and the system's DLLs is needed beside
    # them.
    target_link_options(${target} PRIVATE -static)
    # The runtime's emulated thread-locals behind a slot the binary gives
    # back when it is unloaded (see the file).
    if(MINGW)
      target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src/image/emulated_tls.cpp")
    endif()
  else()
    # mexFunction alone is exported, under the version node MEX (an .oct
    # file: the installer Octave looks up, G<name>).
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  endif()
  toolbox_thread_count(${name} threads)
  target_compile_definitions(${target} PRIVATE TOOLBOX_THREADS=${threads})
  target_link_libraries(${target} PRIVATE Threads::Threads)
endfunction()

function(toolbox_add_function name)
  set(source "${CMAKE_SOURCE_DIR}/src/${name}/${name}.cpp")

  # MATLAB binary ABI: linked against libmx and libmex (the stand-ins here).
  add_library(${name}_mex MODULE ${source})
  toolbox_common(${name}_mex ${name} "${TOOLBOX_VERSION_SCRIPT}")
  target_link_libraries(${name}_mex PRIVATE standin_mx standin_mex)
  set_target_properties(${name}_mex PROPERTIES
    SUFFIX "${TOOLBOX_MEX_SUFFIX}" SKIP_BUILD_RPATH ON
    LIBRARY_OUTPUT_DIRECTORY "${TOOLBOX_MEX_DIR}" RUNTIME_OUTPUT_DIRECTORY "${TOOLBOX_MEX_DIR}")
  if(NOT TOOLBOX_SANITIZE AND NOT WIN32)
    # Every host symbol must come from libmx or libmex. (Sanitized shared
    # objects leave the sanitizer runtime to the executable.)
    target_link_options(${name}_mex PRIVATE "LINKER:--no-undefined")
  endif()
  add_dependencies(toolbox_mex ${name}_mex)

  # GNU Octave: Octave's own headers; its symbols resolve when Octave loads it.
  if(TOOLBOX_HAVE_OCTAVE)
    # The MEX flavour, build/octave-mex/<name>.mex.
    add_library(${name}_octave_mex MODULE ${source})
    toolbox_common(${name}_octave_mex ${name} "${TOOLBOX_VERSION_SCRIPT}")
    target_compile_definitions(${name}_octave_mex PRIVATE TOOLBOX_HOST_OCTAVE)
    target_include_directories(${name}_octave_mex PRIVATE "${OCTAVE_INCLUDE_DIR}" "${OCTAVE_INCLUDE_PARENT}")
    set_target_properties(${name}_octave_mex PROPERTIES
      SUFFIX ".mex" LIBRARY_OUTPUT_DIRECTORY "${TOOLBOX_OCTAVE_MEX_DIR}")
    add_dependencies(toolbox_octave ${name}_octave_mex)

    # The native flavour, build/octave/<name>.oct, with its help text
    # compiled in from toolbox/<name>.m.
    set(help_dir "${CMAKE_BINARY_DIR}/generated/help/${name}")
    set(help_file "${CMAKE_SOURCE_DIR}/toolbox/${name}.m")
    add_custom_command(OUTPUT "${help_dir}/toolbox_help.h"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${help_dir}"
      COMMAND ${CMAKE_COMMAND} -P "${CMAKE_SOURCE_DIR}/cmake/help_text.cmake" "${help_file}"
              "${help_dir}/toolbox_help.h"
      DEPENDS "${help_file}" "${CMAKE_SOURCE_DIR}/cmake/help_text.cmake" VERBATIM)
    add_library(${name}_octave MODULE ${source} "${help_dir}/toolbox_help.h")
    toolbox_common(${name}_octave ${name} "${TOOLBOX_OCT_VERSION_SCRIPT}")
    target_compile_definitions(${name}_octave PRIVATE TOOLBOX_HOST_OCTAVE_NATIVE)
    target_include_directories(${name}_octave PRIVATE "${help_dir}" "${OCTAVE_INCLUDE_DIR}"
                                                      "${OCTAVE_INCLUDE_PARENT}")
    set_target_properties(${name}_octave PROPERTIES
      SUFFIX ".oct" LIBRARY_OUTPUT_DIRECTORY "${TOOLBOX_OCTAVE_DIR}")
    add_dependencies(toolbox_octave ${name}_octave)
  endif()

  # MATLAB's own libraries. The gateway declares the 32-bit-size (_700)
  # entry points it calls itself, so only the linking comes from MATLAB.
  if(TOOLBOX_HAVE_MATLAB)
    matlab_add_mex(NAME ${name}_matlab MODULE SRC ${source} OUTPUT_NAME ${name})
    target_include_directories(${name}_matlab PRIVATE "${CMAKE_SOURCE_DIR}/src")
    toolbox_thread_count(${name} threads)
    target_compile_definitions(${name}_matlab PRIVATE TOOLBOX_THREADS=${threads} TOOLBOX_FUNCTION=${name})
    target_link_libraries(${name}_matlab Threads::Threads)
    if(TOOLBOX_FUNCTION_${name}_NEEDS STREQUAL "eigen")
      target_link_libraries(${name}_matlab Eigen3::Eigen)
    endif()
    set_target_properties(${name}_matlab PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${TOOLBOX_MATLAB_DIR}" RUNTIME_OUTPUT_DIRECTORY "${TOOLBOX_MATLAB_DIR}")
  endif()
endfunction()

# Every output folder becomes a toolbox folder: the help file of each built
# function (toolbox/<name>.m) beside its binary, LICENSE, and a Contents.m
# that lists what the folder holds. TOOLBOX_FOLDERS (a global property)
# names the folders, for install and dist.
function(toolbox_add_help_files)
  set(dirs "${TOOLBOX_MEX_DIR}")
  if(TOOLBOX_HAVE_OCTAVE)
    list(APPEND dirs "${TOOLBOX_OCTAVE_DIR}" "${TOOLBOX_OCTAVE_MEX_DIR}")
  endif()
  if(TOOLBOX_HAVE_MATLAB)
    list(APPEND dirs "${TOOLBOX_MATLAB_DIR}")
  endif()
  set_property(GLOBAL PROPERTY TOOLBOX_FOLDERS ${dirs})
  set(outputs "")
  set(contents_inputs "${CMAKE_SOURCE_DIR}/VERSION" "${CMAKE_SOURCE_DIR}/src/functions.txt"
                      "${CMAKE_SOURCE_DIR}/cmake/contents.cmake")
  foreach(name IN LISTS TOOLBOX_BUILT)
    list(APPEND contents_inputs "${CMAKE_SOURCE_DIR}/toolbox/${name}.m")
  endforeach()
  string(REPLACE ";" "," names "${TOOLBOX_BUILT}")
  foreach(dir IN LISTS dirs)
    foreach(file IN ITEMS ${TOOLBOX_BUILT} LICENSE)
      if(file STREQUAL "LICENSE")
        set(source "${CMAKE_SOURCE_DIR}/LICENSE")
        set(base LICENSE)
      else()
        set(source "${CMAKE_SOURCE_DIR}/toolbox/${file}.m")
        set(base "${file}.m")
      endif()
      add_custom_command(OUTPUT "${dir}/${base}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${dir}/${base}"
        DEPENDS "${source}" VERBATIM)
      list(APPEND outputs "${dir}/${base}")
    endforeach()
    add_custom_command(OUTPUT "${dir}/Contents.m"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
      COMMAND ${CMAKE_COMMAND} "-DTOOLBOX_SOURCE_ROOT=${CMAKE_SOURCE_DIR}" "-DOUT=${dir}/Contents.m"
              "-DNAMES=${names}" -P "${CMAKE_SOURCE_DIR}/cmake/contents.cmake"
      DEPENDS ${contents_inputs} VERBATIM)
    list(APPEND outputs "${dir}/Contents.m")
  endforeach()
  add_custom_target(toolbox_help ALL DEPENDS ${outputs})
endfunction()

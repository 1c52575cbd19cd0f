# How one deliverable is built for each host flavour, and how the output
# folders become toolbox folders (binaries with their help files beside them).

if(WIN32)
  set(TOOLBOX_MEX_SUFFIX ".mexw64")
else()
  set(TOOLBOX_MEX_SUFFIX ".mexa64")
endif()
set(TOOLBOX_OCTAVE_DIR "${CMAKE_BINARY_DIR}/octave")
set(TOOLBOX_VERSION_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/mex.map")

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

# The threaded loops run on threads the toolbox starts and joins within
# each call (std::thread).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_custom_target(toolbox_mex)
add_custom_target(toolbox_octave)

# Settings every flavour of a deliverable shares.
function(toolbox_common target name)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE Eigen3::Eigen)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX ""
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # Self-contained DLLs: the C++ runtime, libgcc and winpthread are linked
    # in, so nothing but libmx, libmex and the system's DLLs is needed beside
    # them.
    target_link_options(${target} PRIVATE -static)
  else()
    # mexFunction alone is exported, under the version node MEX.
    target_link_options(${target} PRIVATE "LINKER:--version-script=${TOOLBOX_VERSION_SCRIPT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${TOOLBOX_VERSION_SCRIPT}")
  endif()
  toolbox_thread_count(${name} threads)
  target_compile_definitions(${target} PRIVATE TOOLBOX_THREADS=${threads})
  target_link_libraries(${target} PRIVATE Threads::Threads)
endfunction()

function(toolbox_add_function name)
  set(source "${CMAKE_SOURCE_DIR}/src/${name}/${name}.cpp")

  # MATLAB binary ABI: linked against libmx and libmex (the stand-ins here).
  add_library(${name}_mex MODULE ${source})
  toolbox_common(${name}_mex ${name})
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
    add_library(${name}_octave MODULE ${source})
    toolbox_common(${name}_octave ${name})
    target_compile_definitions(${name}_octave PRIVATE TOOLBOX_HOST_OCTAVE)
    target_include_directories(${name}_octave PRIVATE "${OCTAVE_INCLUDE_DIR}" "${OCTAVE_INCLUDE_PARENT}")
    set_target_properties(${name}_octave PROPERTIES
      SUFFIX ".mex" LIBRARY_OUTPUT_DIRECTORY "${TOOLBOX_OCTAVE_DIR}")
    add_dependencies(toolbox_octave ${name}_octave)
  endif()
endfunction()

# toolbox/*.m (help files, Contents.m) copied beside the binaries of every
# output folder, so that each folder is ready for addpath.
function(toolbox_add_help_files)
  file(GLOB help_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/toolbox/*.m")
  # build_toolbox.m builds from the source tree; a built folder has no use for it.
  list(FILTER help_files EXCLUDE REGEX "/build_toolbox\\.m$")
  set(dirs "${TOOLBOX_MEX_DIR}")
  if(TOOLBOX_HAVE_OCTAVE)
    list(APPEND dirs "${TOOLBOX_OCTAVE_DIR}")
  endif()
  set(outputs "")
  foreach(dir IN LISTS dirs)
    foreach(file IN LISTS help_files)
      get_filename_component(base "${file}" NAME)
      add_custom_command(OUTPUT "${dir}/${base}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${dir}/${base}"
        DEPENDS "${file}" VERBATIM)
      list(APPEND outputs "${dir}/${base}")
    endforeach()
  endforeach()
  add_custom_target(toolbox_help ALL DEPENDS ${outputs})
endfunction()

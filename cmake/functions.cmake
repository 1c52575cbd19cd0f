# SPDX-License-Identifier: BSD-3-Clause
# Reads the one list of functions, src/functions.txt, into
#   TOOLBOX_FUNCTIONS            every function, in the list's order
#   TOOLBOX_FUNCTION_<name>_THREADS, _THREADED, _NEEDS, _GROUP   its columns
#   TOOLBOX_GROUPS               the group keys, in the list's order
#   TOOLBOX_GROUP_<key>_TITLE    a group's title
# and defines toolbox_thread_count(name result): the thread count of the
# function's loops in this build (1 where it runs serially).
# (Also read by scripts run with cmake -P, which set TOOLBOX_SOURCE_ROOT.)
if(NOT DEFINED TOOLBOX_SOURCE_ROOT)
  set(TOOLBOX_SOURCE_ROOT "${CMAKE_SOURCE_DIR}")
endif()
set(TOOLBOX_FUNCTION_LIST "${TOOLBOX_SOURCE_ROOT}/src/functions.txt")
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOOLBOX_FUNCTION_LIST}")
endif()
file(STRINGS "${TOOLBOX_FUNCTION_LIST}" toolbox_function_lines REGEX "^[a-z]")
file(STRINGS "${TOOLBOX_FUNCTION_LIST}" toolbox_group_lines REGEX "^@")
set(TOOLBOX_FUNCTIONS "")
set(TOOLBOX_GROUPS "")
foreach(line IN LISTS toolbox_group_lines)
  string(REGEX MATCH "^@([a-z]+)[ \t]+(.*[^ \t])" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "src/functions.txt: a group line is @key title: ${line}")
  endif()
  list(APPEND TOOLBOX_GROUPS ${CMAKE_MATCH_1})
  set(TOOLBOX_GROUP_${CMAKE_MATCH_1}_TITLE "${CMAKE_MATCH_2}")
endforeach()
foreach(line IN LISTS toolbox_function_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 5)
    message(FATAL_ERROR "src/functions.txt: a line needs 5 fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 threads)
  list(GET fields 2 threaded)
  list(GET fields 3 needs)
  list(GET fields 4 group)
  if(NOT group IN_LIST TOOLBOX_GROUPS)
    message(FATAL_ERROR "src/functions.txt: ${name}: no group line @${group}")
  endif()
  list(APPEND TOOLBOX_FUNCTIONS ${name})
  set(TOOLBOX_FUNCTION_${name}_THREADS ${threads})
  set(TOOLBOX_FUNCTION_${name}_THREADED ${threaded})
  set(TOOLBOX_FUNCTION_${name}_NEEDS ${needs})
  set(TOOLBOX_FUNCTION_${name}_GROUP ${group})
endforeach()

# always: on its threads in every build; windows: in the Windows builds, and
# in the others when configured with TOOLBOX_THREADED; never: serial.
function(toolbox_thread_count name result)
  set(mode "${TOOLBOX_FUNCTION_${name}_THREADED}")
  if(mode STREQUAL "always" OR (mode STREQUAL "windows" AND (WIN32 OR TOOLBOX_THREADED)))
    set(${result} ${TOOLBOX_FUNCTION_${name}_THREADS} PARENT_SCOPE)
  else()
    set(${result} 1 PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

# The thread counts as C++ constants, for the benchmarks and tests that run
# the drivers on the functions' own threads: function_threads::<name>.
set(toolbox_threads_header "// Generated from src/functions.txt: each function's thread count where it is threaded.\n#pragma once\nnamespace function_threads {\n")
foreach(name IN LISTS TOOLBOX_FUNCTIONS)
  string(APPEND toolbox_threads_header "constexpr int ${name} = ${TOOLBOX_FUNCTION_${name}_THREADS};\n")
endforeach()
string(APPEND toolbox_threads_header "}  // namespace function_threads\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/function_threads.h" CONTENT "${toolbox_threads_header}")

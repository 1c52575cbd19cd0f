# Writes the Contents.m of a toolbox folder: the version, then every function
# the folder holds under its group, each with the summary line of its help
# file, then the demos and the build script when the folder holds them;
# without the build script (a folder of binaries), a test that every
# function listed is compiled.
#   cmake -DTOOLBOX_SOURCE_ROOT=<source tree> -DOUT=<Contents.m>
#         -DNAMES=<function,...> [-DDEMOS=<demo,...> [-DDEMOS_TITLE=<title>]] [-DBUILD_SCRIPT=ON]
#         -P cmake/contents.cmake
# NAMES empty or ALL: every function of the list.
cmake_minimum_required(VERSION 3.18)
include("${CMAKE_CURRENT_LIST_DIR}/functions.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")

string(REPLACE "," ";" NAMES "${NAMES}")
string(REPLACE "," ";" DEMOS "${DEMOS}")
if(NOT DEFINED NAMES OR NAMES STREQUAL "ALL")
  set(NAMES ${TOOLBOX_FUNCTIONS})
endif()

# The summary of a help file: its first line "%NAME Summary." without the name.
function(help_summary file result)
  file(STRINGS "${file}" lines REGEX "^%[A-Z_0-9]+ ")
  list(GET lines 0 line)
  string(REGEX REPLACE "^%[A-Z_0-9]+ +" "" line "${line}")
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

# One line "%   name   - Summary.", names padded to a common width.
function(entry name file width result)
  help_summary("${file}" summary)
  string(LENGTH "${name}" length)
  math(EXPR pad "${width} - ${length}")
  set(spaces "")
  if(pad GREATER 0)
    string(REPEAT " " ${pad} spaces)
  endif()
  set(${result} "%   ${name}${spaces}- ${summary}\n" PARENT_SCOPE)
endfunction()

set(text "% Epigraphical projection toolbox\n")
string(APPEND text "% Version ${TOOLBOX_VERSION} ${TOOLBOX_DATE_CONTENTS}\n")
string(APPEND text "%\n")
string(APPEND text "% Compiled building blocks for proximal and epigraphical-splitting solvers on\n")
string(APPEND text "% images and image stacks. Inputs are real double arrays of at most four\n")
string(APPEND text "% dimensions (int32 for neighbour lists); every function makes new outputs.\n")
foreach(group IN LISTS TOOLBOX_GROUPS)
  set(section "")
  foreach(name IN LISTS TOOLBOX_FUNCTIONS)
    if(TOOLBOX_FUNCTION_${name}_GROUP STREQUAL group AND name IN_LIST NAMES)
      entry(${name} "${TOOLBOX_SOURCE_ROOT}/toolbox/${name}.m" 11 line)
      string(APPEND section "${line}")
    endif()
  endforeach()
  if(section)
    string(APPEND text "%\n% ${TOOLBOX_GROUP_${group}_TITLE}\n${section}")
  endif()
endforeach()
if(BUILD_SCRIPT)
  entry(build_toolbox "${TOOLBOX_SOURCE_ROOT}/toolbox/build_toolbox.m" 14 line)
  string(APPEND text "%\n% Building\n${line}")
endif()
if(DEMOS)
  if(NOT DEFINED DEMOS_TITLE)
    set(DEMOS_TITLE "Demos")
  endif()
  string(APPEND text "%\n% ${DEMOS_TITLE}\n")
  foreach(demo IN LISTS DEMOS)
    entry(${demo} "${TOOLBOX_SOURCE_ROOT}/toolbox/demos/${demo}.m" 14 line)
    string(APPEND text "${line}")
  endforeach()
endif()
string(APPEND text "%\n% Type \"help <name>\" for a function's call forms, arguments, errors and an\n")
string(APPEND text "% example. BSD 3-Clause licence (the file LICENSE).\n")
string(APPEND text "\n% SPDX-License-Identifier: BSD-3-Clause\n")

# A folder of binaries tests that what it lists is there (test Contents,
# pkg test).
if(NOT BUILD_SCRIPT)
  string(APPEND text "\n%!test\n%! % Every function listed above is here, compiled.\n%! listed = {};\n")
  foreach(name IN LISTS TOOLBOX_FUNCTIONS)
    if(name IN_LIST NAMES)
      string(APPEND text "%! listed{end+1} = \"${name}\";\n")
    endif()
  endforeach()
  string(APPEND text "%! for name = listed\n")
  string(APPEND text "%!   assert (exist (name{1}) == 3, \"%s is not compiled\", name{1});\n")
  string(APPEND text "%! end\n")
endif()

file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

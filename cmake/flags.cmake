# SPDX-License-Identifier: BSD-3-Clause
# Reads the one list of compiler flags, src/flags.txt, into
# TOOLBOX_FLAGS_<set> (a CMake list of flags) for every set the file names,
# and TOOLBOX_CXX_STANDARD, the number of its std set.
set(TOOLBOX_FLAG_LIST "${CMAKE_SOURCE_DIR}/src/flags.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOOLBOX_FLAG_LIST}")
file(STRINGS "${TOOLBOX_FLAG_LIST}" toolbox_flag_lines REGEX "^[a-z]")
foreach(line IN LISTS toolbox_flag_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(POP_FRONT fields set)
  set(TOOLBOX_FLAGS_${set} ${fields})
endforeach()
foreach(set IN ITEMS std exact warnings hidden)
  if(NOT DEFINED TOOLBOX_FLAGS_${set})
    message(FATAL_ERROR "src/flags.txt: no line for the flags ${set}")
  endif()
endforeach()
if(NOT TOOLBOX_FLAGS_std MATCHES "^-std=c\\+\\+([0-9]+)$")
  message(FATAL_ERROR "src/flags.txt: std is one flag -std=c++<year>: ${TOOLBOX_FLAGS_std}")
endif()
set(TOOLBOX_CXX_STANDARD ${CMAKE_MATCH_1})

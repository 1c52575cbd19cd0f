# SPDX-License-Identifier: BSD-3-Clause
# cmake -P help_text.cmake <help file> <header>: the help file as one C++
# raw string literal, for the native Octave flavour, which compiles each
# function's help text into its binary.
set(source "${CMAKE_ARGV3}")
set(header "${CMAKE_ARGV4}")
file(READ "${source}" text)
file(WRITE "${header}.tmp" "R\"toolbox_help(${text})toolbox_help\"\n")
file(COPY_FILE "${header}.tmp" "${header}" ONLY_IF_DIFFERENT)
file(REMOVE "${header}.tmp")

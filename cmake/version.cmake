# SPDX-License-Identifier: BSD-3-Clause
# The toolbox's version, from the one file every build route reads, VERSION
# at the root of the source tree: its first line the version, its second the
# release date (YYYY-MM-DD). Sets TOOLBOX_VERSION, TOOLBOX_DATE and
# TOOLBOX_DATE_CONTENTS (the date as Contents.m writes it, 21-Dec-2026).
if(NOT DEFINED TOOLBOX_SOURCE_ROOT)
  set(TOOLBOX_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
endif()
file(STRINGS "${TOOLBOX_SOURCE_ROOT}/VERSION" toolbox_version_lines LIMIT_COUNT 2)
list(LENGTH toolbox_version_lines toolbox_version_count)
if(NOT toolbox_version_count EQUAL 2)
  message(FATAL_ERROR "VERSION: two lines expected, the version and the date")
endif()
list(GET toolbox_version_lines 0 TOOLBOX_VERSION)
list(GET toolbox_version_lines 1 TOOLBOX_DATE)
if(NOT TOOLBOX_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$"
   OR NOT TOOLBOX_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "VERSION: '${TOOLBOX_VERSION}' '${TOOLBOX_DATE}' is not X.Y.Z and YYYY-MM-DD")
endif()
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" toolbox_date_parts "${TOOLBOX_DATE}")
set(toolbox_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR toolbox_month_index "${CMAKE_MATCH_2} - 1")
list(GET toolbox_months ${toolbox_month_index} toolbox_month)
set(TOOLBOX_DATE_CONTENTS "${CMAKE_MATCH_3}-${toolbox_month}-${CMAKE_MATCH_1}")

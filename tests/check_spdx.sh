#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Every source file, script and help file of the checkout carries the
# licence line "SPDX-License-Identifier: BSD-3-Clause" (in a help file after
# its help text, so that help does not print it). Without git (an unpacked
# archive), there is nothing to list: the check passes with a note.
# Usage: check_spdx.sh SOURCE_DIR
set -u
root=$1
if ! files=$(git -C "$root" ls-files 2>/dev/null); then
  echo "licence lines: not a git checkout, nothing checked"
  exit 0
fi
status=0
count=0
while IFS= read -r file; do
  case $file in
    fuzz/corpus/*|fuzz/seeds/*) continue ;;
    *.cpp|*.h|*.c|*.m|*.cmake|*.sh|*.supp|*.py|*.pyi|*.rst|pyproject.toml|setup.cfg|*CMakeLists.txt|Makefile|*/Makefile|.ci/run|src/functions.txt|packaging/octave/DESCRIPTION.in) ;;
    *) continue ;;
  esac
  count=$((count + 1))
  if ! grep -q 'SPDX-License-Identifier: BSD-3-Clause' "$root/$file"; then
    echo "FAIL no licence line: $file"
    status=1
  fi
done <<< "$files"
[ $status = 0 ] && echo "licence lines: $count files"
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks every Windows DLL in the folder: it exports mexFunction alone and
# imports from nothing but libmx, libmex and the system's own DLLs (no
# compiler runtime DLL has to travel with it).
set -u
objdump=$1
dir=$2
status=0
checked=0
for dll in "$dir"/*.mexw64; do
  [ -e "$dll" ] || continue
  checked=$((checked + 1))
  dump=$("$objdump" -p "$dll")
  exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' | sort -u)
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  bad_imports=$(printf '%s\n' "$imports" | grep -v -E '^(libmx\.dll|libmex\.dll|kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|ntdll\.dll|api-ms-win-.*\.dll)$' || true)
  if [ "$exports" != "mexFunction" ]; then
    echo "FAIL $dll exports: $(echo $exports)"
    status=1
  elif [ -n "$bad_imports" ]; then
    echo "FAIL $dll needs: $(echo $bad_imports)"
    status=1
  else
    echo "ok   $dll (imports: $(echo $imports))"
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL no DLLs found in $dir"
  status=1
fi
exit $status

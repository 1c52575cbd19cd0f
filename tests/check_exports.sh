#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks that every MEX binary in the given folders exports mexFunction and
# nothing else, under the version node MEX, and every .oct file Octave's
# installer of its function, G<name>, and nothing else, under the node OCT.
set -u
status=0
checked=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  for bin in "$dir"/*.mexa64 "$dir"/*.mex "$dir"/*.oct; do
    [ -e "$bin" ] || continue
    checked=$((checked + 1))
    case "$bin" in
      *.oct) node=OCT; expected="G$(basename "$bin" .oct)@@OCT" ;;
      *)     node=MEX; expected="mexFunction@@MEX" ;;
    esac
    # Defined dynamic symbols, less the version node's own definition.
    exported=$(readelf --dyn-syms -W "$bin" | awk '$7 != "UND" && $5 != "LOCAL" && NR > 3 && $8 != "" {print $8}' | grep -v "^$node\$" | sort -u)
    if [ "$exported" != "$expected" ]; then
      echo "FAIL $bin exports: $(echo $exported)"
      status=1
    else
      echo "ok   $bin"
    fi
  done
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL no binaries found in $*"
  status=1
fi
exit $status

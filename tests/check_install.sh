#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# cmake --install of a build tree into an empty prefix: every toolbox folder
# of the build lands in <prefix>/share/epitoolbox/<flavour> with the same
# binaries, help files, Contents.m and LICENSE.
# Usage: check_install.sh BUILD_DIR FOLDER...
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for folder in "$@"; do
  flavour=$(basename "$folder")
  installed="$prefix/share/epitoolbox/$flavour"
  for file in LICENSE Contents.m; do
    [ -s "$installed/$file" ] || { echo "FAIL $installed: no $file"; status=1; }
  done
  if ! diff -rq "$folder" "$installed" >/dev/null; then
    echo "FAIL $installed differs from $folder:"
    diff -rq "$folder" "$installed" | head -n 5
    status=1
  fi
done
[ $status = 0 ] && echo "install: $# toolbox folder(s) in $prefix/share/epitoolbox"
exit $status

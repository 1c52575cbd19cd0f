#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Writes the Octave package: OUTDIR/epitoolbox-<version>.tar.gz, which
# "pkg install" accepts. Usage: scripts/octave_pkg.sh [OUTDIR]
# (default build/octave-pkg). Prints the path of the tarball. Needs cmake
# (for Contents.m).
#
# The version, the functions and their groups come from VERSION and
# src/functions.txt. Layout of the tarball:
#   epitoolbox/DESCRIPTION, COPYING (LICENSE), INDEX, NEWS, CITATION
#   epitoolbox/src/Makefile            builds the binaries with mkoctfile
#   epitoolbox/src/flags.txt           the compiler flags the Makefile reads
#   epitoolbox/src/functions.txt       the list of functions and their threads
#   epitoolbox/src/image/, src/scan/, src/simd/, src/<name>/
#                                      the sources of every present function
#   epitoolbox/src/help/               the help files (with the package's
#                                      tests and demos) and Contents.m, which
#                                      the Makefile puts beside the binaries
#   epitoolbox/inst/                   the demos
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/octave-pkg"}
name=epitoolbox
version=$(sed -n 1p "$root/VERSION")
date=$(sed -n 2p "$root/VERSION")
list="$root/src/functions.txt"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/$name"
mkdir -p "$pkg/src/help" "$pkg/src/image" "$pkg/inst"

# The functions whose source is present, in the list's order.
present=()
for fn in $(awk '/^[a-z]/ { print $1 }' "$list"); do
  if [ -f "$root/src/$fn/$fn.cpp" ]; then present+=("$fn"); fi
done
demos=()
for file in "$root"/toolbox/demos/*.m; do
  [ -f "$file" ] && demos+=("$(basename "$file" .m)")
done

# DESCRIPTION: the version and the group titles filled in.
categories=$(awk '/^@/ { sub(/^@[a-z]+[ \t]+/, ""); printf "%s%s", sep, $0; sep = ", " }' "$list")
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" -e "s/@CATEGORIES@/$categories/" \
  "$root/packaging/octave/DESCRIPTION.in" > "$pkg/DESCRIPTION"
cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/NEWS" "$root/CITATION" "$pkg/"
cp "$root/src/flags.txt" "$pkg/src/"
cp "$root/packaging/octave/Makefile" "$pkg/src/Makefile"
mkdir -p "$pkg/src/scan" "$pkg/src/simd"
cp "$root"/src/image/*.h "$pkg/src/image/"
cp "$root"/src/scan/*.h "$pkg/src/scan/"
cp "$root"/src/simd/*.h "$pkg/src/simd/"
cp "$list" "$pkg/src/"

# INDEX: every present function under its group's title, then the demos.
{
  echo "$name >> Epigraphical projections and difference operators"
  while read -r key title; do
    members=()
    for fn in "${present[@]}"; do
      group=$(awk -v n="$fn" '$1 == n { print $5 }' "$list")
      if [ "$group" = "$key" ]; then members+=("$fn"); fi
    done
    if [ ${#members[@]} -gt 0 ]; then printf '%s\n %s\n' "$title" "${members[*]}"; fi
  done < <(sed -n 's/^@//p' "$list")
  if [ ${#demos[@]} -gt 0 ]; then printf 'Demos\n %s\n' "${demos[*]}"; fi
} > "$pkg/INDEX"

for fn in "${present[@]}"; do
  mkdir -p "$pkg/src/$fn"
  cp "$root/src/$fn"/* "$pkg/src/$fn/"
  cp "$root/toolbox/$fn.m" "$pkg/src/help/"
done
cp "$root"/toolbox/demos/*.m "$pkg/inst/" 2>/dev/null || true

# Contents.m of the installed package: every present function and the
# demos; the Makefile drops the lines of the functions it does not build.
joined() { local IFS=,; echo "$*"; }
cmake "-DTOOLBOX_SOURCE_ROOT=$root" "-DOUT=$pkg/src/help/Contents.m" \
  "-DNAMES=$(joined "${present[@]}")" "-DDEMOS=$(joined "${demos[@]}")" \
  -P "$root/cmake/contents.cmake"

mkdir -p "$out"
tarball="$out/$name-$version.tar.gz"
tar -C "$stage" -czf "$tarball" "$name"
echo "$tarball"

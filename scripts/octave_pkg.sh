#!/usr/bin/env bash
# Writes the Octave package: OUTDIR/epitoolbox-<version>.tar.gz, which
# "pkg install" accepts. Usage: scripts/octave_pkg.sh [OUTDIR]
# (default build/octave-pkg). Prints the path of the tarball.
#
# Layout of the tarball:
#   epitoolbox/DESCRIPTION, COPYING, INDEX
#   epitoolbox/src/Makefile            builds the binaries with mkoctfile
#   epitoolbox/src/functions.txt       the list of functions and their threads
#   epitoolbox/src/image/, src/<name>/ the sources of every present function
#   epitoolbox/src/help/               the help files and Contents.m, which
#                                      the Makefile puts beside the binaries
#   epitoolbox/inst/                   the demos
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/octave-pkg"}
name=epitoolbox
version=$(sed -n 's/^Version: *//p' "$root/packaging/octave/DESCRIPTION")

# Every function, in the order of the INDEX categories.
categories=(
  "Epigraph projections:roundcone ridgecone supcone peakcone"
  "Max-function level:crestpull"
  "Mixed-norm ball projection:blockclip"
  "Difference operators and their adjoints:gridgrad griddiv graphgrad graphdiv"
  "Factor products:dyadsum"
)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/$name"
mkdir -p "$pkg/src/help" "$pkg/inst"

cp "$root/packaging/octave/DESCRIPTION" "$root/packaging/octave/COPYING" "$pkg/"
cp "$root/packaging/octave/Makefile" "$pkg/src/Makefile"
mkdir -p "$pkg/src/image"
cp "$root"/src/image/*.h "$pkg/src/image/"
cp "$root/src/functions.txt" "$pkg/src/"

{
  echo "$name >> Epigraphical projections and difference operators"
  for entry in "${categories[@]}"; do
    title=${entry%%:*}
    present=()
    for fn in ${entry#*:}; do
      [ -f "$root/src/$fn/$fn.cpp" ] || continue
      present+=("$fn")
      mkdir -p "$pkg/src/$fn"
      cp "$root/src/$fn"/* "$pkg/src/$fn/"
    done
    if [ ${#present[@]} -gt 0 ]; then printf '%s\n %s\n' "$title" "${present[*]}"; fi
  done
  demos=$(cd "$root/toolbox/demos" && ls *.m 2>/dev/null | sed 's/\.m$//' | tr '\n' ' ')
  if [ -n "$demos" ]; then printf 'Demos\n %s\n' "$demos"; fi
} > "$pkg/INDEX"

for file in "$root"/toolbox/*.m; do
  if [ "$(basename "$file")" != build_toolbox.m ]; then cp "$file" "$pkg/src/help/"; fi
done
cp "$root"/toolbox/demos/*.m "$pkg/inst/" 2>/dev/null || true

mkdir -p "$out"
tarball="$out/$name-$version.tar.gz"
tar -C "$stage" -czf "$tarball" "$name"
echo "$tarball"

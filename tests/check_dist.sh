#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The archives of make dist as a user meets them: each is unpacked into an
# empty folder, must hold one folder named for the version and flavour with
# every function's binary and help file, Contents.m (the version, every
# function), LICENSE and README, and the demos of toolbox/demos in demos/,
# and every function is called from it: the Linux and Windows binaries
# through the stand-in host on the corpus of calls (bit for bit the outputs
# of the build folder; the Windows one under wine), the Octave folder by
# Octave on worked examples and by a demo run from the folder alone.
# Usage: check_dist.sh DIST_DIR BUILD_DIR [WINDOWS_TREE WINE]
set -euo pipefail
dist=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
wintree=${3:-}
wine=${4:-}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 1p "$root/VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
for fn in $(awk '/^[a-z]/ { print $1 }' "$root/src/functions.txt"); do
  if [ -f "$root/src/$fn/$fn.cpp" ]; then names+=("$fn"); fi
done
status=0
fail() { echo "FAIL $*"; status=1; }

# unpack FLAVOUR ARCHIVE: prints the one folder it holds.
unpack() {
  local into="$work/$1"
  mkdir -p "$into"
  (cd "$into" && cmake -E tar xf "$2")
  local top
  top=$(ls "$into")
  if [ "$top" != "epitoolbox-$version-$1" ]; then
    echo "FAIL $2 holds '$top', not epitoolbox-$version-$1" >&2
    exit 1
  fi
  echo "$into/$top"
}

# check_folder FOLDER EXTENSION...: the files of a toolbox folder.
check_folder() {
  local dir=$1
  shift
  for file in LICENSE README Contents.m; do
    [ -s "$dir/$file" ] || fail "$dir: no $file"
  done
  grep -q "^% Version $version " "$dir/Contents.m" || fail "$dir/Contents.m: not version $version"
  for fn in "${names[@]}"; do
    local found=0
    for ext in "$@"; do [ -f "$dir/$fn.$ext" ] && found=1; done
    [ $found = 1 ] || fail "$dir: no binary of $fn"
    [ -f "$dir/$fn.m" ] || fail "$dir: no help file of $fn"
    grep -q "^%   $fn " "$dir/Contents.m" || fail "$dir/Contents.m does not list $fn"
  done
  local demo
  for demo in "$root"/toolbox/demos/*.m; do
    cmp -s "$demo" "$dir/demos/$(basename "$demo")" || fail "$dir/demos: no $(basename "$demo") as in toolbox/demos"
  done
  grep -Eq "[/\\]demos'\)" "$dir/README" || fail "$dir/README does not say how to reach the demos"
}

"$build/tests/corpus_run" run "$work/reference.txt"

archive="$dist/epitoolbox-$version-mexa64.tar.gz"
if [ -f "$archive" ]; then
  dir=$(unpack mexa64 "$archive")
  check_folder "$dir" mexa64
  TOOLBOX_MEX_DIR=$dir "$build/tests/corpus_run" run "$work/mexa64.txt"
  bash "$root/tests/corpus/compare_builds.sh" "$work/reference.txt" "$work/mexa64.txt" || status=1
else
  fail "no $archive"
fi

archive="$dist/epitoolbox-$version-octave.tar.gz"
if [ -f "$archive" ]; then
  dir=$(unpack octave "$archive")
  check_folder "$dir" oct mex
  octave-cli --norc --no-history --quiet --no-window-system --eval "
    addpath('$dir'); addpath('$root/tests/octave');
    called = toolbox_checks ('calls', '$dir');
    expected = strsplit ('${names[*]}', ' ');
    if (! isequal (sort (called), sort (expected)))
      printf ('FAIL octave archive: called %s\n', strjoin (called, ' ')); exit (1);
    end
    printf ('octave archive: %d functions called\n', numel (called));
    % A demo from the folder alone, on its binaries: the short one, small.
    addpath('$dir/demos');
    if (! strncmp (which ('demo_sparse'), '$dir/demos/', numel ('$dir/demos/')))
      printf ('FAIL octave archive: demo_sparse from %s\n', which ('demo_sparse')); exit (1);
    end
    log = evalc ('r = demo_sparse ('''', ''Size'', 64);');
    if (! all (r.psnr(2:3) > r.psnr(1)))
      printf ('FAIL octave archive: demo_sparse gained nothing\n%s', log); exit (1);
    end
    printf ('octave archive: demo_sparse ran (PSNR %.1f, %.1f, %.1f dB)\n', r.psnr);" || status=1
else
  fail "no $archive"
fi

archive="$dist/epitoolbox-$version-mexw64.zip"
if [ -n "$wintree" ] && [ -n "$wine" ]; then
  if [ -f "$archive" ]; then
    dir=$(unpack mexw64 "$archive")
    check_folder "$dir" mexw64
    wintree=$(cd "$wintree" && pwd)
    (cd "$wintree/bin" && WINEPREFIX="$wintree/wineprefix" WINEDEBUG=-all TOOLBOX_MEX_DIR=$dir \
       "$wine" corpus_run.exe run "$work/mexw64.txt")
    bash "$root/tests/corpus/compare_builds.sh" "$work/reference.txt" "$work/mexw64.txt" || status=1
  else
    fail "no $archive"
  fi
fi
[ $status = 0 ] && echo "dist: every archive unpacked and called"
exit $status

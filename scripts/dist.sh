#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Writes the archive of one built toolbox folder:
#   scripts/dist.sh OUTDIR FLAVOUR FOLDER
# gives OUTDIR/epitoolbox-<version>-<flavour>.tar.gz (.zip for mexw64), one
# folder epitoolbox-<version>-<flavour>/ holding the folder's binaries, help
# files, Contents.m and LICENSE, the demos of toolbox/demos in demos/, and a
# short README. The version comes from VERSION. Prints the path of the
# archive.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
flavour=$2
folder=$3
version=$(sed -n 1p "$root/VERSION")
name="epitoolbox-$version-$flavour"

for file in Contents.m LICENSE; do
  [ -f "$folder/$file" ] || { echo "dist: $folder has no $file: build it first" >&2; exit 1; }
done

case $flavour in
  mexa64) host="MATLAB on Linux x86-64"; ext=mexa64
          use=">> addpath('/path/to/$name')"
          demos=">> addpath('/path/to/$name/demos')" ;;
  mexw64) host="MATLAB on Windows x64"; ext=mexw64
          use=">> addpath('C:\\path\\to\\$name')"
          demos=">> addpath('C:\\path\\to\\$name\\demos')" ;;
  octave) host="GNU Octave on Linux x86-64 (the Octave it was built with: $(octave-cli --version 2>/dev/null | sed -n '1s/.*version //p'))"
          # Octave's native .oct files where the folder has them, else .mex.
          ext=mex
          if ls "$folder"/*.oct >/dev/null 2>&1; then ext=oct; fi
          use=">> addpath('/path/to/$name')"
          demos=">> addpath('/path/to/$name/demos')" ;;
  *) echo "dist: unknown flavour $flavour" >&2; exit 1 ;;
esac

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name"
# The binaries with their help files, Contents.m and LICENSE.
(cd "$folder" && cp -- *."$ext" *.m LICENSE "$stage/$name/")
# The demos, with the test image they share, in a folder of their own.
mkdir "$stage/$name/demos"
cp -- "$root"/toolbox/demos/*.m "$stage/$name/demos/"
cat > "$stage/$name/README" <<TEXT
epitoolbox $version for $host

Compiled building blocks for proximal and epigraphical-splitting solvers on
images and image stacks. This folder is a complete toolbox folder: one
binary per function (.$ext) with its help file beside it, Contents.m and
LICENSE. Put it on the path and call the functions:

  $use
  >> [x, t] = roundcone([3; 4], 0)     % x = [1.5; 2], t = 2.5
  >> help Contents                     % the functions
  >> help roundcone                    % call forms, arguments, errors, example

The folder demos/ holds two solvers built from the functions, run on a
generated colour image (demo_image): demo_sparse, a few seconds long
(blockclip, dyadsum), and demo_denoise, total-variation denoising, a longer
run (gridgrad, griddiv, roundcone, graphgrad, graphdiv). Each prints the
PSNR of its results and, given a file name, writes them side by side with
the clean image into a picture:

  $demos
  >> demo_sparse('sparse.png')
  >> help demo_denoise                 % its options (size, iterations, cone)

Keep the folder whole: a help file (.m) without its binary beside it ends
with an error that says so. BSD 3-Clause licence: see LICENSE.
TEXT

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ "$flavour" = mexw64 ]; then
  archive="$out/$name.zip"
  rm -f "$archive"
  (cd "$stage" && cmake -E tar cf "$archive" --format=zip "$name")
else
  archive="$out/$name.tar.gz"
  tar -C "$stage" -czf "$archive" "$name"
fi
echo "$archive"

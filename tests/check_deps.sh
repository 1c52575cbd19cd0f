#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The decisions of scripts/deps.sh on machines made of stubs: a PATH that
# holds only the commands a case gives (with or without dpkg-query and
# apt-get, as root or not), an empty folder for the files it looks for, and
# an apt-get that writes down what it was asked to install. Each case states
# the exit status, the packages installed (or none), and what the output
# must and must not say.
# Usage: check_deps.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash=$(command -v bash)
status=0

# stub DIR NAME BODY: an executable NAME in DIR running the sh lines BODY.
stub() {
  printf '#!/bin/sh\n%s\n' "$3" > "$1/$2"
  chmod +x "$1/$2"
}

# run_case NAME PURPOSE UID COMMANDS DPKG_INSTALLED PYTHON_MISSING RC INSTALLED MUST MUST_NOT
#   COMMANDS        the commands on the PATH besides id (apt-get among them
#                   or not; dpkg-query is given by DPKG_INSTALLED)
#   DPKG_INSTALLED  '-': no dpkg-query; else the packages it calls installed
#   PYTHON_MISSING  the modules the python3 stub cannot import
#   INSTALLED       the packages apt-get install must get ('-': no call)
#   MUST, MUST_NOT  texts the output must hold, and must not ('' : none)
run_case() {
  local name=$1 purpose=$2 uid=$3 commands=$4 dpkg=$5 nopy=$6 rc=$7 installed=$8 must=$9 must_not=${10}
  local bin="$work/$name/bin" sysroot="$work/$name/root" log="$work/$name/apt.log"
  mkdir -p "$bin" "$sysroot"
  : > "$log"
  stub "$bin" id "echo $uid"
  local cmd
  for cmd in $commands; do
    case $cmd in
      apt-get) stub "$bin" apt-get "echo \"\$*\" >> '$log'" ;;
      broken-c++) stub "$bin" c++ "exit 1" ;;
      python3) stub "$bin" python3 "case \" $nopy \" in *\" \${2#import } \"*) exit 1 ;; esac; exit 0" ;;
      *) stub "$bin" "$cmd" "exit 0" ;;
    esac
  done
  if [ "$dpkg" != - ]; then
    stub "$bin" dpkg-query "for p; do :; done; case \" $dpkg \" in *\" \$p \"*) echo installed ;; esac"
  fi
  local out got=0
  out=$(env -i PATH="$bin" DEPS_SYSROOT="$sysroot" "$bash" "$root/scripts/deps.sh" "$purpose" 2>&1) || got=$?
  local asked
  asked=$(sed -n 's/^install -y -qq --no-install-recommends //p' "$log")
  [ -n "$asked" ] || asked=-
  local ok=1
  [ "$got" = "$rc" ] || { echo "FAIL $name: exit status $got, expected $rc"; ok=0; }
  [ "$asked" = "$installed" ] || { echo "FAIL $name: installed '$asked', expected '$installed'"; ok=0; }
  if [ "$installed" != - ] && ! grep -qx 'update -qq' "$log"; then
    echo "FAIL $name: no apt-get update before the install"; ok=0
  fi
  if [ -n "$must" ] && [[ "$out" != *"$must"* ]]; then
    echo "FAIL $name: output lacks '$must'"; ok=0
  fi
  if [ -n "$must_not" ] && [[ "$out" == *"$must_not"* ]]; then
    echo "FAIL $name: output holds '$must_not'"; ok=0
  fi
  if [ $ok = 1 ]; then echo "ok   $name"; else echo "$out" | sed 's/^/     | /'; status=1; fi
}

demo_tools="cmake make c++ octave-cli mkoctfile"
everything=$(bash "$root/scripts/deps.sh" --list test | tr '\n' ' ')
everything=${everything% }
python_modules="numpy pytest hypothesis setuptools wheel ensurepip PIL dask distributed"

# The demo's tools present, no package manager to ask, not root: nothing to do.
run_case demo-present octave 1000 "$demo_tools" - "" 0 - "" ""
# The same with apt-get and root: still nothing installed.
run_case demo-present-root octave 0 "$demo_tools apt-get" - "" 0 - "" ""
# No mkoctfile, not root: the one package to ask for, and the command.
run_case demo-no-dev octave 1000 "cmake make c++ octave-cli apt-get" - "" 1 - \
  "apt-get update && apt-get install -y --no-install-recommends liboctave-dev" "clang"
# As root: exactly the missing Octave packages, nothing of the test chain.
run_case demo-root octave 0 "cmake make c++ apt-get" - "" 0 "octave liboctave-dev" "" ""
# A compiler that cannot compile C++17 counts as none.
run_case demo-old-compiler octave 1000 "cmake make broken-c++ octave-cli mkoctfile" - "" 1 - \
  "Missing for 'octave': g++" ""
# Nothing of it on the PATH, but dpkg says every package is installed.
run_case demo-dpkg octave 0 "apt-get" "cmake make g++ octave liboctave-dev" "" 0 - "" ""
# dpkg knows none of them, the commands are there (built by hand).
run_case demo-by-hand octave 1000 "$demo_tools" "clang" "" 0 - "" ""
# Not a Debian system: Debian's names, and no apt-get line.
run_case demo-no-apt octave 0 "make c++ octave-cli mkoctfile" - "" 1 - \
  "Missing for 'octave': cmake" "apt-get install"
# The package needs CMake alone.
run_case package-cmake package 1000 "cmake" - "" 0 - "" ""
# The Python host: no pybind11 headers, and every module but venv's.
run_case python-venv python 0 "cmake make c++ python3 python3-config apt-get" - "ensurepip" 0 \
  "pybind11-dev python3-venv" "" ""
mkdir -p "$work/python-venv-2/root/usr/include/pybind11"
: > "$work/python-venv-2/root/usr/include/pybind11/pybind11.h"
run_case python-venv-2 python 0 "cmake make c++ python3 python3-config apt-get" - "ensurepip" 0 "python3-venv" "" ""
# The whole test chain on an empty root machine: every package of it, once.
run_case test-empty test 0 "apt-get" - "$python_modules" 0 "$everything" "" ""
# The test chain with its Octave part present: the rest only.
run_case test-octave-present test 0 "$demo_tools apt-get" - "$python_modules" 0 \
  "${everything/cmake make g++ octave liboctave-dev /}" "" ""

[ $status = 0 ] && echo "deps: every case as expected"
exit $status

#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages one purpose needs, when missing:
#   scripts/deps.sh octave    the Octave flavour and the demo (make octave,
#                             make demo): Octave with its development files,
#                             a C++17 compiler, CMake and make
#   scripts/deps.sh package   the Octave package (make octave-pkg): CMake
#   scripts/deps.sh python    the Python host: Python 3 with its development
#                             files, NumPy, pybind11, pytest, hypothesis,
#                             what pip needs to build and install it, and
#                             Pillow for the Python demo's picture
#   scripts/deps.sh test      everything make test runs (the default): all of
#                             the above, clang with libc++ and the sanitizer
#                             runtimes, GoogleTest, Google Benchmark, Eigen,
#                             OpenBLAS, valgrind, binutils, mingw-w64, wine,
#                             Dask
#   scripts/deps.sh --list PURPOSE   prints the purpose's packages, one a line
# A package counts as present when dpkg says it is installed or when what it
# provides is found (a command on the PATH, a file, a Python module), so
# that a machine without dpkg, or with the tools built by hand, is asked for
# nothing it has. Quick when everything is present. As root with apt-get it
# installs exactly the missing packages of the purpose; otherwise it names
# them and the command to run as root, and fails.
#
# Plain bash on purpose: beyond the commands it checks for, it runs only id,
# dpkg-query and apt-get, so its decisions can be tried with a PATH of stubs
# (tests/check_deps.sh); files are looked for under DEPS_SYSROOT (empty: /).
set -eu

# One line per package: the purpose, the Debian package, and how to find it
# without dpkg: cmd:NAME (a command), file:GLOB (an existing file), py:MODULE
# (a module python3 imports), cxx17 (the C++ compiler CMake would pick
# compiles C++17). The test purpose takes every line.
table='
octave   cmake                      cmd:cmake
octave   make                       cmd:make
octave   g++                        cxx17
octave   octave                     cmd:octave-cli
octave   liboctave-dev              cmd:mkoctfile
package  cmake                      cmd:cmake
python   cmake                      cmd:cmake
python   make                       cmd:make
python   g++                        cxx17
python   python3                    cmd:python3
python   python3-dev                cmd:python3-config
python   python3-numpy              py:numpy
python   pybind11-dev               file:/usr/include/pybind11/pybind11.h
python   python3-pytest             py:pytest
python   python3-hypothesis         py:hypothesis
python   python3-setuptools         py:setuptools
python   python3-wheel              py:wheel
python   python3-venv               py:ensurepip
python   python3-pil                py:PIL
test     clang                      cmd:clang++
test     libclang-rt-14-dev         file:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a
test     libc++-dev                 file:/usr/lib/*/libc++.so
test     libc++abi-dev              file:/usr/lib/*/libc++abi.so
test     libgtest-dev               file:/usr/include/gtest/gtest.h
test     libgmock-dev               file:/usr/include/gmock/gmock.h
test     libbenchmark-dev           file:/usr/include/benchmark/benchmark.h
test     libeigen3-dev              file:/usr/include/eigen3/Eigen/Dense
test     libopenblas-dev            file:/usr/lib/*/openblas*/libopenblas.so
test     valgrind                   cmd:valgrind
test     binutils                   cmd:objdump
test     g++-mingw-w64-x86-64-posix cmd:x86_64-w64-mingw32-g++-posix
test     wine64                     file:/usr/lib/wine/wine64
test     python3-dask               py:dask
test     python3-distributed        py:distributed
'

usage() {
  echo "usage: scripts/deps.sh [--list] [octave|package|python|test]" >&2
  exit 2
}

list_only=0
if [ "${1:-}" = --list ]; then list_only=1; shift; fi
purpose=${1:-test}
case $purpose in octave|package|python|test) ;; *) usage ;; esac

# The purpose's packages, each once, with its check.
packages=()
checks=()
while read -r group pkg check; do
  [ -n "$group" ] || continue
  [ "$purpose" = test ] || [ "$group" = "$purpose" ] || continue
  seen=0
  for known in "${packages[@]+"${packages[@]}"}"; do
    [ "$known" = "$pkg" ] && seen=1
  done
  [ $seen = 1 ] && continue
  packages+=("$pkg")
  checks+=("$check")
done <<< "$table"

if [ $list_only = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

# found CHECK: whether what a package provides is there.
found() {
  case $1 in
    cmd:*) command -v "${1#cmd:}" >/dev/null 2>&1 ;;
    file:*)
      local match
      for match in ${DEPS_SYSROOT:-}${1#file:}; do
        [ -e "$match" ] && return 0
      done
      return 1 ;;
    py:*) command -v python3 >/dev/null 2>&1 && python3 -c "import ${1#py:}" >/dev/null 2>&1 ;;
    cxx17)
      local cxx=${CXX:-c++}
      command -v "$cxx" >/dev/null 2>&1 || return 1
      "$cxx" -std=c++17 -x c++ -fsyntax-only - >/dev/null 2>&1 <<'CXX'
#include <optional>
int main() { std::optional<int> x; return x ? 1 : 0; }
CXX
      ;;
    *) return 1 ;;
  esac
}

have_dpkg=0
command -v dpkg-query >/dev/null 2>&1 && have_dpkg=1
missing=()
for i in "${!packages[@]}"; do
  pkg=${packages[$i]}
  if [ $have_dpkg = 1 ]; then
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] && continue
  fi
  found "${checks[$i]}" && continue
  missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing for '$purpose': ${missing[*]}"
  if command -v apt-get >/dev/null 2>&1; then
    echo "Ask someone with root to run:"
    echo "  apt-get update && $line"
  else
    echo "These are Debian's names; install what your system calls them, then run make again."
  fi
  exit 1
fi

echo "Installing for '$purpose': ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

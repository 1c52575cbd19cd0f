#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages the build and the tests need, when missing.
# Quick when everything is present; prints the apt-get line when not root.
set -eu

packages=(
  cmake make g++ clang libclang-rt-14-dev libc++-dev libc++abi-dev
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libopenblas-dev
  octave liboctave-dev
  valgrind binutils
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. As root, run:"
  echo "  apt-get update && $line"
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

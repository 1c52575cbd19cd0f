#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs every C++ suite of a build (tests/<name>_test, the gateways called
# through the stand-in host among them) under valgrind's memcheck: any invalid
# read or write, use of an uninitialised value or leaked block fails it.
#   tests/memcheck.sh BUILD_DIR [JOBS]
set -euo pipefail
build=$1
jobs=${2:-2}
logs="$build/memcheck"
suppressions="$(cd "$(dirname "$0")" && pwd)/memcheck.supp"
mkdir -p "$logs"
rm -f "$logs"/*.log

suites=("$build"/tests/*_test)
if [ ! -x "${suites[0]}" ]; then
  echo "memcheck: no suites in $build/tests" >&2
  exit 1
fi

# One suite: its valgrind log is kept in $logs; on failure its errors are shown.
run_suite() {
  suite=$1
  name=$(basename "$suite")
  log="$logs/$name.log"
  if valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes \
       --suppressions="$suppressions" \
       --leak-check=full --show-leak-kinds=definite,indirect,possible \
       --errors-for-leak-kinds=definite,indirect,possible \
       --log-file="$log" "$suite" --gtest_brief=1 >"$log.out" 2>&1; then
    echo "memcheck $name: clean"
  else
    echo "memcheck $name: FAILED (status $?)"
    grep -E '^==[0-9]+== ' "$log" | head -60
    tail -20 "$log.out"
    return 1
  fi
}
export -f run_suite
export logs suppressions

printf '%s\n' "${suites[@]}" | xargs -P "$jobs" -I{} bash -c 'run_suite "$1"' _ {}

#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the refused-thread test of unload_test as a user who may start no
# thread beyond the process's own (a process limit of 1 for an unprivileged
# user; root is not bound by it): the threaded call must give the serial
# values and the process must live on.
#   tests/refused_threads.sh UNLOAD_TEST_PROGRAM
set -euo pipefail
program=$1
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "refused threads: skipped (needs root and setpriv to become an unprivileged user)"
  exit 0
fi
user=nobody
if [ "$(ps -u "$user" -o pid= | wc -l)" -ne 0 ]; then
  echo "refused threads: skipped ($user runs processes, so its process limit cannot be set to 1)"
  exit 0
fi
# LeakSanitizer's check at exit needs a thread of its own.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
out=$(setpriv --reuid="$user" --regid=nogroup --clear-groups \
        bash -c 'ulimit -u 1 && exec "$0" --gtest_filter=RefusedThreads.* --gtest_brief=0' "$program" 2>&1) || {
  echo "$out"
  echo "refused threads: the process failed"
  exit 1
}
echo "$out"
if grep -q "SKIPPED" <<<"$out"; then
  echo "refused threads: the limit did not bind here"
  exit 1
fi
grep -q "\[  PASSED  \] 1 test" <<<"$out"

#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Compares the corpus results of every build given, bit for bit, against the
# first one. Usage: compare_builds.sh RESULT_FILE... (missing files are an error).
set -u
reference=$1
shift
status=0
for file in "$reference" "$@"; do
  if [ ! -s "$file" ]; then
    echo "FAIL missing results: $file"
    exit 1
  fi
done
calls=$(grep -c '^call ' "$reference")
errors=$(grep -c '^error ' "$reference")
for file in "$@"; do
  if cmp -s "$reference" "$file"; then
    echo "same bits: $file ($calls calls, $errors ending in an error)"
  else
    echo "FAIL $file differs from $reference; first difference:"
    diff <(cut -c1-200 "$reference") <(cut -c1-200 "$file") | head -n 6
    status=1
  fi
done
exit $status

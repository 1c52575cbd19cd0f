#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the fuzz targets of a fuzz build, several at once, each for SECONDS:
# first every input of its committed corpus fuzz/corpus/<name>/ (the seeds
# and the regression inputs of crashes found before), then new inputs. What
# a run adds goes to BUILD_DIR/fuzz-runs/<name>/corpus, never to the
# committed corpus; a crash leaves its input in BUILD_DIR/fuzz-runs/<name>/.
#   fuzz/run.sh BUILD_DIR SECONDS JOBS [NAME...]    (default: every target)
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for target in "$build"/fuzz/*_fuzzer; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    names+=("${name%_fuzzer}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets in $build/fuzz" >&2
  exit 1
fi

run_target() {
  name=$1
  target="$build/fuzz/${name}_fuzzer"
  work="$build/fuzz-runs/$name"
  seeds="$root/fuzz/corpus/$name"
  mkdir -p "$work/corpus" "$seeds"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
  # A call takes milliseconds (inputs hold at most 1024 elements, outputs at
  # most 64 MB): one that runs 3 s is a hang. More than 2 GB resident fails too.
  if "$target" -max_total_time="$seconds" -timeout=3 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" \
       >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "fuzz $name: ${runs:-?} executions in ${seconds} s, nothing found"
  else
    echo "fuzz $name: FAILED"
    grep -vE '^(#[0-9]+|INFO:|	NEW_FUNC)' "$work/log" | tail -40
    for found in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$found" ] || continue
      # The call the input stands for (a hang or a sanitizer report does not show it).
      FUZZ_OUTCOMES=1 timeout 20 "$target" "$found" 2>/dev/null | sed -n '/^call:/,/^outcome:/p' | head -12
      echo "  input: $found"
      echo "  again: $target $found"
      echo "  once fixed, keep it as a regression input: cp $found fuzz/corpus/$name/"
    done
    return 1
  fi
}
export -f run_target
export build seconds root

printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}

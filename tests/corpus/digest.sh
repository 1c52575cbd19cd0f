#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The committed digest of the corpus outcomes: one line per function with
# its number of calls, the number of them that end in an error, and the
# SHA-256 of its outcomes (every output's sizes and bits in hex, every error
# line with identifier and message), in the corpus's order.
#
#   digest.sh write RESULTS DIGEST       writes the digest of one results file
#   digest.sh check DIGEST RESULTS...    checks every results file against it,
#                                        naming each function whose bits changed
#
# The digest does not depend on where the results were written: carriage
# returns are dropped (a file written in text mode on Windows gives the same
# digest), and a call's number in the whole corpus is left out, so that a
# call added for one function changes the digest of that function alone.
set -u
export LC_ALL=C

if command -v sha256sum >/dev/null 2>&1; then
  sha256() { sha256sum | cut -d' ' -f1; }
else
  sha256() { shasum -a 256 | cut -d' ' -f1; }
fi

# Prints "name calls errors sha256" for every function of results file $1,
# sorted by name; fails on a file that is not a corpus results file.
digest_of() {
  local file=$1 dir
  if [ ! -s "$file" ]; then
    echo "FAIL missing results: $file" >&2
    return 1
  fi
  dir=$(mktemp -d) || return 1
  if ! tr -d '\r' <"$file" | awk -v dir="$dir" '
      $1 == "call" {
        if (NF != 3 || $3 !~ /^[a-z0-9_]+$/) { bad = NR; exit }
        name = $3
        calls[name]++
        print "call" > (dir "/" name)
        next
      }
      name == "" || ($1 != "ok" && $1 != "out" && $1 != "error") { bad = NR; exit }
      {
        if ($1 == "error") errors[name]++
        print > (dir "/" name)
      }
      END {
        if (bad) { print "line " bad " is not a corpus outcome" > "/dev/stderr"; exit 1 }
        for (n in calls) print n, calls[n], errors[n] + 0 > (dir "/.counts")
      }'; then
    echo "FAIL not a corpus results file: $file" >&2
    rm -rf "$dir"
    return 1
  fi
  sort "$dir/.counts" | while read -r name calls errors; do
    echo "$name $calls $errors $(sha256 <"$dir/$name")"
  done
  rm -rf "$dir"
}

case "${1:-}" in
  write)
    [ $# -eq 3 ] || { echo "usage: digest.sh write RESULTS DIGEST" >&2; exit 2; }
    lines=$(digest_of "$2") || exit 1
    {
      echo "# The corpus outcomes every build must give: function, calls, calls"
      echo "# ending in an error, SHA-256 of its outcomes (tests/corpus/digest.sh)."
      echo "# Rewritten by make corpus-digest only when bits or messages change on"
      echo "# purpose; the commit that rewrites it names the functions and the change."
      echo "$lines"
    } >"$3"
    echo "wrote $3:"
    echo "$lines"
    ;;
  check)
    [ $# -ge 3 ] || { echo "usage: digest.sh check DIGEST RESULTS..." >&2; exit 2; }
    committed=$2
    shift 2
    expected=$(grep -v '^#' "$committed") || { echo "FAIL no digest in $committed"; exit 1; }
    status=0
    for file in "$@"; do
      actual=$(digest_of "$file") || { status=1; continue; }
      if [ "$actual" = "$expected" ]; then
        echo "digest holds: $file"
        continue
      fi
      status=1
      # Each function whose line differs, or that only one side has.
      names=$( { echo "$expected"; echo "$actual"; } | cut -d' ' -f1 | sort -u)
      for name in $names; do
        want=$(echo "$expected" | awk -v n="$name" '$1 == n')
        got=$(echo "$actual" | awk -v n="$name" '$1 == n')
        [ "$want" = "$got" ] && continue
        if [ -z "$want" ]; then
          echo "FAIL $file: $name is not in $committed"
        elif [ -z "$got" ]; then
          echo "FAIL $file: no call of $name"
        else
          read -r _ want_calls want_errors _ <<<"$want"
          read -r _ got_calls got_errors _ <<<"$got"
          echo "FAIL $file: the outcomes of $name changed ($got_calls calls, $got_errors errors;" \
               "committed: $want_calls calls, $want_errors errors)"
        fi
      done
    done
    if [ $status -ne 0 ]; then
      echo "If the change is meant, run make corpus-digest and name the change in the commit."
    fi
    exit $status
    ;;
  *)
    echo "usage: digest.sh write RESULTS DIGEST | digest.sh check DIGEST RESULTS..." >&2
    exit 2
    ;;
esac

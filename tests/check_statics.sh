#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Checks that no binary holds a guarded static or a thread-local variable of
# the toolbox's own code: no guard variable (_ZGV...), no emulated
# thread-local (__emutls_v....) and no ELF thread-local symbol, except those
# of the C++ runtime and of library headers (std::, __gnu_cxx::,
# __cxxabiv1::, Eigen::, and libstdc++'s per-thread exception globals).
# Under mingw-w64's static runtime each such guard or thread-local takes a
# thread-local slot of the process per load that unloading never gives back.
#   check_statics.sh NM CXXFILT FILE...
# A folder among the files stands for every binary in it. A binary without
# a symbol table (stripped) cannot be checked and fails.
set -u
nm=$1
cxxfilt=$2
shift 2
status=0
checked=0

# The runtime's own, which every binary that can throw carries.
runtime_re='^(guard variable for )?(std::|__gnu_cxx::|__cxxabiv1::|Eigen::|\(anonymous namespace\)::get_global\(\)::global$)'

check() {
  local bin=$1 symbols names bad
  checked=$((checked + 1))
  symbols=$("$nm" --defined-only "$bin" 2>/dev/null)
  if [ -z "$symbols" ]; then
    echo "FAIL $bin has no symbol table (stripped?): check an unstripped link"
    status=1
    return
  fi
  names=$(printf '%s\n' "$symbols" | awk '{print $NF}' | grep -E '^(_ZGV|__emutls_v\.)' || true)
  if readelf -h "$bin" >/dev/null 2>&1; then
    names=$(printf '%s\n%s\n' "$names" "$(readelf -sW "$bin" | awk '$4 == "TLS" && $7 != "UND" {print $8}')")
  fi
  bad=""
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    readable=$(printf '%s\n' "${name#__emutls_v.}" | "$cxxfilt")
    if ! printf '%s\n' "$readable" | grep -qE "$runtime_re"; then
      bad="$bad
     $name ($readable)"
    fi
  done < <(printf '%s\n' "$names" | sort -u)
  if [ -n "$bad" ]; then
    echo "FAIL $bin holds a guarded static or thread-local of its own:$bad"
    status=1
  else
    echo "ok   $bin"
  fi
}

for arg in "$@"; do
  if [ -d "$arg" ]; then
    for bin in "$arg"/*.mexa64 "$arg"/*.mexw64 "$arg"/*.mex "$arg"/*.oct; do
      [ -e "$bin" ] && check "$bin"
    done
  elif [ -e "$arg" ]; then
    check "$arg"
  fi
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL no binaries found in $*"
  status=1
fi
exit $status

#!/usr/bin/env bash
# Runs R tests and the raw-routine fuzz under valgrind's memcheck and fails
# on any error whose stack passes through Talvo: an invalid read or write,
# a use of an uninitialised value, a bad free, or a definitely lost block.
# R itself and other packages have some known noise; it is listed, not
# judged.
#
#   bash tests/valgrind/valgrind.sh [FILTER] [FUZZ_CALLS] [SEED]
#
# FILTER selects R test files as tools/run-r-tests.R does ("" for all, the
# default; "-" for none); FUZZ_CALLS (default 200; 0 skips it) hostile calls of
# tests/fuzz/fuzz-call.R follow, with as many failing ones, seeded with SEED
# (default 1).  Talvo must be installed in $TALVO_LIB (default .lib/).
set -euo pipefail
cd "$(dirname "$0")/../.."
filter="${1:-}"
fuzz_calls="${2:-200}"
seed="${3:-1}"
lib="${TALVO_LIB:-$PWD/.lib}"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

vg="valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite"
vg="$vg --suppressions=tests/valgrind/valgrind.supp --track-origins=yes --num-callers=40"

# Exit status 99: valgrind found errors (maybe only R's); anything else
# non-zero: the R code itself failed.
run() {
  local name="$1"
  shift
  local status=0
  R_LIBS="$lib" R -d "$vg --log-file=$logs/$name.%p.log" --vanilla --slave "$@" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 99 ]; then
    echo "valgrind: the $name run failed with status $status"
    exit 1
  fi
}

# Error records of the logs (blocks between blank '==pid==' lines) that
# name a frame of Talvo, and those that do not.
judge() {
  awk '
    function flush() {
      if (rec != "" && rec ~ /(Invalid|uninitialised|Uninitialised|Mismatched|definitely lost in loss|free\(\)|overlap|Syscall param)/) {
        if (rec ~ /(Talvo\.so|talvo_|talvo::|src\/(engine|binding)\/)/) { ours++; print rec > "/dev/stderr" }
        else others++
      }
      rec = ""
    }
    /^==[0-9]+== *$/ { flush(); next }
    { sub(/^==[0-9]+== /, ""); rec = rec $0 "\n" }
    END { flush(); printf "%d %d\n", ours + 0, others + 0 }
  ' "$logs"/*.log
}

if [ "$filter" != "-" ]; then
  echo "valgrind: R tests${filter:+ matching '$filter'}"
  run tests -f tools/run-r-tests.R --args "$filter"
fi
if [ "$fuzz_calls" -gt 0 ]; then
  echo "valgrind: $fuzz_calls hostile and $fuzz_calls failing calls (seed $seed)"
  run fuzz -f tests/fuzz/fuzz-call.R --args "$seed" "$fuzz_calls" "$fuzz_calls" valgrind
fi

read -r ours others < <(judge)
echo "valgrind: $ours error(s) in Talvo's frames, $others elsewhere (R and other packages, not judged)"
[ "$ours" -eq 0 ]

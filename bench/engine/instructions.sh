#!/usr/bin/env bash
# Instructions of one fit for several engine revisions, side by side in one
# run: each revision's src/engine is built with the working profile_fit.cpp
# (the flags of the RelWithDebInfo build: -O2, contraction off) and run
# under callgrind.
#   bash bench/engine/instructions.sh [N K POWER CONSTANT] -- REVISION...
# defaults: 10000 5 2 1, and the revisions named below.
set -euo pipefail
cd "$(dirname "$0")/../.."
args=(10000 5 2 1)
if [ "$#" -ge 4 ] && [ "$1" != "--" ]; then args=("$1" "$2" "$3" "$4"); shift 4; fi
[ "${1:-}" = "--" ] && shift
revs=("$@")
[ "${#revs[@]}" -gt 0 ] || revs=(9e62934 d7aae3f 3a5dd61 9457d43 HEAD)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
lapack=$(pkg-config --libs lapack 2>/dev/null || echo -llapack)
flags="-std=gnu++14 -O2 -g -DNDEBUG -ffp-contract=off -fno-fast-math"
# Each revision's interface: 2, a Problem record (and evaluate_fit over
# it); 1, fit_curve over the raw arguments.  The wrapped symbol follows.
api_of() { if grep -q "struct Problem" "$1/talvo.h"; then echo 2; else echo 1; fi; }
wrap_of() {
  if [ "$1" = 2 ]; then
    echo "-Wl,--wrap=_ZN5talvo12evaluate_fitERKNS_7ProblemEPKdbRNS_12FitWorkspaceE -Wl,--wrap=dgeqrf_"
  else
    echo "-Wl,--wrap=_ZN5talvo12evaluate_fitEPKdS1_S1_iS1_iibbRNS_12FitWorkspaceE -Wl,--wrap=dgeqrf_"
  fi
}
printf '%-10s %16s  %s\n' revision instructions "evaluations, outcome"
for rev in "${revs[@]}"; do
  dir="$tmp/$rev"
  mkdir -p "$dir"
  for f in $(git ls-tree --name-only "$rev" src/engine/); do
    git show "$rev:$f" > "$dir/$(basename "$f")"
  done
  objs=""
  for src in "$dir"/*.cpp; do
    g++ $flags -I"$dir" -c "$src" -o "${src%.cpp}.o"
    objs="$objs ${src%.cpp}.o"
  done
  api=$(api_of "$dir")
  g++ $flags -DBENCH_API="$api" -I"$dir" -Ibench/engine -Itests/support \
    bench/engine/profile_fit.cpp bench/engine/counters.cpp $objs \
    $(wrap_of "$api") $lapack -o "$dir/profile_fit"
  out=$(valgrind --tool=callgrind --callgrind-out-file="$dir/fit.cg" \
    "$dir/profile_fit" "${args[@]}" 2>&1)
  total=$(printf '%s\n' "$out" | sed -n 's/.*Collected : //p')
  evals=$(printf '%s\n' "$out" | sed -n 's/^cost .* evaluations \([0-9]*\) qr_factorisations \([0-9]*\)/\1 evaluations, \2 QR/p')
  steps=$(printf '%s\n' "$out" | sed -n 's/^accepted_steps \([0-9]*\) search_trials \([0-9]*\) rejected \([0-9.%]*\).*/\1 of \2 trials accepted/p')
  printf '%-10s %16s  %s; %s\n' "$rev" "$(printf "%'d" "$total")" "$evals" "$steps"
done

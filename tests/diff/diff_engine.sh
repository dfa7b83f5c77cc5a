#!/usr/bin/env bash
# Compares the working engine with the engine of a git revision, bit for
# bit, on random inputs (see diff_engine.cpp), at -O2 and -O3.
#   bash tests/diff/diff_engine.sh [REVISION] [ITERATIONS]
# REVISION defaults to b6b71c2, the engine as first written.  Every source
# and header of src/engine is taken from each side, whatever files it has;
# each side is reached through tests/diff/diff_side.cpp compiled against its
# own headers and told which interface its engine has (api_of below).
# Exits 1 on a difference or a crash.
set -euo pipefail
cd "$(dirname "$0")/../.."
rev="${1:-b6b71c2}"
iterations="${2:-20000}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/ref"
for f in $(git ls-tree --name-only "$rev" src/engine/); do
  git show "$rev:$f" > "$tmp/ref/$(basename "$f")"
done
status=0
# 4: as 3, a problem made with its term family; 3: as 2, the workspace's
# fields through fit_state(); 2: a Problem record
# and an opaque Workspace; 1: fit_curve over the raw arguments; 0: no
# whole-fit routine (the entry routine's sequence).
api_of() {
  if grep -q "const TermFamily& family" "$1/talvo.h"; then echo 4
  elif grep -q "fit_state" "$1/workspace.h" 2>/dev/null; then echo 3
  elif grep -q "struct Problem" "$1/talvo.h"; then echo 2
  elif grep -q "fit_curve" "$1/talvo.h"; then echo 1
  else echo 0; fi
}
ref_api=$(api_of "$tmp/ref")
new_api=$(api_of src/engine)
lapack=$(pkg-config --libs lapack 2>/dev/null || echo -llapack)
for opt in -O2 -O3; do
  objs=""
  for src in "$tmp"/ref/*.cpp; do
    f=$(basename "$src" .cpp)
    g++ -std=c++14 $opt -ffp-contract=off -Dtalvo=talvo_ref -I"$tmp/ref" \
      -c "$src" -o "$tmp/ref_$f.o"
    objs="$objs $tmp/ref_$f.o"
  done
  for src in src/engine/*.cpp; do
    f=$(basename "$src" .cpp)
    g++ -std=c++14 $opt -ffp-contract=off -Isrc/engine -c "$src" -o "$tmp/new_$f.o"
    objs="$objs $tmp/new_$f.o"
  done
  g++ -std=c++14 $opt -ffp-contract=off -Dtalvo=talvo_ref -I"$tmp/ref" \
    -Itests/diff -DDIFF_SIDE=ref_side -DDIFF_API=$ref_api \
    -c tests/diff/diff_side.cpp -o "$tmp/side_ref.o"
  g++ -std=c++14 $opt -ffp-contract=off -Isrc/engine -Itests/diff \
    -DDIFF_SIDE=new_side -DDIFF_API=$new_api \
    -c tests/diff/diff_side.cpp -o "$tmp/side_new.o"
  g++ -std=c++14 $opt -ffp-contract=off -Itests/diff -Itests/support \
    tests/diff/diff_engine.cpp \
    "$tmp/side_ref.o" "$tmp/side_new.o" $objs $lapack -o "$tmp/diff_engine"
  if out=$("$tmp/diff_engine" "$iterations"); then
    echo "$opt: $out"
  else
    echo "$opt: FAILED (status $?): $out"
    status=1
  fi
done
exit "$status"

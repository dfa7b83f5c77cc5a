#!/usr/bin/env bash
# Coverage-guided fuzzing of the engine (libFuzzer, under AddressSanitizer
# and UndefinedBehaviorSanitizer).
#
#   bash tests/fuzz/fuzz-engine.sh [SECONDS] [SEED] [CORPUS_DIR]
#
# SECONDS defaults to 60 and SEED to 1.  Without CORPUS_DIR the run starts
# from an empty corpus in a scratch folder; give one to keep and grow a
# corpus across runs.  A crash leaves its input as build/fuzz/crash-* and
# ends the script with a non-zero status; replay it with
#   build/fuzz/tests/fuzz/engine_fuzz build/fuzz/crash-<hash>
# Set TALVO_FUZZ_BUILD to build elsewhere than build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
seed="${2:-1}"
build="${TALVO_FUZZ_BUILD:-build/fuzz}"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON -DTALVO_FUZZ=ON > /dev/null
cmake --build "$build" -j 2 --target engine_fuzz > /dev/null

corpus="${3:-}"
if [ -z "$corpus" ]; then
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"

# -timeout: every input is sized to run in milliseconds, so a second-long
# one is a hang worth reporting.  -rss_limit_mb: likewise for memory.
log="$build/engine_fuzz.log"
status=0
"$build/tests/fuzz/engine_fuzz" "$corpus" -seed="$seed" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/" -print_final_stats=1 > "$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log"
  echo "fuzz-engine: failed (status $status); the input is in $build/"
  exit "$status"
fi
grep -E '^(Done|stat::(average_exec_per_sec|peak_rss_mb))' "$log"

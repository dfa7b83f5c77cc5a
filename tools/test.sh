#!/usr/bin/env bash
# Sets up what is missing, then runs every test: the C++ engine suite
# (plain and under AddressSanitizer/UndefinedBehaviorSanitizer) and the R
# test suite against the package installed into .lib/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

echo "== C++ format (clang-format)"
bash tools/format-check.sh

echo "== C++ engine tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release -j "$jobs" > /dev/null
ctest --test-dir build/release --output-on-failure

# ---- hardening: sanitizers and engine fuzzing ----
echo "== C++ engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVO_SANITIZE=ON > /dev/null
cmake --build build/sanitize -j "$jobs" > /dev/null
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/sanitize --output-on-failure

echo "== Engine fuzzing (libFuzzer, ASan/UBSan): 60 s, seed 1"
bash tests/fuzz/fuzz-engine.sh 60 1
# ---- end of hardening ----

echo "== R tests (with a one-node Slurm cluster for the scheduler tests)"
bash tools/install.sh
slurm_dir="$PWD/build/slurm"
bash tools/slurm.sh stop "$slurm_dir"
trap 'bash tools/slurm.sh stop "$slurm_dir"' EXIT
bash tools/slurm.sh start "$slurm_dir"
# batchtools lists jobs with squeue --user=$USER, unset in some shells.
SLURM_CONF="$slurm_dir/slurm.conf" USER="${USER:-$(id -un)}" \
  R_LIBS="$PWD/.lib" Rscript tools/run-r-tests.R
bash tools/slurm.sh stop "$slurm_dir"
R_LIBS="$PWD/.lib" Rscript tools/lint.R

# ---- hardening: raw-routine fuzz and valgrind ----
# The address-space limit lets some fits fail on memory inside the engine.
echo "== Raw-routine fuzz: seed 1, 10000 hostile calls, 10000 failing calls"
(ulimit -v 4000000 && R_LIBS="$PWD/.lib" Rscript tests/fuzz/fuzz-call.R 1 10000 10000)

echo "== valgrind: R tests of the routine, 1000 hostile and 1000 failing calls"
TALVO_LIB="$PWD/.lib" bash tests/valgrind/valgrind.sh 'entry|coefficients|search|determinism' 1000
# ---- end of hardening ----

echo "== R CMD check --as-cran on the built tarball"
bash tools/check.sh

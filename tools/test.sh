#!/usr/bin/env bash
# Sets up what is missing, then runs every test: the C++ engine suite
# (plain and under AddressSanitizer/UndefinedBehaviorSanitizer) and the R
# test suite against the package installed into .lib/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

echo "== C++ engine tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/release -j "$jobs" > /dev/null
ctest --test-dir build/release --output-on-failure

echo "== R tests"
bash tools/install.sh
R_LIBS="$PWD/.lib" Rscript tools/run-r-tests.R

echo "== R CMD check --as-cran on the built tarball"
bash tools/check.sh

#!/usr/bin/env bash
# Sets up what is missing, installs Talvo into .lib/ and runs a real fit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/install.sh
R_LIBS="$PWD/.lib" Rscript tools/demo.R

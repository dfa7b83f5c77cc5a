#!/usr/bin/env bash
# Installs the package from this checkout into the project-local library
# .lib/ (R_LIBS is set by the caller scripts to include it).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p .lib
R CMD INSTALL --preclean --no-test-load --library=.lib . > .lib/install.log 2>&1 || {
  cat .lib/install.log
  exit 1
}
./cleanup

#!/usr/bin/env bash
# Installs the package from this checkout into a project-local library:
# $TALVO_LIB, or .lib/ by default.  It builds from a scratch copy of the
# package files, so the checkout gets no object files and several installs
# can run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${TALVO_LIB:-$PWD/.lib}"
mkdir -p "$lib"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/Talvo"
for f in DESCRIPTION NAMESPACE LICENSE configure cleanup R man src inst tests; do
  if [ -e "$f" ]; then cp -R "$f" "$scratch/Talvo/"; fi
done
if ! R CMD INSTALL --no-test-load --library="$lib" "$scratch/Talvo" > "$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  exit 1
fi

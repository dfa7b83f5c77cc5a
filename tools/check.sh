#!/usr/bin/env bash
# Builds the source tarball and runs `R CMD check --as-cran --no-manual` on
# it, offline, in a scratch directory; fails on any ERROR or WARNING.
#
# The check would otherwise reach for the network three times: the index of
# the CRAN repository (dependency checks), a time server (future file
# timestamps) and CRAN's database of help aliases.  An empty local
# repository and the local clock stand in for the first two; the cross
# references resolve against the installed packages.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

# checkbashisms (Debian's devscripts, from tools/setup.sh) must be on the
# PATH: --as-cran runs it on configure and cleanup and warns without it.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
printf 'options(repos = c(CRAN = "file://%s/repo"))\n' "$work" > "$work/offline.Rprofile"

cd "$work"
# The vignette is built here (knitr, rmarkdown and pandoc from
# tools/setup.sh) and built again by the check.
if ! R CMD build "$src" > build.log 2>&1; then
  cat build.log
  exit 1
fi
tarball=$(ls Talvo_*.tar.gz)

export R_PROFILE_USER="$work/offline.Rprofile"
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_XREFS_USE_ALIASES_FROM_CRAN_=false
R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || true

status=$(grep '^Status:' check.log || echo "Status: none (the check did not finish)")
grep -E '(NOTE|WARNING|ERROR)$' check.log || true
echo "$status"
if ! grep -q '^Status:' check.log || echo "$status" | grep -qE 'WARNING|ERROR'; then
  cat check.log
  if [ -f Talvo.Rcheck/tests/testthat.Rout.fail ]; then
    tail -n 60 Talvo.Rcheck/tests/testthat.Rout.fail
  fi
  exit 1
fi

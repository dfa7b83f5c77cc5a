#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build,
# run and test Talvo, and nothing when everything is there.  Given package
# names, it installs those of them that are missing instead.
set -euo pipefail

packages=("$@")
[ "$#" -gt 0 ] || packages=(
  r-base-dev r-cran-testthat r-cran-nnls r-cran-minpack.lm
  r-cran-numderiv r-cran-generics r-cran-broom r-cran-lintr
  r-cran-future r-cran-future.apply r-cran-future.batchtools r-cran-progressr
  r-cran-car r-cran-lmtest r-cran-sandwich r-cran-mass
  r-cran-knitr r-cran-rmarkdown pandoc qpdf
  r-cran-bench clang-format
  g++ cmake make libgtest-dev liblapack-dev libblas-dev
  valgrind clang libclang-rt-14-dev
  devscripts
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

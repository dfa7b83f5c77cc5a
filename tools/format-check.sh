#!/usr/bin/env bash
# Fails when a C++ file of the engine or the binding is not formatted as
# .clang-format says; prints what clang-format would change.
#   bash tools/format-check.sh          check
#   bash tools/format-check.sh --fix    reformat in place
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(ls src/engine/*.cpp src/engine/*.h src/binding/*.cpp src/binding/*.h)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i $files
  exit 0
fi
bad=0
for f in $files; do
  if ! clang-format "$f" | diff -u "$f" - > /dev/null; then
    clang-format "$f" | diff -u "$f" - | head -20 || true
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "format: $bad file(s) differ from clang-format; run bash tools/format-check.sh --fix"
  exit 1
fi
echo "format: $(echo $files | wc -w) files as clang-format leaves them"

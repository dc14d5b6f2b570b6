#!/usr/bin/env bash
# Checks that C++ sources follow .clang-format (clang-format 14):
#   scripts/check_format.sh                 every source under src/, tests/ and bench/
#   scripts/check_format.sh FILE...         only these files (the pre-commit hook)
# Prints what would change and fails when anything would. Fix with
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if [ $# -gt 0 ]; then
  printf '%s\0' "$@"
else
  git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h'
fi | xargs -0 -r -n 16 -P "$(nproc)" "$CLANG_FORMAT" --dry-run --Werror --style=file || {
  echo "format check failed: run clang-format -i on the files above" >&2
  exit 1
}

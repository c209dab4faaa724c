#!/usr/bin/env bash
# Fails, naming the places, when the pinned formatter would change a C++
# file of the project (braces on every if/for/while body included).
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files instead
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-15
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  "$format" -i "${files[@]}"
else
  "$format" --dry-run --Werror "${files[@]}"
fi

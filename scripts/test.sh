#!/usr/bin/env bash
# Sets up, builds, checks the formatting (scripts/check-format.sh) and runs
# every test: the fuzz harnesses (a bounded run of each, in the clang build)
# and then every unit and integration test, so that ctest's summary of the
# main build closes the output.
#   scripts/test.sh            default build
#   scripts/test.sh asan       AddressSanitizer/UBSan build instead of default
set -euo pipefail
cd "$(dirname "$0")/.."
main=${1:-default}
scripts/setup.sh fuzz "$main"
scripts/check-format.sh
ctest --preset fuzz
ctest --preset "$main"

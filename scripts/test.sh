#!/usr/bin/env bash
# Sets up, builds, checks the formatting (scripts/check-format.sh) and runs
# every test: the fuzz harnesses (a bounded run of each, in the clang build)
# and then every unit and integration test, so that ctest's summary of the
# main build closes the output; then fails if any of it wrote into HOME.
#   scripts/test.sh            default build
#   scripts/test.sh asan       AddressSanitizer/UBSan build instead of default
set -euo pipefail
cd "$(dirname "$0")/.."
main=${1:-default}
scripts/setup.sh fuzz "$main"
scripts/check-format.sh
# Building and testing keep their state in the build tree, never in the
# builder's own state folder: the sample image is made again and every test
# runs with HOME and XDG_STATE_HOME at an empty folder, which stays empty.
rm -f "build/$main/bin/sample.eep"
cmake/leaves-home-alone.sh "build/$main/builder-home" sh -c \
  "cmake --build --preset '$main' --target sample_eep && ctest --preset fuzz && ctest --preset '$main'"

#!/bin/sh
# Runs one test program with a state directory of its own (registry,
# named objects, pipes), made before the program starts: libraries that
# take state while they load (the device library opens its named mutex)
# then already see it, so parallel test processes never share anything.
# A directory left by a killed run is swept by the next run's test main.
base=${TAVRIX_STATE_DIR:-${TMPDIR:-/tmp}/tavrix-test}
dir="$base/r$$"
rm -rf "$dir"
mkdir -p "$dir" || exit 1
TAVRIX_STATE_DIR=$dir "$@"
rc=$?
rm -rf "$dir"
exit $rc

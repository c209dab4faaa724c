#!/bin/sh
# Runs one test program with a state directory of its own (registry,
# named objects, pipes), made before the program starts: libraries that
# take state while they load (the device library opens its named mutex)
# then already see it, so parallel test processes never share anything.
# A run's directory is named after the process id of the shell that made
# it; one whose shell is gone was left by a killed run and is swept first.
# The folders are made for this user alone, as the platform requires of
# the folder TAVRIX_STATE_DIR names (a program without the test main, such
# as a fuzz harness or a build tool, uses the run's folder as it is).
base=${TAVRIX_STATE_DIR:-${TMPDIR:-/tmp}/tavrix-test}
private_folder() {
    (umask 077 && mkdir -p "$1")
}
private_folder "$base" || exit 1
for left in "$base"/r*; do
    pid=${left##*/r}
    case $pid in
        '' | *[!0-9]*) continue ;;
    esac
    [ -d "/proc/$pid" ] || rm -rf "$left"
done
dir="$base/r$$"
rm -rf "$dir"
private_folder "$dir" || exit 1
# The program takes this shell's place: CTest's time-out kills only the
# process it started, so a shell left waiting would keep a hung program
# alive. The folder bears the program's process id; the test main removes
# it at the end, and the sweep above takes it when the program was killed.
TAVRIX_STATE_DIR=$dir exec "$@"

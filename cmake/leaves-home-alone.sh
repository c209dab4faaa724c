#!/bin/sh
# Usage: leaves-home-alone.sh FOLDER COMMAND [ARGS...]
# Runs COMMAND as a builder's shell would, but with HOME and XDG_STATE_HOME
# pointing at FOLDER, made empty first, and no TAVRIX_STATE_DIR, then fails
# when anything was left in FOLDER: what the build and the tests run keeps
# its state in the build tree, never in the builder's own state folder.
home=$1
shift
rm -rf "$home"
mkdir -p "$home" || exit 1
env -u TAVRIX_STATE_DIR HOME="$home" XDG_STATE_HOME="$home" "$@" || exit 1
left=$(find "$home" -mindepth 1)
if [ -n "$left" ]; then
    echo "leaves-home-alone: '$*' wrote into the builder's home:" >&2
    echo "$left" >&2
    exit 1
fi

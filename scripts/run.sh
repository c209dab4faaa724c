#!/usr/bin/env bash
# Sets up, builds and starts the station TavrixMFG on the default emulated
# bench (eight bridges on an 8-port USB 3.0 hub), with the bench window
# beside it. Arguments go to the program (--no-bench: no emulated bench).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (nor QT_QPA_PLATFORM)." >&2
  echo "run: the station's windows need a screen; start it from a desktop session." >&2
  exit 1
fi

scripts/setup.sh default
echo "run: the sample image to load is build/default/bin/sample.eep"
exec build/default/bin/TavrixMFG "$@"

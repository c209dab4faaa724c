#!/usr/bin/env bash
# Installs the Debian packages the station needs (only those missing), then
# configures and builds the given presets (default: "default").
#   scripts/setup.sh [preset...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev            # the fuzz preset: clang with libFuzzer
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev                      # the registry stand-in
  binutils                            # objcopy, the benchmark's reference
  binutils-x86-64-linux-gnu           # assembles the master boot record's loader on any host
  qemu-system-x86                     # boots the master boot record in the boot test
  qt6-base-dev fonts-dejavu-core      # the dialogs (Qt 6 Widgets) and a font to draw them
  libsodium-dev                       # the engineer-mode password's salted hash
  clang-format-15                     # the pinned formatter: it can put braces on every body
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

presets=("$@")
((${#presets[@]})) || presets=(default)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

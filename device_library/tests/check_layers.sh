#!/usr/bin/env bash
# Fails when a file of the device library includes a folder above its own.
# The layers, lowest first; folders of one rank may include each other:
#   core -> transport -> chip, disk, usb_topology -> discovery -> monitor -> api
# The public header (device_library/) sits below them all; includes of
# other libraries (win32/, zorvex/, config_image/, ...) are not ours to rank.
#   check_layers.sh LIBRARY_ROOT
set -euo pipefail
root=${1:?usage: check_layers.sh LIBRARY_ROOT}
cd "$root"

declare -A rank=(
  [device_library]=0 [core]=1 [transport]=2 [chip]=3 [disk]=3 [usb_topology]=3
  [discovery]=4 [monitor]=5 [api]=6
)
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(([^"/]+)/[^"]*)"'

folders=(core transport chip disk usb_topology discovery monitor api)
present=()
for folder in "${folders[@]}"; do
  [[ -d $folder ]] && present+=("$folder")
done
if ((${#present[@]} == 0)); then
  echo "check_layers: no layer folder under $root" >&2
  exit 2
fi

offences=0
while IFS=: read -r file line text; do
  [[ $text =~ $include ]] || continue
  target=${BASH_REMATCH[1]}
  theirs=${rank[${BASH_REMATCH[2]}]:-}
  own=${file%%/*}
  if [[ -n $theirs ]] && ((theirs > rank[$own])); then
    echo "$file:$line: $own includes $target, a layer above it"
    offences=$((offences + 1))
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${present[@]}" || true)

if ((offences)); then
  echo "check_layers: $offences upward include(s)" >&2
  exit 1
fi

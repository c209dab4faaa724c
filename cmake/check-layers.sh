#!/usr/bin/env bash
# Fails when a file of a layered tree includes a folder above its own.
#   check-layers.sh ROOT [FOLDER=RANK ...]
# Folders of one rank may include each other; includes of folders that have
# no rank (other libraries: win32/, zorvex/, ui/, ...) are not ours to rank.
# Without ranks it checks the device library, lowest first:
#   device_library (the public header) -> core -> transport -> chip, disk,
#   usb_topology -> discovery -> monitor -> api
set -euo pipefail
root=${1:?usage: check-layers.sh ROOT [FOLDER=RANK ...]}
shift
cd "$root"

declare -A rank=()
if (($#)); then
  for pair in "$@"; do
    rank[${pair%%=*}]=${pair#*=}
  done
else
  rank=([device_library]=0 [core]=1 [transport]=2 [chip]=3 [disk]=3 [usb_topology]=3
        [discovery]=4 [monitor]=5 [api]=6)
fi
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(([^"/]+)/[^"]*)"'

present=()
for folder in "${!rank[@]}"; do
  [[ -d $folder ]] && present+=("$folder")
done
if ((${#present[@]} == 0)); then
  echo "check-layers: no layer folder under $root" >&2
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
  echo "check-layers: $offences upward include(s)" >&2
  exit 1
fi

#!/usr/bin/env bash
# check-layers.sh: each folder of common/src includes only folders below it, in the order of
# docs/architecture.md. Names every include of a folder at its own level or above, and a folder
# that has no level, and fails then.
set -uo pipefail
cd "$(dirname "$0")/../../common/src"
# From the bottom; folders that share a level include none of each other.
LAYERS=(base text platform sync logging wire secure settings conn "audio clipboard files")
declare -A level
for i in "${!LAYERS[@]}"; do
  for folder in ${LAYERS[$i]}; do level[$folder]=$i; done
done
status=0
for folder in */; do
  folder="${folder%/}"
  if [ -z "${level[$folder]+set}" ]; then
    echo "common/src/$folder has no level in scripts/lib/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target="${include#*\"}"
    target="${target%%/*}"
    [ "$target" != "$folder" ] && [ -n "${level[$target]+set}" ] || continue
    if [ "${level[$target]}" -ge "${level[$folder]}" ]; then
      echo "common/src/$file:$line: $folder includes $target, which is not below it"
      status=1
    fi
  done < <(grep -rnoE '#include "[a-z_0-9]+/' "$folder")
done
[ $status = 0 ] && echo "common/src: ${#level[@]} folders in ${#LAYERS[@]} levels, every include points down"
exit $status

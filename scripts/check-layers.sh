#!/usr/bin/env bash
# Checks that every source file of the program includes headers only from its
# own folder and from the folders below it (docs/architecture.md, "Layers").
# Prints each wrong include with its file, line and the rule it breaks, and
# fails when there is one. Usage: scripts/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Folder -> the folders of ours it may include besides itself. res/ holds the
# program's resources (dialog layouts and ids) and includes nothing.
declare -A allowed=(
  [res]=""
  [platform]="res"
  [core]="res platform"
  [script]="res platform core"
  [layer]="res platform core script"
  [display]="res platform core script layer"
  [media]="res platform core script layer display"
  [gamedata]="res platform core script layer display media"
  [app]="res platform core script layer display media gamedata"
  [modules]="core"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  ok=" $folder ${allowed[$folder]} "
  while IFS=: read -r file line text; do
    target=${text#*\"}
    target=${target%%/*}
    # Only folders of ours count; system and library headers are not checked.
    [ -n "${allowed[$target]+x}" ] || continue
    case "$ok" in
      *" $target "*) ;;
      *)
        echo "$file:$line: $folder/ may not include $target/ (it may include: ${allowed[$folder]:-nothing of ours}): ${text}"
        status=1
        ;;
    esac
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$folder" || true)
done
if [ "$status" -eq 0 ]; then
  echo "check-layers: every include goes to its own folder or one below it"
fi
exit "$status"

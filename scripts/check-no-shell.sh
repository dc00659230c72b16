#!/bin/sh
# Production code starts programs only with argument vectors: no system(),
# no popen(), no shell given a command line with -c.
root=${1:-.}
found=$(grep -rnE '(^|[^A-Za-z0-9_.>])(system|popen)[[:space:]]*\(|"-c"' \
  "$root/platform" "$root/core" "$root/script" "$root/layer" "$root/display" "$root/media" \
  "$root/gamedata" "$root/app" "$root/modules" --include='*.cpp' --include='*.h' 2>/dev/null)
if [ -n "$found" ]; then
  echo "check-no-shell: a shell or shell-like call in production code:"
  echo "$found"
  exit 1
fi
echo "check-no-shell: no system, popen or sh -c in production code"

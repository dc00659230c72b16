#!/usr/bin/env bash
# Makes a finished game into a package a player unpacks and starts: a
# folder OUT/NAME and its archive OUT/NAME.tar.gz holding the program and its
# modules, the game's files, a launcher (NAME) and a desktop entry
# (NAME.desktop) with the game's title and icon.
#
#   package-game.sh [--name NAME] [--title TITLE] [--icon PNG] [--runtime DIR] GAME_FOLDER OUT
#
# GAME_FOLDER holds the game as a player gets it: its packs (*.kar, or a
# pac folder) and the files it reads from disk (layer movies, CSV or text
# files left out of the packs). A program, modules, debug log, saves,
# sources and compiler stand-in found there are left out; the program and
# modules come from the runtime: --runtime DIR, else the installed one (the
# folder `cmake --install` puts beside this script's), else the
# repository's build/bin.
#
# NAME (the folder, the launcher and the entry) defaults to GAME_FOLDER's
# name, TITLE to NAME, the icon to GAME_FOLDER/icon.png when there is one.
# The player unpacks the archive anywhere and starts NAME/NAME;
# `NAME/NAME --install-desktop-entry` adds the game to the desktop's menu
# (and `--remove-desktop-entry` takes it away again).
set -euo pipefail

usage() {
  echo "usage: $0 [--name NAME] [--title TITLE] [--icon PNG] [--runtime DIR] GAME_FOLDER OUT" >&2
  exit 2
}

name="" title="" icon="" runtime=""
while [ $# -gt 0 ]; do
  case "$1" in
    --name) [ $# -ge 2 ] || usage; name=$2; shift 2 ;;
    --title) [ $# -ge 2 ] || usage; title=$2; shift 2 ;;
    --icon) [ $# -ge 2 ] || usage; icon=$2; shift 2 ;;
    --runtime) [ $# -ge 2 ] || usage; runtime=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
game=$(cd "$1" && pwd)
out=$2

here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
# The runtime's place relative to an installed copy of this script; the
# install rule fills it in (the repository's copy keeps the placeholder).
installed="@KESTREL_RUNTIME_FROM_BIN@"
if [ -z "$runtime" ]; then
  case "$installed" in
    @*) runtime="$here/../build/bin" ;;
    *) runtime="$here/$installed" ;;
  esac
fi
[ -x "$runtime/kestrel" ] || { echo "package-game: no program in $runtime (build it, or give --runtime)" >&2; exit 1; }

[ -n "$name" ] || name=$(basename "$game")
case "$name" in
  *[!A-Za-z0-9._-]* | .* | "") echo "package-game: the name '$name' may hold only letters, digits, '.', '_' and '-'" >&2; exit 1 ;;
esac
[ -n "$title" ] || title=$name
[ -n "$icon" ] || { [ -f "$game/icon.png" ] && icon="$game/icon.png"; } || true

packs=$(find "$game" -maxdepth 2 -name '*.kar' \( -path "$game/*.kar" -o -path "$game/pac/*.kar" \) | head -n 1)
if [ -z "$packs" ]; then
  echo "package-game: $game holds no packs (*.kar): pack the game with ktpack first" >&2
  exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
dest="$out/$name"
rm -rf "$dest" "$out/$name.tar.gz"
mkdir -p "$dest"

# The game's files, without what the runtime brings or a player must not get.
for f in "$game"/* "$game"/.[!.]*; do
  [ -e "$f" ] || continue
  base=$(basename "$f")
  case "$base" in
    kestrel | *.DLL | OgvLib.dll | debuglog.txt | save | system | ktbin | *.kas | screenshot.png | audio.raw) continue ;;
  esac
  [ "$f" = "$icon" ] && continue
  cp -r "$f" "$dest/"
done
cp "$runtime/kestrel" "$dest/"
cp "$runtime"/*.DLL "$runtime/OgvLib.dll" "$dest/"
if [ -n "$icon" ]; then
  cp "$icon" "$dest/$name.png"
fi

# The launcher: the program finds its game and modules beside itself.
cat >"$dest/$name" <<EOF
#!/bin/sh
# Starts the game from the folder it was unpacked to.
#   $name                           play
#   $name --install-desktop-entry   add the game to the desktop's menu
#   $name --remove-desktop-entry    take it away again
here=\$(dirname "\$(readlink -f "\$0")")
apps="\${XDG_DATA_HOME:-\$HOME/.local/share}/applications"
icons="\${XDG_DATA_HOME:-\$HOME/.local/share}/icons/hicolor/64x64/apps"
case "\${1:-}" in
  --install-desktop-entry)
    mkdir -p "\$apps"
    sed -e "s|^Exec=.*|Exec=\\"\$here/$name\\"|" -e "s|^Icon=.*|Icon=\$here/$name.png|" "\$here/$name.desktop" >"\$apps/$name.desktop"
    echo "\$apps/$name.desktop"
    exit 0 ;;
  --remove-desktop-entry)
    rm -f "\$apps/$name.desktop"
    exit 0 ;;
esac
exec "\$here/kestrel" "\$@"
EOF
chmod +x "$dest/$name"

# The desktop entry: a file manager starts it from the folder it lies in
# (%k is the entry's own path); --install-desktop-entry writes a copy with
# the folder's absolute paths into the desktop's menu.
{
  echo "[Desktop Entry]"
  echo "Type=Application"
  echo "Name=$title"
  # The entry's own quoting: sh -c 'exec "$(dirname "$0")/NAME"' ENTRY
  printf '%s\n' 'Exec=sh -c "exec \\"\\$(dirname \\"\\$0\\")/'"$name"'\\"" %k'
  echo "Icon=$name"
  echo "Terminal=false"
  echo "Categories=Game;"
} >"$dest/$name.desktop"

tar -C "$out" -czf "$out/$name.tar.gz" "$name"
echo "package-game: $dest and $out/$name.tar.gz"

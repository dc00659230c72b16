#!/usr/bin/env bash
# Builds the sample game into a folder that runs: the scripts assembled and
# packed with the pictures and sounds made here, the movie beside the
# program (layer movies play from disk), and the program with its modules.
#
#   examples/sample/build.sh BIN_FOLDER GAME_FOLDER
#
# BIN_FOLDER holds ktasm and ktpack: the build's bin folder (build/bin,
# where kestrel and its modules (*.DLL, OgvLib.dll) lie too), or an
# installed bin folder (the program then comes from ../lib/kestrel beside
# it, or from $KESTREL_RUNTIME). Needs ImageMagick (convert), sox and ffmpeg
# with Theora and Vorbis. A save folder already in GAME_FOLDER stays.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BIN_FOLDER GAME_FOLDER" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
game=$2
runtime=${KESTREL_RUNTIME:-$bin}
if [ ! -x "$runtime/kestrel" ] && [ -x "$bin/../lib/kestrel/kestrel" ]; then
  runtime=$(cd "$bin/../lib/kestrel" && pwd)
fi
mkdir -p "$game"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT

# The scripts: UTF-8 sources, converted to CP932 by --utf8.
"$bin/ktasm" --utf8 "$here/main.kas" "$here/story.kas" -o "$src/ktbin"

# The pictures. Backgrounds are 640 x 480 PNGs; the window parts have alpha.
convert -size 640x480 gradient:'#0b1530-#3a2850' \
  -fill '#fff8d0' -draw 'circle 80,60 81,61' -draw 'circle 500,40 501,41' -draw 'circle 590,130 591,131' \
  -draw 'circle 300,30 301,31' -draw 'circle 40,200 41,201' \
  -fill '#1a1a28' -draw 'polygon 520,480 540,250 560,250 580,480' -fill '#ffe890' -draw 'rectangle 538,236 562,252' \
  "$src/title.png"
convert -size 640x480 gradient:'#f0a060-#503060' \
  -fill '#284070' -draw 'rectangle 0,300 640,480' \
  -fill '#20202c' -draw 'polygon 470,300 485,120 505,120 520,300' -fill '#fff0a0' -draw 'rectangle 482,104 508,122' \
  "$src/shore.png"
convert -size 640x480 gradient:'#10204a-#02050f' \
  -fill '#fff2b0' -draw 'polygon 320,200 0,120 0,200' -draw 'polygon 320,200 640,160 640,240' \
  -fill '#303040' -draw 'rectangle 0,400 640,480' \
  "$src/tower.png"
convert -size 640x480 gradient:'#0a3040-#051018' \
  -fill '#c0a070' -draw 'rectangle 0,380 640,480' \
  "$src/beach.png"
convert -size 600x130 xc:none -fill 'rgba(8,16,40,0.82)' -stroke 'rgba(200,220,255,0.7)' -strokewidth 2 \
  -draw 'roundrectangle 1,1 598,128 12,12' "$src/window.png"
convert -size 160x30 xc:none -fill 'rgba(70,44,20,0.95)' -draw 'roundrectangle 0,0 159,29 8,8' "$src/nameplate.png"
convert -size 300x44 xc:none -fill '#203c70' -stroke '#a0c0ff' -strokewidth 2 \
  -draw 'roundrectangle 1,1 298,42 10,10' "$src/choice.png"
convert -size 200x40 xc:none -fill '#2c4a7a' -stroke '#d0e0ff' -strokewidth 2 \
  -draw 'roundrectangle 1,1 198,38 10,10' "$src/button.png"

# The sounds: an eight-second drone for the music (Ogg Vorbis) and a click.
sox -q -n -r 44100 -c 2 "$src/bgm.ogg" synth 8 sine 220 sine 330 tremolo 0.5 40 vol 0.3 fade 0.2 8 0.2
sox -q -n -r 22050 -c 1 "$src/click.wav" synth 0.08 sine 1200 fade 0 0.08 0.06 vol 0.5

"$bin/ktpack" "$src" "$game/data.kar"

# The movie: a shooting star over a night sky with a tone, Ogg Theora and
# Vorbis, two and a half seconds. It stays beside the program.
ffmpeg -nostdin -loglevel error -y \
  -f lavfi -i 'color=c=0x183060:s=240x135:r=30:d=2.5' \
  -f lavfi -i 'color=c=white:s=14x3:r=30:d=2.5' \
  -f lavfi -i 'sine=f=880:d=2.5' \
  -filter_complex "[0][1]overlay=x='10+t*80':y='12+t*30'[v]" -map '[v]' -map 2 \
  -c:v libtheora -q:v 7 -c:a libvorbis -q:a 3 "$game/star.ogv"

# The icon a package's desktop entry shows.
convert -size 64x64 xc:'#0b1530' -fill '#e0e0f0' -draw 'polygon 24,60 28,18 36,18 40,60' \
  -fill '#ffe070' -draw 'rectangle 26,10 38,18' "$game/icon.png"

# The program and its modules.
cp "$runtime/kestrel" "$runtime/OgvLib.dll" "$game/"
cp "$runtime"/*.DLL "$game/"
echo "sample: built in $game"

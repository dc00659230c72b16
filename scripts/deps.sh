#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips
# what is already installed. Sourced by ./run and ./test.
set -euo pipefail

KESTREL_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsnappy-dev libpng-dev libwebp-dev libjpeg62-turbo-dev libgif-dev
  libvorbis-dev libogg-dev libsdl2-dev libsdl2-mixer-dev libx11-dev libxext-dev libxtst-dev libxfixes-dev libpixman-1-dev liblua5.4-dev
  libfreetype-dev libfontconfig-dev fonts-ipafont libsdl2-ttf-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-utils imagemagick libjpeg-turbo-progs webp sox openbox
  xdg-utils file
  libgtk-3-dev librsvg2-common
  libepoxy-dev libgl1-mesa-dri libglx-mesa0
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libglib2.0-dev dbus-daemon dbus-bin libglib2.0-bin
)

kestrel_install_deps() {
  local missing=()
  for p in "${KESTREL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

#!/usr/bin/env bash
# Installs every system package the build, the player and the tests need.
# This is the one list of system packages; everything else calls it.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # the player's own FFmpeg (tools/build-ffmpeg.sh): its source's unpacking and its assembly
  dpkg-dev nasm
  # the installed icons, drawn from their SVG
  librsvg2-bin
  # libraries
  qt6-base-dev libqt6svg6 libgl-dev
  qt6-translations-l10n  # Qt's own texts in Chinese, like the player's
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libpugixml-dev libcurl4-openssl-dev
  # the X screensaver's suspend, where the desktop has no screensaver service
  libx11-dev libxss-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg mpv xvfb openbox xdg-utils desktop-file-utils x11-utils file xdotool libxcb1-dev libxcb-damage0-dev
  # a private session bus, a look at who is on it, and calls on it (gdbus)
  dbus-daemon dbus-bin libglib2.0-bin
  # checks of the package
  appstream lintian man-db
  # fonts for Latin and Chinese text
  fonts-dejavu-core fonts-wqy-microhei
  # a locale with a decimal comma, for the tests of fixed number formats
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -ne 0 ]; then
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

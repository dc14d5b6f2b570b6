#!/usr/bin/env bash
# Installs the Debian packages Korvalin needs to build, run and test.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libsdl2-dev libx11-dev libpixman-1-dev libfreetype-dev libfontconfig-dev libstb-dev
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libxxhash-dev
  # the system bus for logind's sleep inhibitor (GIO's D-Bus client), the desktop
  # keyring for the API keys, and a Secret Service for its test on a private bus
  libglib2.0-dev libsecret-1-dev gnome-keyring
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-wqy-microhei fonts-dejavu-core
  librsvg2-bin desktop-file-utils xvfb xauth x11-utils imagemagick xdotool zenity xdg-utils python3
  # the terminal the CPU-share benchmark sets the streaming program against
  xterm
  # the real input method of the real-window run: fcitx5 with its pinyin engine on a
  # private session bus (dbus-send asks the bus whether the input method is up)
  fcitx5 fcitx5-pinyin dbus-daemon dbus-bin
  # the Windows build: the cross compiler (posix threads), GoogleTest's sources, wine
  # to run it, NSIS for the installer, zip for the portable archive
  g++-mingw-w64-x86-64-posix googletest wine wine64 nsis zip
)
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${PKGS[@]}" >/dev/null

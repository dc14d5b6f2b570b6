#!/usr/bin/env bash
# Installs the Debian packages Korvalin needs:
#   scripts/setup.sh run     what building and running the program on Linux needs
#   scripts/setup.sh         that and everything the tests need (the test command):
#                            the display server and its tools, the input method, the
#                            keyring, the checks' clang tools, the Windows cross build
#                            and wine
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
RUN_PKGS=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libpixman-1-dev libfreetype-dev libfontconfig-dev libstb-dev
  libcurl4-openssl-dev libssl-dev ca-certificates nlohmann-json3-dev libxxhash-dev
  # the system bus for logind's sleep inhibitor (GIO's D-Bus client) and the desktop
  # keyring for the API keys
  libglib2.0-dev libsecret-1-dev
  # the icon is rendered from its SVG at build time
  librsvg2-bin
  # a Chinese font, the file dialogs and the folder button
  fonts-noto-cjk fonts-wqy-microhei fonts-dejavu-core zenity xdg-utils
  # colour emoji in articles (FreeType's colour bitmap strikes)
  fonts-noto-color-emoji
)
TEST_PKGS=(
  clang libclang-rt-dev clang-format clang-tidy clang-tools libx11-dev
  gnome-keyring libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils xvfb xauth x11-utils imagemagick xdotool python3
  # the terminal the CPU-share benchmark sets the streaming program against
  xterm
  # the real input method of the real-window run: fcitx5 with its pinyin engine on a
  # private session bus (dbus-send asks the bus whether the input method is up)
  fcitx5 fcitx5-pinyin dbus-daemon dbus-bin
  # the Windows build: the cross compiler (posix threads), GoogleTest's sources, wine
  # to run it, NSIS for the installer, zip for the portable archive
  g++-mingw-w64-x86-64-posix googletest wine wine64 nsis zip
)
PKGS=("${RUN_PKGS[@]}")
[ "${1:-}" = run ] || PKGS+=("${TEST_PKGS[@]}")
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${PKGS[@]}" >/dev/null

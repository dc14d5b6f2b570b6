#!/usr/bin/env bash
# Cross-builds the Windows program on Debian with mingw-w64:
#   scripts/build-windows.sh [build-dir] [cmake options...]     (default build-win)
# Builds korvalin.exe, the Windows unit tests, the installer and the portable zip
# (the last two when the program target exists). A native build folder for the
# resource embedder is made beside it (build-dir-host).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
[ $# -gt 0 ] && shift
host="$dir-host"

# The build machine's embedder turns the images into a source file.
cmake -S . -B "$host" -G Ninja -DKORVALIN_TESTS=OFF -DKORVALIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" --target kv_embed >/dev/null

# The header-only libraries, and nothing else of the host's headers.
headers="$PWD/$dir/header-libs"
mkdir -p "$headers/stb"
ln -sfn /usr/include/nlohmann "$headers/nlohmann"
for h in stb_image.h stb_image_write.h; do ln -sf "/usr/include/stb/$h" "$headers/stb/$h"; done
[ -f /usr/include/xxhash.h ] && ln -sf /usr/include/xxhash.h "$headers/xxhash.h"

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKORVALIN_HEADER_LIBS="$headers" \
  -DKORVALIN_HOST_EMBED="$PWD/$host/resources/kv_embed" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# The list is read whole first: grep -q stopping early would cut ninja off (SIGPIPE).
targets=$(cmake --build "$dir" --target help)
if grep -q '^korvalin_installer:' <<<"$targets"; then
  cmake --build "$dir" --target korvalin_installer korvalin_portable
fi

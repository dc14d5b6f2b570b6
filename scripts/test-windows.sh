#!/usr/bin/env bash
# The Windows build under wine: cross-builds it (scripts/build-windows.sh), then in
# one fresh wine prefix of its own:
#   1. the scripted session of tests/app/stored_bytes_run.cpp on both systems: the
#      two trees of stored files must be the same bytes;
#   2. the installed program driven from outside (scripts/wine-acceptance.sh);
#   3. each Windows unit-test program, once, and the start page's smoke run;
# on $DISPLAY, or on an Xvfb display of its own when there is none.
#   scripts/test-windows.sh <linux-build-dir> [windows-build-dir]
# The Linux build gives the code page 936 table the Windows build is compared with,
# its stored files and the sample service.
set -uo pipefail
cd "$(dirname "$0")/.."
linux=${1:?linux build folder}
win=${2:-build-win}

bash scripts/build-windows.sh "$win" || { echo "windows build failed"; exit 1; }

work=$(mktemp -d /tmp/kv_wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
cleanup() {
  wineserver -k >/dev/null 2>&1
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# One prefix for the whole run; Mono and Gecko are declined above so no prompt shows.
wineboot -i >/dev/null 2>&1
wineserver -w

status=0
# The window tests want a display: $DISPLAY, or an Xvfb of their own.
if [ -z "${DISPLAY:-}" ]; then
  for d in $(seq 96 140); do [ -e "/tmp/.X$d-lock" ] || break; done
  Xvfb ":$d" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$d"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

# 1. The same stored bytes on both systems.
rm -rf "$work/linux-tree" "$work/windows-tree"
if ! "$linux/tests/app/stored_bytes_run" "$work/linux-tree"; then
  echo "[stored bytes] the Linux run FAILED"
  status=1
elif ! wine "$win/tests/stored_bytes/stored_bytes_run.exe" "Z:${work//\//\\}\\windows-tree" 2>&1 | tr -d '\r'; then
  echo "[stored bytes] the Windows run FAILED"
  status=1
elif ! diff -rq "$work/linux-tree" "$work/windows-tree"; then
  echo "[stored bytes] FAILED: the Windows build stored other bytes"
  status=1
else
  echo "[stored bytes] $(find "$work/linux-tree" -type f | wc -l) files, the same bytes on both systems"
fi

# 2. The installed program, when the build made an installer.
if ls "$win"/korvalin-*-setup.exe >/dev/null 2>&1; then
  start=$SECONDS
  # A failure leaves its screenshot here.
  export KORVALIN_ACCEPTANCE_SHOTS="$win/acceptance"
  rm -rf "$KORVALIN_ACCEPTANCE_SHOTS"
  mkdir -p "$KORVALIN_ACCEPTANCE_SHOTS"
  if bash scripts/wine-acceptance.sh "$linux" "$win"; then
    echo "[acceptance] passed in $((SECONDS - start)) s"
  else
    echo "[acceptance] FAILED"
    status=1
  fi
  wineserver -w
fi

# 3. The unit tests.
"$linux/tests/platform/gbk_table_dump" "$work/gbk.tbl" || { echo "gbk_table_dump failed"; exit 1; }
export KV_GBK_TABLE="Z:${work//\//\\}\\gbk.tbl"

# The Linux build's sample service on a free loopback port for the HTTP client's
# test; it closes each answer instead of chunking it (see --close-delimited).
"$linux/tests/ai/korvalin_sample_service" --port 0 --close-delimited >"$work/service.out" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do grep -q 'http://' "$work/service.out" && break; sleep 0.1; done
KV_SAMPLE_URL=$(grep -o 'http://[^ ]*' "$work/service.out" | head -1)
export KV_SAMPLE_URL

for exe in "$win"/tests/windows/*.exe; do
  name=$(basename "$exe" .exe)
  # Programs started under wine print CR LF. Each program runs its many cases in one
  # process, in a random order (GoogleTest prints the seed): no case may lean on what
  # another left behind.
  out=$(timeout 600 wine "$exe" --gtest_brief=1 --gtest_shuffle 2>&1 | tr -d '\r')
  rc=$?
  echo "$out" | grep -v '^korvalin \(warn\|info\)' | sed "s/^/[$name] /"
  if [ $rc -ne 0 ] || ! grep -q '^\[  PASSED  \]' <<<"$out" || grep -q '^\[  FAILED  \]' <<<"$out"; then
    echo "[$name] FAILED"
    status=1
  fi
done
# The program's own window on the display: its start page drawn, and closed by its
# close button.
if [ -f "$win/src/app/korvalin.exe" ]; then
  bash tests/windows/start_page_smoke.sh "$win/src/app/korvalin.exe" || status=1
fi
exit $status

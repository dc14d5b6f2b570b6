#!/usr/bin/env bash
# The Windows build under wine: cross-builds it (scripts/build-windows.sh) and runs
# each Windows test program once in a fresh wine prefix of its own.
#   scripts/test-windows.sh <linux-build-dir> [windows-build-dir]
# The Linux build gives the code page 936 table the Windows build is compared with.
set -uo pipefail
cd "$(dirname "$0")/.."
linux=${1:?linux build folder}
win=${2:-build-win}

bash scripts/build-windows.sh "$win" || { echo "windows build failed"; exit 1; }

work=$(mktemp -d /tmp/kv_wine.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
# One prefix for the whole run; Mono and Gecko are declined above so no prompt shows.
wineboot -i >/dev/null 2>&1
wineserver -w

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

status=0
for exe in "$win"/tests/windows/*.exe; do
  name=$(basename "$exe" .exe)
  # Programs started under wine print CR LF.
  out=$(timeout 600 wine "$exe" --gtest_brief=1 2>&1 | tr -d '\r')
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

#!/usr/bin/env bash
# The Windows program's own window under wine, looked at from outside: --version
# answers on the console, korvalin.exe opens its start page on the X display
# (DISPLAY), the page is drawn (many colours, not a blank window), and a click on
# the top bar's close button ends the program with 0 within a few seconds.
#   tests/windows/start_page_smoke.sh <korvalin.exe>
# Runs in the caller's WINEPREFIX (scripts/test-windows.sh makes a fresh one).
set -uo pipefail
exe=${1:?korvalin.exe}
[ -n "${DISPLAY:-}" ] || { echo "start page smoke: no DISPLAY"; exit 1; }
for tool in xdotool import convert; do
  command -v $tool >/dev/null || { echo "start page smoke: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
work=$(mktemp -d /tmp/kv_smoke.XXXXXX)
app=
fail() {
  echo "start page smoke: $*"
  [ -n "$app" ] && kill "$app" 2>/dev/null
  exit 1
}
trap 'rm -rf "$work"' EXIT

# Programs started under wine print CR LF.
version=$(wine "$exe" --version 2>/dev/null | tr -d '\r')
[[ $version == "korvalin "[0-9]* ]] || fail "--version answered '$version'"

mkdir -p "$work/folder"
wine "$exe" --folder "Z:${work//\//\\}\\folder" >"$work/out.log" 2>&1 &
app=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name ' - Korvalin$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no start page window within 10 s"

# The page is drawn once its art is in: wait for a picture of many colours.
eval "$(xdotool getwindowgeometry --shell "$window")"
colours=0
for _ in $(seq 50); do
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$work/page.png" 2>/dev/null
  colours=$(convert "$work/page.png" -format %k info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 200 ] && break
  sleep 0.2
done
[ "${colours:-0}" -gt 200 ] || fail "the start page looks blank ($colours colours)"
[ -n "${KV_SMOKE_SHOT:-}" ] && cp "$work/page.png" "$KV_SMOKE_SHOT"

# The close button stands at the top bar's right end.
xdotool mousemove $((X + WIDTH - 24)) $((Y + 14))
sleep 0.3
xdotool click 1
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "still running 10 s after the close button"
wait "$app"
rc=$?
app=
[ "$rc" -eq 0 ] || fail "ended with $rc"
[ -f "$work/folder/config.cfg" ] || fail "no config.cfg in the working folder"
echo "start page smoke: passed ($colours colours, ${WIDTH}x${HEIGHT})"

#!/usr/bin/env bash
# The installed Windows program as a user meets it, under wine on an X display,
# driven from outside with xdotool as the Linux real-window tests are:
#   install silently for the user (no administrator), start the installed korvalin.exe, create a scene in the real
#   save dialog, fill the wizard (Chinese and ASCII), let both engines write against
#   the local sample service, stop, check the articles (GBK, CR LF), kill the program
#   while it writes and start it again (no cut or lost article, no temporary file
#   left), reopen the scene from the recent list, install again over the running
#   program (it is closed first), uninstall silently while it runs (it is closed,
#   the program goes, the articles and scenes stay).
#
#   scripts/wine-acceptance.sh <linux-build-dir> <windows-build-dir>
#
# Needs DISPLAY, and WINEPREFIX naming a fresh, booted prefix (scripts/test-windows.sh
# gives both). Screenshots of a failure go to $KORVALIN_ACCEPTANCE_SHOTS when set.
set -uo pipefail
linux=${1:?linux build folder}
win=${2:?windows build folder}
: "${WINEPREFIX:?a fresh wine prefix}" "${DISPLAY:?an X display}"

installer=$(ls "$win"/korvalin-*-setup.exe 2>/dev/null | head -1)
[ -n "$installer" ] || { echo "acceptance: no installer in $win"; exit 1; }
work=$(mktemp -d /tmp/kv_accept.XXXXXX)
service_pid=
program_pid=
finish() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

shot() {
  [ -n "${KORVALIN_ACCEPTANCE_SHOTS:-}" ] && import -window root "$KORVALIN_ACCEPTANCE_SHOTS/$1.png" 2>/dev/null
  return 0
}
fail() {
  echo "acceptance: FAILED: $*"
  shot failure
  for log in "$work"/run*.log; do [ -f "$log" ] && sed "s/^/[$(basename "$log")] /" "$log" | tr -d '\r' | tail -20; done
  exit 1
}
step() { echo "acceptance: $* ($SECONDS s)"; }
# Polls a command every 0.1 s for up to $1 seconds.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# [SECTION] windows and the pointer
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
# Sets X, Y, WIDTH, HEIGHT of the window.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
# The scene's window comes up at the start page's size and takes the scene's
# (1800 x 950 for a new scene) a moment later.
scene_size() { geometry "$1" && [ "$WIDTH" -eq 1800 ] && [ "$HEIGHT" -eq 950 ]; }
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1; }
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
click() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.1
  xdotool click 1
  sleep 0.2
}
# With no window manager a window has the keyboard only when given it.
focus() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; sleep 0.2; }
# Characters outside the keyboard map are typed through a key xdotool maps for them
# and maps back afterwards; a long press lets the program read them in time.
type_text() {
  if LC_ALL=C grep -q '[^ -~]' <<<"$1"; then
    xdotool type --delay 400 "$1"
  else
    xdotool type --delay 60 "$1"
  fi
}

# [SECTION] files
wine_path() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
articles_in() { find "$1" -maxdepth 1 -name '*.txt' -type f 2>/dev/null | wc -l; }
more_articles_than() { [ "$(articles_in "$1")" -gt "$2" ]; }
# True once the count has not changed for two seconds.
articles_settled() {
  local now
  now=$(articles_in "$1")
  [ "$now" = "${last_count:-}" ] && [ $((SECONDS - last_change)) -ge 2 ] && return 0
  [ "$now" != "${last_count:-}" ] && last_count=$now last_change=$SECONDS
  return 1
}
# Every article: GBK, CR LF line ends only, closed by three line ends.
articles_sound() {
  python3 - "$1" <<'EOF'
import pathlib, sys
bad = []
for p in pathlib.Path(sys.argv[1]).rglob("*.txt"):
    b = p.read_bytes()
    try:
        b.decode("gbk")
    except UnicodeDecodeError:
        bad.append(f"{p.name}: not GBK")
    if b.replace(b"\r\n", b"").count(b"\n") or b.replace(b"\r\n", b"").count(b"\r"):
        bad.append(f"{p.name}: a line end other than CR LF")
    if not b.endswith(b"\r\n\r\n\r\n"):
        bad.append(f"{p.name}: cut short")
if bad:
    print("\n".join(bad))
sys.exit(1 if bad else 0)
EOF
}
temp_files_in() { find "$1" -name '*.~*_*' -type f 2>/dev/null | wc -l; }

# [SECTION] the program
start_program() {
  # Its own folder is its current one, as the Start menu starts it.
  (cd "$program_dir" && exec env KORVALIN_API_URL="$url" KORVALIN_API_KEY=local-sample KORVALIN_LOG_LEVEL=info \
    wine "$program_exe" >"$work/run$1.log" 2>&1) &
  program_pid=$!
  wait_for 60 has_window "Korvalin" || fail "run $1: no window"
}
stop_program() {
  wait "$program_pid" 2>/dev/null
  program_pid=
}
batch_button() {  # the console's play / stop button
  geometry "$main"
  click $((X + 51)) $((Y + 149 + 14 + 9))
}

# [SECTION] the run
step "the sample service"
# Wine's WinHTTP hands a chunked answer on one chunk late, so the service closes each
# answer instead of chunking it; real Windows reads chunked answers as they come.
"$linux/tests/ai/korvalin_sample_service" --port 0 --close-delimited >"$work/service.out" 2>&1 &
service_pid=$!
wait_for 10 grep -q 'http://' "$work/service.out" || fail "the sample service did not start"
url=$(grep -o 'http://[^ ]*' "$work/service.out" | head -1)

step "install silently"
wine "$installer" /S || fail "the installer failed"
# For this user, with no administrator: the user's own programs folder, Start menu
# and Add/Remove entry.
program_dir=$(wine_path '%LOCALAPPDATA%')/Programs/Korvalin
program_exe=$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')'\Programs\Korvalin\korvalin.exe'
wait_for 30 test -f "$program_dir/korvalin.exe" || fail "no korvalin.exe in $program_dir"
[ ! -e "$WINEPREFIX/drive_c/Program Files/Korvalin" ] || fail "installed into Program Files without /ALLUSERS"
start_menu="$(wine_path '%APPDATA%')/Microsoft/Windows/Start Menu/Programs/墨隼 Korvalin.lnk"
[ -f "$start_menu" ] || fail "no Start-menu entry of the user's"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvalin'
wine reg query "$uninstall_key" /v DisplayVersion /reg:64 >/dev/null 2>&1 || fail "no entry in the user's Add/Remove Programs"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvalin' /reg:64 >/dev/null 2>&1 &&
  fail "an entry for every user without /ALLUSERS"
folder=$(wine_path '%LOCALAPPDATA%')/Korvalin
day="$folder/text/$(date +%Y%m%d)"

step "start the installed program"
start_program 1
[ -f "$folder/config.cfg" ] || fail "the working folder is not $folder"
start=$(window_named "Korvalin")
geometry "$start"
wait_for 20 has_window "起始页" || fail "no start page"
click $((X + 470 + 90)) $((Y + 90 + 16))  # "创建场景"

step "create the scene in the save dialog"
wait_for 30 has_window "创建场景" || fail "no save dialog"
dialog=$(window_named "创建场景")
focus "$dialog"
# The dialog's name field has the keyboard when it opens.
scene_win=$(wine cmd /c echo '%LOCALAPPDATA%' | tr -d '\r')'\Korvalin\workspace\plan'
type_text "$scene_win"
xdotool key Return
wait_for 30 has_window "plan - Korvalin" || fail "the scene did not open"
main=$(window_named "plan - Korvalin")
wait_for 20 test -f "$folder/workspace/plan.dv4" || fail "no scene file"
wait_for 30 scene_size "$main" || fail "the scene's window is ${WIDTH}x$HEIGHT"
# A new scene opens in the wizard: its white text area.
wait_for 30 pixel_is $((X + 100)) $((Y + 435)) '#FFFFFF' || fail "the new scene does not show the wizard"

step "fill the wizard"
pages=("iPhone 16|老干妈辣酱" "night photos|下饭" "省心省力|" "补充材料 material|")
for page in "${pages[@]}"; do
  sleep 0.4  # never a double click
  click $((X + 300)) $((Y + 77 + 277 + 40))
  focus "$main"
  type_text "${page%%|*}"
  if [ -n "${page#*|}" ]; then
    xdotool key Return
    type_text "${page#*|}"
  fi
  sleep 0.4
  [ "$page" = "${pages[0]}" ] && shot wizard
  click $((X + WIDTH - 180 + 50)) $((Y + HEIGHT - 100 + 20))
done
wait_for 20 test -f "$folder/workspace/plan/qaa.bin" || fail "finishing the wizard stored nothing"
python3 - "$folder/workspace/plan/qaa.bin" <<'EOF' || fail "the wizard's pages are not in qaa.bin"
import sys
b = open(sys.argv[1], "rb").read()
for text in ("iPhone 16", "老干妈辣酱", "night photos", "下饭", "省心省力", "补充材料 material"):
    assert text.encode("gbk") in b, text
EOF

step "batch writing"
batch_button
wait_for 90 more_articles_than "$day" 3 || fail "fewer than four articles"
shot both_engines_writing
batch_button  # stop: the running requests finish and are saved
last_count= last_change=$SECONDS
wait_for 60 articles_settled "$day" || fail "articles kept coming after the stop"
articles_sound "$folder/text" || fail "an article is not GBK with CR LF"
stopped=$(articles_in "$day")

step "kill while writing, start again"
batch_button
wait_for 60 more_articles_than "$day" "$stopped" || fail "no article after starting again"
sleep 2  # the engines are counting down or in the middle of their next articles
before=$(articles_in "$day")
kill -9 "$program_pid"
stop_program
wait_for 20 no_window "Korvalin" || fail "the killed program's window stays"
start_program 2
wait_for 20 has_window "起始页" || fail "no start page after the kill"
[ "$(articles_in "$day")" -ge "$before" ] || fail "articles were lost"
articles_sound "$folder/text" || fail "an article was cut by the kill"
[ "$(temp_files_in "$folder")" -eq 0 ] || fail "temporary files left after the restart: $(find "$folder" -name '*.~*_*')"

step "reopen the scene from the recent list"
start=$(window_named "起始页")
geometry "$start"
click $((X + 40 + 100)) $((Y + 230 + 25))
wait_for 30 has_window "plan - Korvalin" || fail "the scene did not open from the recent list"
main=$(window_named "plan - Korvalin")
wait_for 30 scene_size "$main" || fail "the reopened scene's window is ${WIDTH}x$HEIGHT"
# The console's background, where the wizard would show its white text area: the
# scene opens in the board view its header keeps.
wait_for 30 pixel_is $((X + 100)) $((Y + 435)) '#EAEFF3' || fail "the reopened scene does not show the board"
shot reopened
click $((X + WIDTH - 22)) $((Y + 14))  # the close button
wait_for 20 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the program did not end"
stop_program

step "install again over the running program"
start_program 3
wine "$installer" /S || fail "the installer failed over the running program"
wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the installer left the program running"
stop_program
[ -f "$program_dir/korvalin.exe" ] || fail "the program is gone after installing over it"
wine reg query "$uninstall_key" /v DisplayVersion /reg:64 >/dev/null 2>&1 || fail "no entry after installing over it"

step "uninstall silently while the program runs"
start_program 4
wine "$program_dir/uninstall.exe" /S
# The uninstaller copies itself aside and goes on from there.
wait_for 30 test ! -e "$program_dir/korvalin.exe" || fail "korvalin.exe is still installed"
wait_for 10 test ! -e "$program_dir" || fail "the program's folder is still there"
wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the uninstaller left the program running"
stop_program
[ ! -f "$start_menu" ] || fail "the Start-menu entry is still there"
wine reg query "$uninstall_key" /reg:64 >/dev/null 2>&1 && fail "still in Add/Remove Programs"
[ -f "$folder/workspace/plan.dv4" ] && [ -f "$folder/workspace/plan/qaa.bin" ] || fail "the uninstaller took the scene"
[ "$(articles_in "$day")" -ge "$before" ] || fail "the uninstaller took articles"
step "passed"

#!/usr/bin/env bash
# Takes the README's screenshots of the services' accents in the real window: a
# reasoning model's answer arriving ("思考中… N 秒" in the reply box) and a
# content-filter end (the article kept in 未完成 with the reason in its row), each
# against the local sample service replaying that service's documented stream.
# Runs its own Xvfb and drives the program from outside with xdotool; writes
# docs/screenshot-reasoning.png and docs/screenshot-content-filter.png.
#   bash scripts/screenshots-services.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
display=${KORVALIN_SHOTS_DISPLAY:-:93}
quirk_pid=""
port=${KORVALIN_SHOTS_PORT:-18089}

# Only the program and the sample service are built (the service comes with the tests).
cmake -S . -B "$build" -G Ninja -DKORVALIN_TESTS=ON >/dev/null
cmake --build "$build" --target korvalin korvalin_sample_service >/dev/null
exe=$root/$build/src/app/korvalin
service=$root/$build/tests/ai/korvalin_sample_service

work=$(mktemp -d /tmp/korvalin-shots-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# The sample service answering in one service's way.
serve_quirk() {  # name slow-ms
  [ -n "$quirk_pid" ] && { kill "$quirk_pid" 2>/dev/null || true; wait "$quirk_pid" 2>/dev/null || true; }
  "$service" --port "$port" --quirk "$1" --slow "$2" >/dev/null &
  quirk_pid=$!
  pids+=($quirk_pid)
  sleep 0.5
}

# Window helpers: the program's window by name, its origin, clicks relative to it.
win=""
ox=0
oy=0
find_window() {  # name-regex
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "no window named $1" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$win")"
  ox=$X
  oy=$Y
  width=$WIDTH
  height=$HEIGHT
}
click() { xdotool mousemove $((ox + $1)) $((oy + $2)) click 1; sleep 0.5; }
type_text() { xdotool type --delay 60 "$1"; sleep 0.3; }
shot() { import -window root -crop "${width}x${height}+${ox}+${oy}" +repage "$root/docs/$1.png"; echo "docs/$1.png"; }

start_program() {  # [folder as the program names it, default: $work]
  # The scene is named through the dialog answer, so no dialog program is needed.
  local folder=${1:-$work}
  KORVALIN_DIALOG_ANSWER=$folder/workspace/新品推广 \
  KORVALIN_API_URL=http://127.0.0.1:$port/v1/chat/completions KORVALIN_API_KEY=local-sample \
    "${runner[@]}" "$exe" --folder "$folder" >/dev/null 2>&1 &
  app=$!
  pids+=($app)
  find_window "Korvalin"
  sleep 2
}
# Waits until the window's title starts with the scene's name and its size is the
# scene's, then takes the window's place again.
wait_for_scene() {
  for _ in $(seq 300); do
    case "$(xdotool getwindowname "$win")" in 新品推广*) break ;; esac
    sleep 0.1
  done
  for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$win")"
    [ "$WIDTH" -eq 1800 ] && break
    sleep 0.1
  done
  find_window "Korvalin"
  sleep 1.5
}

runner=()

# A new scene, its wizard, both engines writing: the wizard's and the writing
# screenshots under the given names (empty: none).
new_scene_and_write() {  # wizard-shot writing-shot seconds-before-the-shot
click $((470 + 90)) $((90 + 16))  # 创建场景
wait_for_scene

# The wizard: four pages, each a text view; the next button at the bottom right.
pages=("无线降噪耳机 Aero Buds
通勤降噪" "续航 40 小时
轻到忘记戴着" "限时八折" "目标人群：上班族、学生")
for i in 0 1 2 3; do
  click 300 $((77 + 277 + 40))
  type_text "${pages[$i]%%$'\n'*}"
  if [[ ${pages[$i]} == *$'\n'* ]]; then
    xdotool key Return
    type_text "${pages[$i]#*$'\n'}"
  fi
  sleep 0.5
  if [ "$i" -eq 0 ] && [ -n "$1" ]; then
    xdotool mousemove $((ox + width / 2)) $((oy + height - 8))
    sleep 0.5
    shot "$1"
  fi
  click $((width - 180 + 50)) $((height - 100 + 20))
done
sleep 1

click 51 $((149 + 14 + 9))  # the batch button
xdotool mousemove $((ox + width / 2)) $((oy + height - 8))
sleep "$3"
shot "$2"
click 51 $((149 + 14 + 9))  # stop
sleep 3
click $((width - 22)) 14    # close
wait "$app" || true
}

serve_quirk deepseek-reasoning 350
start_program
new_scene_and_write "" screenshot-reasoning 3

serve_quirk glm-sensitive 40
rm -rf "$work"/workspace "$work"/text
start_program
new_scene_and_write "" screenshot-content-filter 8

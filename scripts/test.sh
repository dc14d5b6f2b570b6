#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the Windows build under
# wine, AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer for the threaded tests, and the
# fuzz targets (clang, libFuzzer) for a fixed short time each. First, that no file
# outside src/platform includes a system header.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/setup.sh || { echo "setup failed"; exit 1; }
bash scripts/check_includes.sh || { echo "include check failed"; exit 1; }
bash scripts/check_format.sh || { echo "format check failed"; exit 1; }
JOBS=$(nproc)

# A virtual display for the tests that open a real window.
XVFB_DISPLAY=:97
# -noreset: a server that resets whenever its last client leaves refuses clients that
# arrive during the reset, and SDL then falls back to a driver that draws nowhere.
Xvfb $XVFB_DISPLAY -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
export DISPLAY=$XVFB_DISPLAY
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1

status=0
summary=""
run_ctest() {  # name dir [ctest args...]
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  summary+="$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)"$'\n'
  [ "$rc" -eq 0 ] || status=1
}

echo "== build (RelWithDebInfo)"
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
run_ctest "normal" build

echo "== lint (clang-tidy over src/)"
start=$(date +%s)
if bash scripts/lint.sh build; then
  summary+="lint: clean in $(( $(date +%s) - start )) s"$'\n'
else
  summary+="lint: FINDINGS"$'\n'
  status=1
fi

echo "== Windows build under wine"
start=$(date +%s)
if bash scripts/test-windows.sh build build-win; then
  summary+="windows (wine): passed in $(( $(date +%s) - start )) s"$'\n'
else
  summary+="windows (wine): FAILED"$'\n'
  status=1
fi

echo "== lint (clang-tidy over the Windows sources, with the cross build's compile commands)"
start=$(date +%s)
if [ -f build-win/compile_commands.json ] && bash scripts/lint.sh build-win; then
  summary+="lint (Windows sources): clean in $(( $(date +%s) - start )) s"$'\n'
else
  summary+="lint (Windows sources): FINDINGS"$'\n'
  status=1
fi

echo "== build (ASan + UBSan)"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DKORVALIN_ASAN=ON -DKORVALIN_BENCH=OFF || exit 1
run_ctest "asan+ubsan" build-asan

echo "== build (TSan, threaded tests)"
bash scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DKORVALIN_TSAN=ON -DKORVALIN_BENCH=OFF || exit 1
run_ctest "tsan" build-tsan

echo "== build (fuzz targets, clang)"
CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_FUZZ=ON -DKORVALIN_BENCH=OFF || exit 1
run_ctest "fuzz" build-fuzz

echo
echo "== ctest summary"
printf '%s' "$summary"
exit $status

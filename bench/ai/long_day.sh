#!/usr/bin/env bash
# The compressed day of the test command (tests/ai/compressed_day_test.cpp), run
# long: the same faults, full disk, kill -9 and restarts, each run SCALE times
# longer (default 40: about twenty minutes and a few thousand articles), with the
# writes on a slow disk (KV_DAY_SLOW_DISK_MS, default 150 ms). Prints the articles,
# the faults met, what was lost at a kill, the slowest writing step and the
# resident size after the warm-up and at the end of the last run.
#
#   bash bench/ai/long_day.sh [build dir] [scale]
set -euo pipefail
BUILD=${1:-build}
export KV_DAY_SCALE=${2:-40}
export KV_DAY_SLOW_DISK_MS=${KV_DAY_SLOW_DISK_MS:-150}
exec "$BUILD/tests/ai/ai_day_tests" --gtest_filter=CompressedDay.FaultsKillsAndAFullDiskLoseNothing

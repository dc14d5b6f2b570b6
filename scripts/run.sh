#!/usr/bin/env bash
# Sets up, builds and starts Korvalin in ./workdir (its working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_TESTS=OFF -DKORVALIN_BENCH=OFF
mkdir -p workdir
cd workdir
exec ../build/src/app/korvalin

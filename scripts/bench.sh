#!/usr/bin/env bash
# Builds the release configuration (the one the tests build) and runs every benchmark; the
# start-up benchmark and the switch's whole-process cases need an X server and run under
# xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's packages, and the tools some benchmarks compare against or measure with (a
# benchmark whose tool is missing skips, saying so).
source scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}" zip unzip rsync time zenity xvfb

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*_bench; do
  echo "== $b"
  case $(basename "$b") in
  startup_bench)
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$b" "$@"
    ;;
  switch_bench)
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$b" --benchmark_min_time=0.2 "$@"
    ;;
  *)
    "$b" --benchmark_min_time=0.2 "$@"
    ;;
  esac
done

#!/usr/bin/env bash
# Builds the release configuration (the one the tests build) and runs every benchmark; the
# start-up benchmark and the switch's whole-process cases need an X server and run under
# xvfb-run. The switch as a player runs it comes first: switch_bench's whole-process cases
# (the program against rsync, rsync + sync -f and unzip, each a whole process), then the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's packages, and the tools some benchmarks compare against or measure with (a
# benchmark whose tool is missing skips, saying so).
source scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}" zip unzip rsync time zenity xvfb

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

on_x_server() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$@"
}

echo "== build/release/bench/switch_bench (whole processes)"
on_x_server build/release/bench/switch_bench --benchmark_filter=Process "$@"
for b in build/release/bench/*_bench; do
  echo "== $b"
  case $(basename "$b") in
  startup_bench)
    on_x_server "$b" "$@"
    ;;
  switch_bench)
    on_x_server "$b" --benchmark_filter=-Process --benchmark_min_time=0.2 "$@"
    ;;
  *)
    "$b" --benchmark_min_time=0.2 "$@"
    ;;
  esac
done

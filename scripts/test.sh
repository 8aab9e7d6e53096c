#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (only the missing packages), builds the
# release and the sanitizer configurations and runs every test in both; the
# tree is also built with clang, the fuzz targets' compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/packages.sh
install_missing "${BUILD_PACKAGES[@]}"

JOBS=$(nproc)
build() { # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

build build/release -DCMAKE_BUILD_TYPE=Release -DDUNMERE_WERROR=ON
build build/asan -DCMAKE_BUILD_TYPE=Debug -DDUNMERE_SANITIZE=ON -DDUNMERE_WERROR=ON
# The fuzz targets' compiler: the whole tree must build with it too (its tests run in the two
# builds above).
CC=clang CXX=clang++ build build/clang -DCMAKE_BUILD_TYPE=Release -DDUNMERE_WERROR=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
for dir in build/release build/asan; do
  echo "== tests: $dir"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 300 || status=1
done
# The last lines are what a reader of a long log sees first: name what failed there.
for dir in build/release build/asan; do
  failed="$dir/Testing/Temporary/LastTestsFailed.log"
  if [[ -s $failed ]]; then
    echo "== failed in $dir:"
    cat "$failed"
  fi
done
exit $status

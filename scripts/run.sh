#!/usr/bin/env bash
# Builds the program (release configuration), prepares a demo game folder holding one demo
# release, and starts the program on it. A second run with nothing to rebuild goes straight to
# the program: CMake is configured only when there is no build yet, and the packages are
# checked (and the missing ones installed) only then or when a build step fails.
#
#   bash scripts/run.sh [release]        the release put into a new demo folder (default 1.15)
#   JOBS=4 bash scripts/run.sh           at most 4 build steps at once (default: every core)
#   xvfb-run -a bash scripts/run.sh      without a display, in a virtual X server
#
# The first run builds the program, which takes some minutes.
# The demo folder is ${XDG_DATA_HOME:-~/.local/share}/kovrane/demo-game. A folder there that
# this script did not make is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

RELEASE=${1:-1.15}
BUILD=build/release
DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
GAME=$DATA_HOME/kovrane/demo-game
MARK=.kovrane-demo # marks a folder this script made

source scripts/packages.sh

# Said before anything is built: without a display the program could not show its window.
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run the program under a virtual X server instead:" >&2
  echo "    xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

JOBS=${JOBS:-$(nproc)}
configure() { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; }
# The build files regenerate themselves when a CMakeLists.txt changed.
build() { cmake --build "$BUILD" -j "$JOBS" --target kovrane kovrane-pack; }

if [[ ! -f $BUILD/build.ninja ]]; then
  echo "First run: building the program in $BUILD, which takes some minutes" \
    "($JOBS build steps at once; JOBS=<n> sets how many)." >&2
  install_missing "${BUILD_PACKAGES[@]}"
  configure
  build
elif ! build; then
  echo "The build failed; checking the packages and configuring again." >&2
  install_missing "${BUILD_PACKAGES[@]}"
  configure
  build
fi

# The demo game folder: made once from the demo volume's release folder, then left to the
# program, which switches it between releases.
if [[ -e $GAME && ! -e $GAME/$MARK ]]; then
  echo "$GAME exists and was not made by this script; it is left alone." >&2
  echo "Move it away, or start the program on a folder of your choice:" >&2
  echo "    $BUILD/app/kovrane /p:<folder>" >&2
  exit 1
fi
if [[ ! -e $GAME ]]; then
  extracted=$(mktemp -d)
  trap 'rm -rf "$extracted"' EXIT
  "$BUILD/tools/kovrane-pack" --extract "$BUILD/app/demo.vol" "$extracted" >/dev/null
  if [[ ! -d $extracted/patch/$RELEASE ]]; then
    echo "The demo volume holds no release $RELEASE; it holds:" $(ls "$extracted/patch") >&2
    exit 1
  fi
  mkdir -p "$(dirname "$GAME")"
  # Filled beside it and renamed, so that a broken run leaves no half-made demo folder.
  partial=$(mktemp -d "$GAME.XXXXXX")
  cp -r "$extracted/patch/$RELEASE/." "$partial"
  touch "$partial/$MARK"
  chmod 755 "$partial"
  mv "$partial" "$GAME"
  rm -rf "$extracted"
  trap - EXIT
  echo "Demo game folder with release $RELEASE: $GAME"
fi

exec "$BUILD/app/kovrane" "/p:$GAME"

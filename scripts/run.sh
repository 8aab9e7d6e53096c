#!/usr/bin/env bash
# Builds the program (release configuration), prepares a demo game folder holding one demo
# release, and starts the program on it. A second run with nothing to rebuild goes straight to
# the program: CMake is configured only when there is no build yet, and the packages are
# checked (and the missing ones installed) only then or when a build step fails.
#
#   bash scripts/run.sh [release]   a new demo folder gets that release (default 1.15); an
#                                   existing one is switched to it
#   JOBS=4 bash scripts/run.sh      at most 4 build steps at once (default: every core)
#
# The first run builds the program, which takes some minutes. Without a display (neither
# DISPLAY nor WAYLAND_DISPLAY, as over SSH) the window cannot be shown: the script then does
# the program's main job where it can be seen, switching the demo folder from the program's
# command line under a virtual X server of its own (xvfb-run, installed when missing), and says
# which release the folder held before and after.
# The demo folder is ${XDG_DATA_HOME:-~/.local/share}/kovrane/demo-game. A folder there that
# this script did not make is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

ASKED=${1:-}
RELEASE=${ASKED:-1.15}
BUILD=build/release
DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
GAME=$DATA_HOME/kovrane/demo-game
MARK=.kovrane-demo # marks a folder this script made
# How long a switch without a display may take: a box that nobody can see would hold it.
SWITCH_SECONDS=300

source scripts/packages.sh

HEADLESS=
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  HEADLESS=yes
  echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot" \
    "be shown. The script builds the program, makes the demo folder and switches it from the" \
    "program's command line, under a virtual X server that it starts itself." >&2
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

# The demo volume's releases, extracted once for making the folder and telling what it holds.
EXTRACTED=$(mktemp -d)
trap 'rm -rf "$EXTRACTED"' EXIT
"$BUILD/tools/kovrane-pack" --extract "$BUILD/app/demo.vol" "$EXTRACTED" >/dev/null
is_demo_release() { [[ -n $1 && -d $EXTRACTED/patch/$1 ]]; }
# held_release: the demo release whose game program the demo folder holds, or "no release of
# the demo volume".
held_release() {
  local release
  for release in "$EXTRACTED"/patch/*/; do
    cmp -s "$release/starcraft.exe" "$GAME/starcraft.exe" 2>/dev/null &&
      { basename "$release"; return; }
  done
  echo "no release of the demo volume"
}

if ! is_demo_release "$RELEASE"; then
  echo "The demo volume holds no release $RELEASE; it holds:" $(ls "$EXTRACTED/patch") >&2
  exit 1
fi

# The demo game folder: made once from the demo volume's release folder, then left to the
# program, which switches it between releases.
if [[ -e $GAME && ! -e $GAME/$MARK ]]; then
  echo "$GAME exists and was not made by this script; it is left alone." >&2
  echo "Move it away, or start the program on a folder of your choice:" >&2
  echo "    $BUILD/app/kovrane /p:<folder>" >&2
  exit 1
fi
MADE=
if [[ ! -e $GAME ]]; then
  mkdir -p "$(dirname "$GAME")"
  # Filled beside it and renamed, so that a broken run leaves no half-made demo folder.
  partial=$(mktemp -d "$GAME.XXXXXX")
  cp -r "$EXTRACTED/patch/$RELEASE/." "$partial"
  touch "$partial/$MARK"
  chmod 755 "$partial"
  mv "$partial" "$GAME"
  MADE=yes
  echo "Demo game folder with release $RELEASE: $GAME"
fi
BEFORE=$(held_release)

if [[ -z $HEADLESS ]]; then
  # A release asked for that the folder does not hold: the program switches it, then shows it.
  if [[ -z $MADE && -n $ASKED && $BEFORE != "$ASKED" ]]; then
    echo "The demo folder holds $BEFORE; the program switches it to $ASKED: $GAME"
    exec "$BUILD/app/kovrane" "/p:$GAME" "/v:$ASKED" /s
  fi
  echo "The demo folder holds $BEFORE: $GAME"
  exec "$BUILD/app/kovrane" "/p:$GAME"
fi

# Without a display: the release asked for, else another one than the folder holds.
TARGET=$ASKED
if [[ -n $MADE || -z $TARGET ]]; then
  TARGET=1.16.1
  [[ $BEFORE == 1.16.1 ]] && TARGET=1.15
fi
command -v xvfb-run >/dev/null || install_missing xvfb xauth
echo "The demo folder holds $BEFORE; switching it to $TARGET under a virtual X server:"
echo "    xvfb-run -a $BUILD/app/kovrane /p:$GAME /v:$TARGET /s /x"
status=0
timeout "$SWITCH_SECONDS" xvfb-run -a "$BUILD/app/kovrane" "/p:$GAME" "/v:$TARGET" /s /x ||
  status=$?
if ((status == 124)); then
  echo "The switch did not end within $SWITCH_SECONDS s: it is showing a box that only a" \
    "display shows. Run it on a desktop to see it." >&2
elif ((status != 0)); then
  echo "The switch ended with status $status." >&2
fi
echo "Before: $BEFORE. After: $(held_release)."
echo "On a desktop (X11, or Wayland through Xwayland), this opens the window on the folder:"
echo "    $BUILD/app/kovrane /p:$GAME"
exit "$status"

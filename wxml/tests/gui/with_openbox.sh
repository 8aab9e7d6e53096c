#!/usr/bin/env bash
# with_openbox.sh <command...>: runs the command beside a window manager (openbox) in the X
# server of the caller (xvfb-run), for the GUI cases whose windows a window manager changes:
# it maps them later, frames them and takes part in their sizes. Exit code: the command's, 1
# when openbox does not come up.
set -u

openbox --sm-disable >/dev/null 2>&1 &
WM=$!
trap 'kill "$WM" 2>/dev/null; wait "$WM" 2>/dev/null' EXIT
for ((i = 0; i < 200; i++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
  echo "openbox did not start"
  exit 1
}
"$@"

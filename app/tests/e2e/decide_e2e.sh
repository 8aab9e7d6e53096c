#!/usr/bin/env bash
# Whether a switch of the real program is needed is read from the game folder once its lock is
# held, never from what a window or a start saw before:
# - a window showing 1.16.1, whose folder another home switches to 1.09, writes 1.16.1 again
#   when a switch to it is handed over;
# - a second start of one home, carrying a switch while the first runs a switch of the command
#   line without a window (/s /x), waits for it and then carries its own switch out;
# - a game program that is a named pipe is no release: detection does not wait on it, and the
#   switch refuses it untouched, since it is no file that a release could replace;
# - a folder the user may write and enter but not list (as user nobody) is refused before
#   anything is touched;
# - a game of another user (root's, seen by user nobody, whose switch may not read what it
#   runs but its command line) is found, and the switch stops untouched with the "Error" box.
#
# decide_e2e.sh <kovrane> <demo tree> <kovrane-pack> [rounds]
set -u

KOVRANE=$1
DEMO_TREE=$2
PACKER=$3
ROUNDS=${4:-3}
WAIT_SECONDS=120

source "$(dirname "$0")/e2e_lib.sh"

make_large_program "$KOVRANE" "$DEMO_TREE" "$PACKER" 1.09=4 || exit 1

# new_game <release>: GAME := a fresh game folder of the case holding that release.
new_game() {
  GAME=$WORK/$CASE/game
  rm -rf "$GAME"
  mkdir -p "$GAME"
  cp -r "$TREE/patch/$1/." "$GAME"
}

# --- a window's switch after another home switched its folder ----------------------------------
for ((round = 1; round <= ROUNDS; round++)); do
  new_user "window$round"
  window_home=$HOME_DIR
  new_game 1.16.1
  start "$PROGRAM" "/p:$GAME"
  window=$PID
  [[ -n $(wait_window Kovrane) ]] || fail "no main window; output: $(cat "$WORK/$CASE.out")"

  new_user "other$round" # another home: its own single-instance lock
  start "$PROGRAM" "/p:$GAME" /v:1.09 /s /q /x
  finish "$PID"
  ((GOT == 0)) || fail "the other home's switch ended with $GOT"
  [[ $(reads_as) == 1.09 ]] || fail "the other home's switch left $(reads_as)"

  # A second start of the window's home, without /p: (which would have the folder detected).
  CASE=window$round-again HOME_DIR=$window_home
  start "$PROGRAM" /v:1.16.1 /s /q
  finish "$PID"
  wait_for eval '[[ $(reads_as) == 1.16.1 ]]' ||
    fail "the handed switch to 1.16.1, which the window showed, left the folder $(reads_as)"
  holds_release "$GAME" "$TREE/patch/1.16.1" || fail "1.16.1 is not in the folder whole"
  kill "$window" 2>/dev/null
  finish "$window"
done

# --- a second start of one home while the first switches without a window ----------------------
# A first switch that ends before it is caught writing is tried again.
met=0
for ((try = 1; try <= 3 * ROUNDS && met < ROUNDS; try++)); do
  new_user "handed$try"
  new_game 1.16.1
  start "$PROGRAM" "/p:$GAME" /v:1.09 /s /q /x
  first=$PID
  until writing || has_ended "$first"; do sleep 0.01; done
  kill -STOP "$first" 2>/dev/null
  # On a loaded machine the stop may come only once the switch is over.
  if has_ended "$first" || ! writing; then
    signal_ours "$first" CONT
    finish "$first"
    continue
  fi
  met=$((met + 1))
  CASE=handed$try-second
  start "$PROGRAM" "/p:$GAME" /v:1.16.1 /s /q /x
  second=$PID
  # Before, it ended within about half a second, with 255 and its switch lost; it waits now.
  for ((i = 0; i < 30; i++)); do
    has_ended "$second" && break
    sleep 0.1
  done
  has_ended "$second" &&
    fail "the second start ended while the first still switched; output: $(cat "$WORK/$CASE.out")"
  kill -CONT "$first"
  finish "$first"
  ((GOT == 0)) || fail "the first switch ended with $GOT"
  finish "$second"
  ((GOT == 0)) || fail "the second start ended with $GOT; output: $(cat "$WORK/$CASE.out")"
  [[ $(reads_as) == 1.16.1 ]] || fail "the second start's switch to 1.16.1 left $(reads_as)"
  holds_release "$GAME" "$TREE/patch/1.16.1" || fail "1.16.1 is not in the folder whole"
done
((met == ROUNDS)) || fail "only $met of $ROUNDS first switches were caught writing"

# --- a game program that is a named pipe ------------------------------------------------------
new_user fifo
new_game 1.15
rm "$GAME/starcraft.exe"
mkfifo "$GAME/starcraft.exe"
before=$(tree_state "$GAME")
start "$PROGRAM" "/p:$GAME" /v:1.16.1 /s /q /x
answer_box "Cannot Write the Folder" Return ||
  fail "no box \"Cannot Write the Folder\" over the pipe; output: $(cat "$WORK/$CASE.out")"
finish "$PID"
[[ $GOT != 0 && $GOT != 124 ]] || fail "the switch over a named pipe ended with $GOT (124: it hung)"
[[ -p $GAME/starcraft.exe ]] || fail "the pipe is gone"
[[ $(tree_state "$GAME") == "$before" ]] || fail "the folder with the pipe changed"

# --- as an unprivileged user -----------------------------------------------------------------

# refused_as_nobody <box>: the switch of NOBODY/game to 1.16.1, run as user nobody from the
# command line, shows the box (answered with Enter), ends with a status that is not 0 and leaves
# the folder as it was.
refused_as_nobody() {
  local before
  before=$(cd "$NOBODY/game" && find . -printf '%P %i %T@ %s\n' | sort)
  env -u APPDATA HOME="$NOBODY/home" XDG_CONFIG_HOME="$NOBODY/home/.config" \
    XAUTHORITY="$NOBODY/xauth" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$NOBODY/kovrane" "/p:$NOBODY/game" /v:1.16.1 /s /q /x >"$WORK/$CASE.out" 2>&1 &
  PID=$!
  track "$PID"
  answer_box "$1" Return ||
    fail "$CASE: no box \"$1\"; shown: $(shown_windows | tr '\n' ','); output: $(cat "$WORK/$CASE.out")"
  finish "$PID"
  [[ $GOT != 0 && $GOT != 124 ]] || fail "$CASE: exit code $GOT after the refused switch"
  [[ $(cd "$NOBODY/game" && find . -printf '%P %i %T@ %s\n' | sort) == "$before" ]] ||
    fail "$CASE: the folder changed"
}

if [[ $(id -u) -eq 0 && -n ${XAUTHORITY:-} ]] && command -v setpriv >/dev/null; then
  # A folder that cannot be listed.
  CASE=unlistable
  NOBODY=$(mktemp -d /tmp/kovrane-e2e-nobody.XXXXXX)
  cp "$PROGRAM" "$NOBODY/kovrane"
  cp "$XAUTHORITY" "$NOBODY/xauth"
  mkdir -p "$NOBODY/home/.config" "$NOBODY/game"
  cp -r "$TREE/patch/1.15/." "$NOBODY/game"
  chown -R nobody: "$NOBODY"
  chmod 0300 "$NOBODY/game"
  refused_as_nobody "Cannot Write the Folder"
  chmod 0700 "$NOBODY/game"
  holds_release "$NOBODY/game" "$TREE/patch/1.15" || fail "1.15 is no longer in the folder whole"

  # Root's game in nobody's folder: its executable is not nobody's to read, its command line is.
  CASE=other-user
  rm "$NOBODY/game/staredit.exe"
  cp /bin/sleep "$NOBODY/game/staredit.exe"
  "$NOBODY/game/staredit.exe" 1000 &
  GAME_PID=$!
  track "$GAME_PID"
  refused_as_nobody "Error"
  kill -0 "$GAME_PID" 2>/dev/null || fail "root's game was ended"
  kill "$GAME_PID" 2>/dev/null
  wait "$GAME_PID" 2>/dev/null
  rm -rf "$NOBODY"
else
  echo "skipped: the cases as user nobody need root, setpriv and an X authority file"
fi

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all cases of switches decided from the folder passed"

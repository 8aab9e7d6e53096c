#!/usr/bin/env bash
# The switch of the real program, from its command line: the game folder written with the
# release, the game started through Wine, running games ended (asked or quiet), the one file
# that changes its name renamed, and a second start that raises the first instance's window or
# hands its switch over to it. Each case
# has a user and a game folder of its own; a fake "wine" first on PATH notes where and with
# what it was started, and the running games are copies of sleep named like the game.
#
# switch_e2e.sh <kovrane> <wm_close> <demo tree>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
WAIT_SECONDS=20

source "$(dirname "$0")/e2e_lib.sh"

# The fake launcher: one "cwd" line and one "arg" line per argument for every start, in the
# case's home, and a line for the toolkit's switch of OpenGL, which the program sets for its
# own start only, should the game get it.
FAKE_BIN=$WORK/bin
mkdir -p "$FAKE_BIN"
cat >"$FAKE_BIN/wine" <<'EOF'
#!/bin/sh
{
  printf 'cwd %s\n' "$PWD"
  for arg; do printf 'arg %s\n' "$arg"; done
  [ -z "${GDK_GL+set}" ] || printf 'env GDK_GL=%s\n' "$GDK_GL"
} >>"$HOME/wine-calls"
EOF
chmod +x "$FAKE_BIN/wine"

# The demo games are Windows programs when the build had the cross compiler; placeholder bytes
# cannot be started, so the cases then switch without starting.
if [[ $(head -c 2 "$DEMO_TREE/patch/1.16.1/starcraft.exe") == MZ ]]; then
  RUN=/snr
else
  RUN=/s
  echo "SKIP: the demo games are placeholders, so the game's start is not checked"
fi

# --- helpers ---------------------------------------------------------------------------------

# new_game <release>: GAME := a game folder of the case holding that release of the demo tree.
new_game() {
  GAME=$WORK/$CASE/game
  mkdir -p "$GAME"
  cp -r "$DEMO_TREE/patch/$1/." "$GAME"
  mark_game
}

# mark_game: BEFORE := what the game folder holds now, the files the case put there.
mark_game() {
  BEFORE=$(folder_listing "$GAME")
}

# run <argument...>: the program as the case's user with the fake launcher; GOT := exit code.
run() {
  start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "$@"
  finish "$PID"
}

# fake_game <folder> <name>: a copy of sleep named so, started from the folder; GAME_PID.
fake_game() {
  cp --remove-destination /bin/sleep "$1/$2"
  [[ $1 == "$GAME" ]] && mark_game
  (cd "$1" && exec "./$2" 600) &
  GAME_PID=$!
  track "$GAME_PID"
  local i
  for ((i = 0; i < 50; i++)); do
    [[ $(readlink "/proc/$GAME_PID/exe") == "$1/$2" ]] && return
    sleep 0.1
  done
  fail "the fake game $1/$2 did not start"
}

# expect_killed <pid> <what>: the process ended by SIGKILL (the switch cannot impose -1).
expect_killed() {
  local i code
  for ((i = 0; i < 50; i++)); do
    has_ended "$1" && break
    sleep 0.1
  done
  if ! has_ended "$1"; then
    fail "$2 is still running"
    return
  fi
  wait "$1" 2>/dev/null
  code=$?
  ((code == 128 + 9)) || fail "$2 ended with $code, not by SIGKILL"
}

# no_zombie_child <pid>: no child of the process has ended without being reaped.
no_zombie_child() { ! ps --ppid "$1" -o stat= | grep -q '^Z'; }

expect_code() { [[ $GOT == "$1" ]] || fail "exit code $GOT, expected $1; output: $(cat "$WORK/$CASE.out")"; }

# expect_release <release>: the game folder holds exactly the files of that release and those
# the case put there (as mark_game saw them) that the release does not replace: nothing more,
# no temporary file, no second spelling of a name.
expect_release() {
  local differs
  differs=$(listing_within "$(folder_listing "$GAME")" "$(replaced_listing "$BEFORE" \
    "$DEMO_TREE/patch/$1")") || fail "the game folder is not release $1 and the case's files: $differs"
}

# expect_started: the launcher started the folder's game once, from the game folder.
expect_started() {
  [[ "$RUN" == /snr ]] || return
  local want
  want=$(printf 'cwd %s\narg %s\n' "$GAME" "$GAME/starcraft.exe")
  [[ $(cat "$HOME_DIR/wine-calls" 2>/dev/null) == "$want" ]] ||
    fail "the game was not started once through wine from its folder: $(cat "$HOME_DIR/wine-calls" 2>&1)"
}

expect_not_started() {
  [[ -e $HOME_DIR/wine-calls ]] && fail "the game was started: $(cat "$HOME_DIR/wine-calls")"
}

expect_no_window() {
  local left
  left=$(shown_windows)
  [[ -z $left ]] || fail "windows left: $left"
}

# --- the cases -------------------------------------------------------------------------------

# The main road, as the shortcuts start it: switched, started, ended, nothing left on screen.
new_user mainroad
new_game 1.09
run "/p:$GAME" /v:1.16.1 "$RUN" /q /x
expect_code 0
expect_release 1.16.1
expect_started
expect_no_window
expect_settings RecentPath "$GAME"

# A second switch to the release the folder holds writes nothing.
new_user again
new_game 1.09
run "/p:$GAME" /v:1.15.3 /s /x
expect_code 0
expect_release 1.15.3
before=$(tree_state "$GAME")
run "/p:$GAME" /v:1.15.3 /s /x
expect_code 0
[[ $(tree_state "$GAME") == "$before" ]] || fail "the second switch wrote into the folder"
expect_not_started

# Switches together: with /s, /snr is not acted on (switched, not started); /q and /x alone
# neither switch nor end the program, which shows its window.
new_user both
new_game 1.09
run "/p:$GAME" /v:1.16.1 /s /snr /q /x
expect_code 0
expect_release 1.16.1
[[ -e $HOME_DIR/wine-calls ]] && fail "/snr was acted on beside /s"

new_user alone
new_game 1.09
before=$(tree_state "$GAME")
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.16.1 /q /x
main=$(wait_window Kovrane)
if [[ -z $main ]]; then
  fail "no main window; output: $(cat "$WORK/$CASE.out")"
else
  "$WM_CLOSE" "$main"
fi
finish "$PID"
expect_code 0
[[ $(tree_state "$GAME") == "$before" ]] || fail "/q /x alone wrote into the folder"
expect_not_started

# Quiet: the folder's game and map editor end without a question; a game of another folder
# runs on.
new_user quiet
new_game 1.09
OTHER=$WORK/$CASE/other
mkdir -p "$OTHER"
fake_game "$OTHER" starcraft.exe
other_game=$GAME_PID
fake_game "$GAME" starcraft.exe
game=$GAME_PID
fake_game "$GAME" staredit.exe
editor=$GAME_PID
run "/p:$GAME" /v:1.16.1 "$RUN" /q /x
expect_code 0
expect_killed "$game" "the game"
expect_killed "$editor" "the map editor"
has_ended "$other_game" && fail "the game of another folder was ended"
kill "$other_game"
expect_release 1.16.1
expect_started

# Asked: each running program is one question; "Yes" to both ends them and switches.
new_user askyes
new_game 1.09
fake_game "$GAME" starcraft.exe
game=$GAME_PID
fake_game "$GAME" staredit.exe
editor=$GAME_PID
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.16.1 "$RUN" /x
answer_box "Game is Running" alt+y || fail "no first question, or it took no answer"
answer_box "Game is Running" alt+y || fail "no second question, or it took no answer"
finish "$PID"
expect_code 0
expect_killed "$game" "the game"
expect_killed "$editor" "the map editor"
expect_release 1.16.1
expect_started

# Asked, "No": the game runs on and the folder is as it was.
new_user askno
new_game 1.09
fake_game "$GAME" starcraft.exe
game=$GAME_PID
before=$(tree_state "$GAME")
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.16.1 "$RUN" /x
answer_box "Game is Running" alt+n || fail "no question, or it took no answer"
finish "$PID"
expect_code 255
has_ended "$game" && fail "the game was ended after \"No\""
kill "$game"
[[ $(tree_state "$GAME") == "$before" ]] || fail "the folder changed after \"No\""
expect_not_started
expect_no_window

# A switch that ends the program builds no window: while it asks, no icon of it docks in a tray
# host, where the main window would have put one.
new_user windowless
new_game 1.09
trayer --edge bottom --align left --widthtype pixel --width 64 --heighttype pixel --height 32 \
  >"$WORK/$CASE.trayer" 2>&1 &
TRAYER=$!
track "$TRAYER"
panel=
for ((i = 0; i < 50; i++)); do
  panel=$(xwininfo -root -tree | awk '$2 == "\"panel\":" { print $1; exit }')
  [[ -n $panel ]] && break
  sleep 0.1
done
[[ -n $panel ]] || fail "the tray host did not start: $(cat "$WORK/$CASE.trayer")"
fake_game "$GAME" starcraft.exe
game=$GAME_PID
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.16.1 "$RUN" /x
box=$(wait_window "Game is Running")
[[ -n $box ]] || fail "no question; output: $(cat "$WORK/$CASE.out")"
[[ -n $panel ]] && xwininfo -id "$panel" -tree 2>/dev/null | grep -qF "\"$(basename "$KOVRANE")\"" &&
  fail "the switch put an icon into the tray"
answer_box "Game is Running" alt+y || fail "the question took no answer"
finish "$PID"
expect_code 0
expect_killed "$game" "the game"
expect_release 1.16.1
expect_started
kill "$TRAYER" 2>/dev/null
wait "$TRAYER" 2>/dev/null

# A release the volume lacks: its box, no main window, nothing written or started.
new_user badversion
new_game 1.09
before=$(tree_state "$GAME")
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:9.99 "$RUN" /q /x
box=$(wait_window "Invalid Version")
if [[ -z $box ]]; then
  fail "no box \"Invalid Version\"; output: $(cat "$WORK/$CASE.out")"
else
  is_shown Kovrane && fail "the main window was shown beside the box"
  "$WM_CLOSE" "$box"
fi
finish "$PID"
expect_code 255
[[ $(tree_state "$GAME") == "$before" ]] || fail "the folder changed"
expect_not_started

# The one file of two names: the demo's releases carry it under their own name, so the file
# of the other name is there too and is never renamed over it: each switch leaves the
# release's file under its name and the other one as it was (same inode, same bytes). 1.15
# has no third number and keeps the old name; 1.15.3 takes the new one.
new_user rename
new_game 1.16.1
printf "the player's own data" >"$GAME/BroodWar.mpq"
while read -r release kept written; do
  mark_game
  inode=$(stat -c %i "$GAME/$kept")
  bytes=$(md5sum <"$GAME/$kept")
  run "/p:$GAME" "/v:$release" /s /x
  expect_code 0
  expect_release "$release"
  [[ $(stat -c %i "$GAME/$kept" 2>/dev/null) == "$inode" &&
    $(md5sum <"$GAME/$kept") == "$bytes" ]] ||
    fail "$kept was replaced by the switch to $release, which writes $written"
done <<'EOF'
1.15   BroodWar.mpq Install.exe
1.15.3 Install.exe  BroodWar.mpq
1.14   BroodWar.mpq Install.exe
1.16.0 Install.exe  BroodWar.mpq
EOF

# A second start while one runs. Without a switch it only raises the first one's window and
# ends, writing nothing; with one it hands the switch over and waits: the first instance
# switches the folder the second start named, starts the game there and, with /x, ends as
# that command line says, and the second start ends with that switch's status. The second
# start itself writes and starts nothing.
new_user second
new_game 1.09
OTHER=$WORK/$CASE/other
cp -r "$DEMO_TREE/patch/1.09" "$OTHER"
if [[ "$RUN" == /snr ]]; then
  # Switched and started. This X server has no tray host, so the window is not hidden where
  # nothing could bring it back: it is minimised, in the task bar.
  start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.15 /snr /q
  FIRST=$PID
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    [[ -e $HOME_DIR/wine-calls ]] && break
    sleep 0.1
  done
  wait_for is_minimised Kovrane || fail "the first instance's window is not minimised after /snr"
  # The game (the fake launcher, which ends at once) is reaped as it ends: no zombie is left.
  wait_for no_zombie_child "$FIRST" ||
    fail "the ended game stays a zombie: $(ps --ppid "$FIRST" -o pid=,stat=,comm=)"
else
  start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME" /v:1.15 /s /q
  FIRST=$PID
  wait_shown Kovrane || fail "the first instance showed no window"
fi
expect_release 1.15
# The toolkit's look for OpenGL, which the program never draws with, is left out of its start.
grep -E '/libGL|/libEGL|_dri\.so' "/proc/$FIRST/maps" && fail "the program loaded OpenGL"
before=$(tree_state "$GAME")
other_before=$(tree_state "$OTHER")
calls_before=$(cat "$HOME_DIR/wine-calls" 2>/dev/null)
cfg_before=$(md5sum <"$CFG" 2>/dev/null)
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" /q /x
finish "$PID"
expect_code 255
[[ -n $(wait_window Kovrane) ]] || fail "a second start did not bring the window up"
[[ $(tree_state "$GAME") == "$before" && $(tree_state "$OTHER") == "$other_before" ]] ||
  fail "a second start without a switch switched a folder"
[[ $(cat "$HOME_DIR/wine-calls" 2>/dev/null) == "$calls_before" ]] ||
  fail "a second start without a switch started the game"
[[ $(md5sum <"$CFG" 2>/dev/null) == "$cfg_before" ]] || fail "a second start wrote settings"
# As a release shortcut starts it, from another folder.
start env -u WINE PATH="$FAKE_BIN:$PATH" sh -c 'cd / && exec "$0" "$@"' "$KOVRANE" \
  "/p:${OTHER#/}" /v:1.16.1 "$RUN" /q /x
finish "$PID"
expect_code 0
PID=$FIRST
finish "$PID"
expect_code 0
[[ $(tree_state "$GAME") == "$before" ]] || fail "the first instance's folder was written"
holds_release "$OTHER" "$DEMO_TREE/patch/1.16.1" ||
  fail "the handed switch did not write the folder: $(tree_digest "$OTHER")"
if [[ "$RUN" == /snr ]]; then
  want=$(printf '%s\ncwd %s\narg %s\n' "$calls_before" "$OTHER" "$OTHER/starcraft.exe")
  [[ $(cat "$HOME_DIR/wine-calls") == "$want" ]] ||
    fail "the handed switch did not start the game once: $(cat "$HOME_DIR/wine-calls")"
fi
expect_settings RecentPath "$OTHER"

# A handed switch asks what the program's own command line would ask: without /q, whether to
# end the game running in the folder (the first instance's folder, as no /p: is given).
new_user handask
new_game 1.09
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" "/p:$GAME"
FIRST=$PID
wait_shown Kovrane || fail "the first instance showed no window"
fake_game "$GAME" starcraft.exe
game=$GAME_PID
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" /v:1.16.1 /s
answer_box "Game is Running" alt+y || fail "the handed switch did not ask about the running game"
finish "$PID"
expect_code 0
expect_killed "$game" "the game"
wait_for holds_release "$GAME" "$DEMO_TREE/patch/1.16.1" ||
  fail "the handed switch did not write the folder: $(tree_digest "$GAME")"
main=$(wait_window Kovrane)
if [[ -z $main ]]; then
  fail "the first instance's window is not shown after the handed /s"
else
  "$WM_CLOSE" "$main"
fi
PID=$FIRST
finish "$PID"
expect_code 0
expect_release 1.16.1

# A second start while the first instance is still starting (its language chooser is up, its
# pop-up thread not yet there): the raise is kept for the first instance, whose window comes up
# once its start is done, after /snr too.
new_user early
new_game 1.09
start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE" /lpk "/p:$GAME" /v:1.15 "$RUN" /q
FIRST=$PID
if [[ -z $(wait_window "Select Language") ]]; then
  fail "no language chooser; output: $(cat "$WORK/$CASE.out")"
else
  start env -u WINE PATH="$FAKE_BIN:$PATH" "$KOVRANE"
  finish "$PID"
  expect_code 255
  answer_box "Select Language" Return || fail "the chooser did not take its answer"
  main=$(wait_window Kovrane)
  if [[ -z $main ]]; then
    fail "the first instance's window did not come up after the early second start"
  else
    "$WM_CLOSE" "$main"
  fi
  expect_release 1.15
fi
PID=$FIRST
finish "$PID"
expect_code 0

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all switch cases passed"

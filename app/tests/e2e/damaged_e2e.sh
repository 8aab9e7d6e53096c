#!/usr/bin/env bash
# A damaged volume appended to the real program: the switch a command line asks for is refused
# before anything is touched. The program shows the fatal-error box naming the damage and ends
# with 255, and the game folder holds exactly what it held. Each case has its own user and game
# folder; a copy of the program with the sound volume switches the same folder, so the fixture
# itself is shown to work.
#
# damaged_e2e.sh <kovrane> <wm_close> <demo tree> <kovrane-pack> <e2e_volume> <screenshots>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
PACKER=$4
E2E_VOLUME=$5
SHOTS=$6
WAIT_SECONDS=20

source "$(dirname "$0")/e2e_lib.sh"

# The program without its volume, then the demo tree appended with its table stored plain,
# which e2e_volume damages.
PLAIN=$WORK/kovrane-plain
without_volume "$PLAIN"
if ! "$PACKER" --compression none --append "$PLAIN" "$DEMO_TREE" >"$WORK/pack.out" 2>&1; then
  echo "FAIL: no program with a plain volume: $(cat "$WORK/pack.out")"
  exit 1
fi

# new_game: GAME := a game folder of the case holding release 1.09; BEFORE := its listing.
new_game() {
  GAME=$WORK/$CASE/game
  mkdir -p "$GAME"
  cp -r "$DEMO_TREE/patch/1.09/." "$GAME"
  BEFORE=$(folder_listing "$GAME")
}

# The sound volume switches the folder to 1.16.1.
new_user sound
new_game
start "$PLAIN" "/p:$GAME" /v:1.16.1 /s /q /x
finish "$PID"
[[ $GOT == 0 ]] || fail "the sound switch ended with $GOT; output: $(cat "$WORK/$CASE.out")"
cmp -s "$GAME/starcraft.exe" "$DEMO_TREE/patch/1.16.1/starcraft.exe" ||
  fail "the sound volume did not switch the folder to 1.16.1"

# damaged <damage>: the switch refused whole, the folder untouched (the box's words are in
# the screenshot).
damaged() {
  local damage=$1 program id
  new_user "$damage"
  new_game
  program=$WORK/kovrane-$damage
  if ! "$E2E_VOLUME" "$PLAIN" "$damage" "$program"; then
    fail "no damaged program could be made"
    return
  fi
  chmod +x "$program"
  start "$program" "/p:$GAME" /v:1.16.1 /s /q /x
  id=$(wait_window "Fatal Error")
  if [[ -z $id ]]; then
    fail "no fatal-error box; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
  else
    mkdir -p "$SHOTS"
    import -window root "$SHOTS/damaged-$damage.png" 2>/dev/null || echo "no screenshot $damage"
    "$WM_CLOSE" "$id"
  fi
  finish "$PID"
  [[ $GOT == 255 ]] || fail "exit code $GOT, expected 255"
  [[ $(folder_listing "$GAME") == "$BEFORE" ]] ||
    fail "the game folder changed: $(diff <(echo "$BEFORE") <(folder_listing "$GAME"))"
}

for damage in type path size case; do damaged "$damage"; done

((FAILURES == 0)) || exit 1
echo "all damaged-volume cases passed"

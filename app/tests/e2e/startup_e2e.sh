#!/usr/bin/env bash
# Start-up and shut-down of the real program, as a user meets them: run under an X server
# without a window manager (xvfb-run), each case in a home folder of its own. Windows and boxes
# are found by their titles (xdotool) and closed the way a window manager's close button closes
# them (wm_close). Exit codes: 0 after a normal close, 255 (-1) when the start ends early.
#
# startup_e2e.sh <kovrane> <wm_close> <demo tree>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
WAIT_SECONDS=20

source "$(dirname "$0")/e2e_lib.sh"

# --- the cases -------------------------------------------------------------------------------

# run_case <name> <settings: none|damaged|blocked> <window to close> <exit code> <argument...>:
# starts the program, waits for the window or box of that title ("-": none), closes it and
# checks the exit code.
run_case() {
  local name=$1 settings=$2 title=$3 code=$4
  shift 4
  new_user "$name"
  case $settings in
  damaged) printf 'not a settings record' >"$CFG" ;;
  blocked) rm -rf "$HOME_DIR/.config" && printf 'a file, not a folder' >"$HOME_DIR/.config" ;;
  esac
  start "$PROGRAM" "$@"
  local id
  if [[ $title == - ]]; then # nothing to close: the program ends by itself
    finish "$PID"
    [[ $GOT == "$code" ]] || fail "exit code $GOT, expected $code"
    return
  fi
  id=$(wait_window "$title")
  if [[ -z $id ]]; then
    fail "no window \"$title\" appeared; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
  else
    [[ $title != Kovrane && -n $(visible_window Kovrane) ]] &&
      fail "the main window was shown beside \"$title\""
    "$WM_CLOSE" "$id"
  fi
  finish "$PID"
  [[ $GOT == "$code" ]] || fail "exit code $GOT, expected $code"
}

PROGRAM=$KOVRANE
SELF=$(readlink -f "$KOVRANE")

# A normal start shows the main window; its close saves the size and the program's path.
run_case normal none Kovrane 0
expect_settings StartPath "$SELF" Position 710,520 LangPack

# The game folder of the command line is remembered before the window looks for the game.
run_case gamepath none Kovrane 0 "/p:$WORK/no-game-here"
expect_settings RecentPath "$WORK/no-game-here"

# A release the volume does not hold: the box, no main window, the start ends.
run_case badversion none "Invalid Version" 255 /v:9.99
expect_settings StartPath
setting_has Position && fail "Position was written without a close"

# A switch without a release to switch to says so and ends.
run_case noselection none "Select Version" 255 /s

# The shortcuts' command line: switch the game folder to the release and end, no window.
GAME_DIR=$WORK/game
mkdir -p "$GAME_DIR"
cp -r "$DEMO_TREE/patch/1.09/." "$GAME_DIR"
run_case switchandend none - 255 "/p:$GAME_DIR" /v:1.15 /s /x
cmp -s "$GAME_DIR/starcraft.exe" "$DEMO_TREE/patch/1.15/starcraft.exe" ||
  fail "the game folder does not hold release 1.15"
expect_settings RecentPath "$GAME_DIR"

# A damaged settings file is kept aside and the program starts with fresh settings.
run_case damaged damaged Kovrane 0
[[ $(cat "$CFG.damaged" 2>/dev/null) == 'not a settings record' ]] ||
  fail "the damaged file was not kept as kovrane.cfg.damaged"
expect_settings StartPath Position

# A settings folder that cannot be made: the fatal-error box, no crash.
run_case blocked blocked "Fatal Error" 255

# A program without its volume: the fatal-error box (no pack yet, so its key is the caption).
PROGRAM=$WORK/kovrane-without-volume
size=$(stat -c %s "$KOVRANE")
volume=$(tail -c 10 "$KOVRANE" | head -c 8 | od -An -tu8 | tr -d ' ')
head -c $((size - volume - 10)) "$KOVRANE" >"$PROGRAM"
chmod +x "$PROGRAM"
run_case notail none "Fatal Error" 255
expect_settings StartPath
PROGRAM=$KOVRANE

# A second start raises the first instance's window and ends; the settings stay untouched.
new_user second
start "$KOVRANE"
FIRST=$PID
first_window=$(wait_window Kovrane)
if [[ -z $first_window ]]; then
  fail "the first instance showed no window"
else
  # Something on top of the first window, as another program would be.
  xmessage -name cover -title cover "cover" 2>/dev/null &
  COVER=$!
  PIDS+=("$COVER")
  cover_window=$(wait_window cover)
  before=$(md5sum <"$CFG")
  start "$KOVRANE"
  finish "$PID"
  [[ $GOT == 255 ]] || fail "the second instance ended with $GOT, expected 255"
  [[ $(md5sum <"$CFG") == "$before" ]] || fail "the second instance changed the settings"
  raised=
  for ((i = 0; i < 30; i++)); do
    if [[ -n $cover_window ]] &&
      (($(stacking_rank "$first_window") < $(stacking_rank "$cover_window"))); then
      raised=yes
      break
    fi
    sleep 0.1
  done
  [[ -n $raised ]] || fail "the first instance's window was not raised"
  kill "$COVER" 2>/dev/null
  "$WM_CLOSE" "$first_window"
fi
finish "$FIRST"
[[ $GOT == 0 ]] || fail "the first instance ended with $GOT, expected 0"

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all start-up cases passed"

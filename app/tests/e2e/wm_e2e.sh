#!/usr/bin/env bash
# The main window under a window manager (openbox, run beside it by with_openbox.sh), as a player
# meets it: minimised, it comes back the first time through each of the three ways back (a
# left click on the tray icon, the tray menu's "Show Main Window", a second start) with no
# release selected, and leaving from the tray while it is hidden remembers the size it had on
# the screen; the change-folder dialog, the about box and the language choosers as the window
# manager shows them. The first cases run without a tray host, as on a desktop that has none:
# a minimise and Switch and Run leave the window minimised, in the task bar; there the release
# list is also driven by the keyboard alone (Enter, Space, Tab, arrows, Escape). Then a tray
# host (trayer) is docked in the bottom left corner for the rest of the run. WM_CASES, when
# set, names the cases to run.
#
# wm_e2e.sh <kovrane> <wm_close> <e2e_settings> <screenshot folder> <locale folder>
set -u

KOVRANE=$1
WM_CLOSE=$2
SETTINGS_TOOL=$3
SHOTS=$4
LOCALES=$5
WAIT_SECONDS=20

source "$(dirname "$0")/e2e_lib.sh"
use_locales "$LOCALES" zh_CN.UTF-8

# --- the desktop -------------------------------------------------------------------------------

SCREEN_HEIGHT=$(xwininfo -root | awk '/Height:/ { print $NF }')
ICON_X=8 ICON_Y=$((SCREEN_HEIGHT - 16))
start_tray() {
  trayer --edge bottom --align left --widthtype pixel --width 64 --heighttype pixel --height 32 \
    >"$WORK/trayer.out" 2>&1 &
  track "$!"
}

# The fake launcher: one line per start of the game, in the case's home.
FAKE_BIN=$WORK/bin
mkdir -p "$FAKE_BIN"
UP_ENV=() UP_PACK=
printf '#!/bin/sh\necho "$PWD" >>"$HOME/wine-calls"\n' >"$FAKE_BIN/wine"
chmod +x "$FAKE_BIN/wine"

# --- the helpers of these cases --------------------------------------------------------------

setting() { "$SETTINGS_TOOL" "$CFG" "$1" 2>/dev/null; }

screenshot() {
  mkdir -p "$SHOTS"
  import -window root "$SHOTS/wm-$1.png" 2>/dev/null || echo "no screenshot $1"
}

click_at() { xdotool mousemove "$1" "$2" sleep 0.2 click "$3"; }

# wm_state <id>: the window's _NET_WM_STATE atoms and its map state, on one line.
wm_state() {
  echo "$(xprop -id "$1" _NET_WM_STATE 2>&1) $(xwininfo -id "$1" 2>&1 | grep 'Map State')"
}

# stacking_index <id>: the window's place in the window manager's stacking order, bottom 1.
stacking_index() {
  xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | awk -v id="$(printf '0x%x' "$1")" '
    { for (i = 5; i <= NF; i++) if ($i == id) { print i - 4; exit } }'
}

# is_up <id>: shown on the screen, not minimised, and above the cover window when there is one.
is_up() {
  local state
  state=$(wm_state "$1")
  [[ $state == *IsViewable* && $state != *_NET_WM_STATE_HIDDEN* ]] || return 1
  [[ -z $COVER ]] && return 0
  (($(stacking_index "$1") > $(stacking_index "$COVER")))
}

is_down() { [[ $(wm_state "$1") != *IsViewable* ]]; }

# is_docked: the program's icon sits in the tray host's panel.
is_docked() {
  local panel
  panel=$(xwininfo -root -tree | awk '$2 == "\"panel\":" { print $1; exit }')
  [[ -n $panel ]] && xwininfo -id "$panel" -tree 2>/dev/null | grep -q '"kovrane"'
}

# up_case <name> [notray]: a user whose program shows its window, docked in the tray unless
# there is none, on a game folder of its own (GAME) whose program is a Windows program of no
# known release, started by the fake launcher. MAIN := the main window's id; nothing when that
# failed. UP_ENV, when set, is more of the program's environment; UP_PACK the user's pack.
up_case() {
  MAIN=
  [[ -n ${WM_CASES:-} && " $WM_CASES " != *" $1 "* ]] && return
  new_user "$1"
  COVER=
  GAME=$WORK/$1/game
  mkdir -p "$GAME"
  printf 'MZ a Windows game' >"$GAME/starcraft.exe"
  [[ -n ${UP_PACK:-} ]] && "$SETTINGS_TOOL" "$CFG" "LangPack=$UP_PACK"
  start env -u WINE PATH="$FAKE_BIN:$PATH" "${UP_ENV[@]}" "$KOVRANE" "/p:$GAME"
  MAIN=$(wait_window Kovrane)
  if [[ -z $MAIN ]]; then
    fail "no main window; output: $(cat "$WORK/$CASE.out")"
    return
  fi
  [[ ${2:-} == notray ]] || wait_for is_docked || fail "the program's icon did not dock in the tray host"
  wait_for is_up "$MAIN" || fail "the main window did not come up at start: $(wm_state "$MAIN")"
}

# is_iconic <id>: minimised by the window manager, and still one of its client windows, which
# a task bar lists; a window hidden into a tray is neither.
is_iconic() {
  [[ $(xprop -id "$1" WM_STATE 2>/dev/null) == *"window state: Iconic"* ]] &&
    xprop -root _NET_CLIENT_LIST | tr -d ',' | grep -qw "$(printf '0x%x' "$1")"
}

# holds_case_game: the game folder's program is still the one the case put there.
holds_case_game() { cmp -s <(printf 'MZ a Windows game') "$GAME/starcraft.exe"; }

# untouched <how>: the game folder holds what the case put there, and the game was not started.
untouched() {
  [[ -e $HOME_DIR/wine-calls ]] && fail "$1 started the game: $(cat "$HOME_DIR/wine-calls")"
  holds_case_game || fail "$1 switched the game folder"
}

# game_started: the fake launcher was started in the game folder.
game_started() { [[ $(head -1 "$HOME_DIR/wine-calls" 2>/dev/null) == "$GAME" ]]; }

# starts: how often the fake launcher was started, once a second start for the same key has
# had the time to follow the first.
starts() {
  sleep 1.5
  if [[ -e $HOME_DIR/wine-calls ]]; then wc -l <"$HOME_DIR/wine-calls"; else echo 0; fi
}

# minimise: the window manager minimises the main window; the program hides it to the tray.
minimise() {
  xdotool windowminimize "$MAIN"
  wait_for is_down "$MAIN" || fail "the minimised window stayed on the screen"
  # The cover: another window comes to the top meanwhile, as another program's would.
  xmessage -name cover -title cover "cover" 2>/dev/null &
  track "$!"
  COVER_PID=$!
  COVER=$(wait_window cover)
  [[ -n $COVER ]] || fail "no cover window"
}

# expect_back <how>: the window came back shown, restored and raised, at once.
expect_back() {
  wait_for is_up "$MAIN" || fail "$1 did not bring the window back the first time: $(wm_state "$MAIN")"
  kill "$COVER_PID" 2>/dev/null
  COVER=
}

# expect_no_release <how>: the window came back with no release selected: "&Switch" asks for
# one ("Select Version") instead of going on to the game folder ("Invalid Path").
expect_no_release() {
  xdotool windowfocus --sync "$MAIN" key --delay 150 alt+s
  answer_box "Select Version" Return && return
  fail "$1 selected a release by itself: $(shown_windows | tr '\n' '|')"
  is_shown "Invalid Path" && answer_box "Invalid Path" Return
}

# tray_menu <keys...>: opens the tray menu with a right click and presses the keys in it.
tray_menu() {
  click_at "$ICON_X" "$ICON_Y" 3
  sleep 0.5
  screenshot "$CASE-menu"
  xdotool key --delay 100 "$@"
}

close_main() {
  "$WM_CLOSE" "$MAIN"
  finish "$PID"
  [[ $GOT == 0 ]] || fail "exit code $GOT, expected 0"
}

# --- the cases without a tray host -------------------------------------------------------------

# By the keyboard alone: Enter and Space activate the list's row under GTK's cursor, which sits
# on the first release while none is selected. They do nothing in a fresh window, after a box
# (the focus is back in the list), after a Tab away and back and an Escape; an arrow selects,
# and Enter then switches to that release and starts the game, the window minimised.
up_case keys notray
if [[ -n $MAIN ]]; then
  screenshot keys-fresh
  xdotool windowfocus --sync "$MAIN" key Return
  expect_no_release "Enter in a fresh window"
  xdotool windowfocus --sync "$MAIN" key Return
  expect_no_release "Enter after a box"
  xdotool windowfocus --sync "$MAIN" key --delay 150 Tab shift+Tab space Escape Return
  expect_no_release "Tab, Space, Escape and Enter"
  is_up "$MAIN" || fail "the keys took the window away: $(wm_state "$MAIN")"
  untouched "the keys without a selection"
  xdotool windowfocus --sync "$MAIN" key --delay 150 Down Return
  wait_for game_started || fail "Enter on a release selected by an arrow did not start the game"
  n=$(starts)
  [[ $n == 1 ]] || fail "one Enter started the game $n times"
  ! holds_case_game ||
    fail "Enter on a release selected by an arrow did not switch the folder"
  wait_for is_iconic "$MAIN" || fail "Switch and Run without a tray did not minimise the window: $(wm_state "$MAIN")"
  screenshot keys-switched
  xdotool windowactivate --sync "$MAIN" 2>/dev/null
  wait_for is_up "$MAIN" || fail "the minimised window did not come back: $(wm_state "$MAIN")"
  close_main
fi

# The keypad's Enter on a selected release starts the game once too.
up_case keypad notray
if [[ -n $MAIN ]]; then
  xdotool windowfocus --sync "$MAIN" key --delay 150 Down KP_Enter
  wait_for game_started || fail "the keypad's Enter on a selected release did not start the game"
  n=$(starts)
  [[ $n == 1 ]] || fail "one keypad Enter started the game $n times"
  close_main
fi

# On a folder that cannot be written, one Enter brings one box "Cannot Write the Folder", and
# the game is not started. Needs root (a read-only mount).
up_case readonly notray
if [[ -n $MAIN ]]; then
  if [[ $(id -u) -eq 0 ]] && mount --bind "$GAME" "$GAME" &&
    mount -o remount,bind,ro "$GAME" "$GAME"; then
    READONLY=$GAME
    trap 'umount "$READONLY" 2>/dev/null; cleanup' EXIT
    xdotool windowfocus --sync "$MAIN" key --delay 150 Down Return
    answer_box "Cannot Write the Folder" Return || fail "no box \"Cannot Write the Folder\" came, or it stayed"
    sleep 1.5 # a second switch for the same key would come within this
    is_shown "Cannot Write the Folder" && fail "one Enter brought a second box \"Cannot Write the Folder\""
    answer_box "Cannot Write the Folder" Return 2>/dev/null
    untouched "Enter on the read-only folder"
    is_up "$MAIN" || fail "the window went with the refused switch: $(wm_state "$MAIN")"
    umount "$GAME"
  else
    echo "skipped [readonly]: a read-only mount needs root"
  fi
  close_main
fi

# A game that Wine cannot start (none in PATH, or WINE naming a program that is not there):
# the switch is done, a box of the player's language says why and what to do, and the window
# stays, not minimised. <case> <pack> <title of the box> <WINE or -> <what the box names>
EMPTY_BIN=$WORK/empty-bin
mkdir -p "$EMPTY_BIN"
while IFS='|' read -r name pack title wine; do
  if [[ $wine == - ]]; then
    UP_ENV=("PATH=$EMPTY_BIN")
  else
    UP_ENV=("WINE=$WORK/$wine")
  fi
  [[ $pack == chinese_simplified.lpk ]] && UP_ENV+=("${LOCALE_ENV[@]}" LANG=zh_CN.UTF-8)
  UP_PACK=$pack
  up_case "$name" notray
  UP_ENV=() UP_PACK=
  [[ -n $MAIN ]] || continue
  xdotool windowfocus --sync "$MAIN" key --delay 150 Down Return
  box=$(wait_window "$title")
  if [[ -z $box ]]; then
    fail "no box \"$title\"; shown: $(shown_windows | tr '\n' '|')"
  else
    sleep 0.5
    screenshot "$name"
    answer_box "$title" Return || fail "the box \"$title\" did not go"
  fi
  sleep 0.5
  kill -0 "$PID" 2>/dev/null || fail "the program ended with the failed start"
  is_up "$MAIN" || fail "the window did not stay after the failed start: $(wm_state "$MAIN")"
  ! holds_case_game ||
    fail "the switch before the failed start was not done"
  screenshot "$name-after"
  close_main
done <<'CASES'
nowine-en|english.lpk|Cannot Start the Game|-
nowine-zh|chinese_simplified.lpk|无法启动游戏|-
badwine-en|english.lpk|Cannot Start the Game|no-such-wine
badwine-zh|chinese_simplified.lpk|无法启动游戏|no-such-wine
CASES

# From the command line: with "x" the box, then 255; without it, the box, then the window.
if [[ -z ${WM_CASES:-} || " $WM_CASES " == *" nowine-cli "* ]]; then
  new_user nowine-cli
  GAME=$WORK/nowine-cli/game
  mkdir -p "$GAME"
  printf 'MZ a Windows game' >"$GAME/starcraft.exe"
  start env -u WINE PATH="$EMPTY_BIN" "$KOVRANE" "/p:$GAME" /v:1.16.1 /snr /x
  answer_box "Cannot Start the Game" Return || fail "/snr /x: no box \"Cannot Start the Game\""
  finish "$PID"
  [[ $GOT == 255 ]] || fail "/snr /x without Wine: exit code $GOT, expected 255"
  ! holds_case_game || fail "/snr /x did not switch"
  start env -u WINE PATH="$EMPTY_BIN" "$KOVRANE" "/p:$GAME" /v:1.15 /snr
  answer_box "Cannot Start the Game" Return || fail "/snr: no box \"Cannot Start the Game\""
  MAIN=$(wait_window Kovrane)
  COVER=
  if [[ -z $MAIN ]]; then
    fail "/snr without Wine: no main window after the box"
    kill "$PID" 2>/dev/null
  else
    wait_for is_up "$MAIN" || fail "/snr without Wine: the window is not up: $(wm_state "$MAIN")"
    close_main
  fi
fi

# "Game is Running" answers a bare Enter with No: the game runs on, nothing is written or
# started, and the window stays.
up_case gamerunning notray
if [[ -n $MAIN ]]; then
  cp /bin/sleep "$GAME/staredit.exe"
  "$GAME/staredit.exe" 600 &
  EDITOR=$!
  track "$EDITOR"
  xdotool windowfocus --sync "$MAIN" key --delay 150 Down Return
  if [[ -z $(wait_window "Game is Running") ]]; then
    fail "no box \"Game is Running\"; shown: $(shown_windows | tr '\n' '|')"
  else
    sleep 0.3
    screenshot gamerunning
    answer_box "Game is Running" Return || fail "Enter did not answer \"Game is Running\""
  fi
  sleep 1
  kill -0 "$EDITOR" 2>/dev/null || fail "a bare Enter on \"Game is Running\" ended the game"
  untouched "Enter on \"Game is Running\""
  is_up "$MAIN" || fail "the window did not stay: $(wm_state "$MAIN")"
  kill "$EDITOR" 2>/dev/null
  close_main
fi

# A minimise stays a minimise: the window is iconic and listed for the task bar, not hidden.
up_case notray notray
if [[ -n $MAIN ]]; then
  xdotool windowminimize "$MAIN"
  wait_for is_iconic "$MAIN" || fail "the minimised window is not iconic: $(wm_state "$MAIN")"
  sleep 0.5 # what the program does after the minimise
  is_iconic "$MAIN" || fail "the program took the minimised window away: $(wm_state "$MAIN")"
  screenshot notray-minimised
  xdotool windowactivate --sync "$MAIN" 2>/dev/null
  wait_for is_up "$MAIN" || fail "the minimised window did not come back: $(wm_state "$MAIN")"
  screenshot notray-back
  close_main
fi

# --- the cases with a tray host ------------------------------------------------------------------

start_tray

# Switch and Run hides the window into the tray, as a minimise does.
up_case traysnr
if [[ -n $MAIN ]]; then
  xdotool windowfocus --sync "$MAIN" key --delay 150 Down Return
  wait_for game_started || fail "Enter on a selected release did not start the game"
  wait_for is_down "$MAIN" || fail "Switch and Run with a tray left the window on the screen"
  is_iconic "$MAIN" && fail "Switch and Run with a tray minimised the window instead of hiding it"
  screenshot traysnr-hidden
  click_at "$ICON_X" "$ICON_Y" 1
  wait_for is_up "$MAIN" || fail "a left click on the tray icon did not bring the window back"
  close_main
fi


# Each way back, once after a minimise: the tray icon's left click, "Show Main Window", a
# second start of the program.
up_case click
if [[ -n $MAIN ]]; then
  screenshot click-shown
  minimise
  screenshot click-hidden
  click_at "$ICON_X" "$ICON_Y" 1
  expect_back "a left click on the tray icon"
  screenshot click-back
  expect_no_release "a left click on the tray icon"
  close_main
fi

up_case menu
if [[ -n $MAIN ]]; then
  minimise
  tray_menu Down Return
  expect_back "\"Show Main Window\""
  expect_no_release "\"Show Main Window\""
  close_main
fi

up_case second
if [[ -n $MAIN ]]; then
  minimise
  FIRST=$PID
  before=$(md5sum <"$CFG" 2>/dev/null)
  start "$KOVRANE"
  finish "$PID"
  [[ $GOT == 255 ]] || fail "the second instance ended with $GOT, expected 255"
  [[ $(md5sum <"$CFG" 2>/dev/null) == "$before" ]] || fail "the second instance wrote settings"
  PID=$FIRST
  expect_back "a second start"
  screenshot second-back
  expect_no_release "a second start"
  close_main
fi

# Leaving from the tray while minimised remembers the outer size the window had on the
# screen, so the next start shows it as large as before: at every start, not only the first.
# outer_size <id>: "<width>,<height>" of the window with the window manager's frame.
outer_size() {
  { xwininfo -id "$1"; xprop -id "$1" _NET_FRAME_EXTENTS; } | tr -d ',' | awk '
    /Width:/ { w = $NF } /Height:/ { h = $NF }
    /_NET_FRAME_EXTENTS/ { w += $(NF - 3) + $(NF - 2); h += $(NF - 1) + $NF }
    END { print w "," h }'
}

up_case leave
if [[ -n $MAIN ]]; then
  for round in 1 2; do
    shown=$(outer_size "$MAIN")
    minimise
    tray_menu Up Return
    finish "$PID"
    [[ $GOT == 0 ]] || fail "round $round: exit code $GOT, expected 0 after \"Exit Kovrane\""
    got=$(setting Position)
    [[ $got == "$shown" ]] || fail "round $round: Position is \"$got\", expected $shown"
    kill "$COVER_PID" 2>/dev/null
    COVER=
    start "$KOVRANE"
    MAIN=$(wait_window Kovrane)
    [[ -n $MAIN ]] || { fail "no main window in round $round"; break; }
    wait_for is_up "$MAIN" || fail "round $round: the window did not come up at start"
  done
  [[ -n $MAIN ]] && close_main
fi

# The change-folder dialog, opened from the menu, is titled with its label.
up_case changefolder
if [[ -n $MAIN ]]; then
  xdotool windowfocus --sync "$MAIN" key --delay 150 alt+f c
  chooser=$(wait_window "Locate StarCraft")
  if [[ -z $chooser ]]; then
    fail "no window titled \"Locate StarCraft\"; shown: $(shown_windows | tr '\n' '|')"
  else
    sleep 0.5 # the native dialog fills its folder view after it is mapped
    screenshot changefolder
    answer_box "Locate StarCraft" Escape || fail "the change-folder dialog did not close"
  fi
  close_main
fi

# The about box from the menu, framed by the window manager, for a person to look at.
up_case about
if [[ -n $MAIN ]]; then
  xdotool windowfocus --sync "$MAIN" key --delay 150 alt+h a
  if [[ -z $(wait_window "About...") ]]; then
    fail "no about box; shown: $(shown_windows | tr '\n' '|')"
  else
    sleep 0.5 # the page is painted after the box is mapped
    screenshot about
    answer_box "About..." Escape || fail "the about box did not close"
  fi
  close_main
fi

# The language chooser of /lpk, which comes before any window of the program, and the one of
# the menu stand in the middle of the screen as the window manager shows them.
# is_centred <id>: the window's middle lies within 40 pixels of the screen's.
is_centred() {
  xwininfo -id "$1" | awk -v w="$SCREEN_WIDTH" -v h="$SCREEN_HEIGHT" '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /Width:/ { cw = $NF } /Height:/ { ch = $NF }
    END { dx = x + cw / 2 - w / 2; dy = y + ch / 2 - h / 2
          exit !(dx * dx < 1600 && dy * dy < 1600) }'
}
SCREEN_WIDTH=$(xwininfo -root | awk '/Width:/ { print $NF }')

if [[ -z ${WM_CASES:-} || " $WM_CASES " == *" chooser "* ]]; then
  new_user chooser
  start "$KOVRANE" /lpk
  chooser=$(wait_window "Select Language")
  if [[ -z $chooser ]]; then
    fail "no chooser at /lpk; shown: $(shown_windows | tr '\n' '|')"
  else
    sleep 0.3 # the window manager places the dialog once it is mapped
    screenshot chooser-lpk
    is_centred "$chooser" || fail "the /lpk chooser is not centred: $(xwininfo -id "$chooser" | grep -E 'Absolute|Width|Height' | tr -s ' \n' ' ')"
    answer_box "Select Language" Return || fail "the /lpk chooser did not close"
    MAIN=$(wait_window Kovrane)
    if [[ -z $MAIN ]]; then
      fail "no main window after the /lpk chooser"
    else
      xdotool windowfocus --sync "$MAIN" key --delay 150 alt+l s
      chooser=$(wait_window "Select Language")
      if [[ -z $chooser ]]; then
        fail "no chooser from the menu"
      else
        sleep 0.3
        screenshot chooser-menu
        is_centred "$chooser" || fail "the menu's chooser is not centred"
        answer_box "Select Language" Escape || fail "the menu's chooser did not close"
      fi
      close_main
    fi
  fi
fi

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all window-manager cases passed"

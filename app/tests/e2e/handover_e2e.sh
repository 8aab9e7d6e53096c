#!/usr/bin/env bash
# A second start of one home that carries a switch (a release shortcut's command) meets the
# running program, under a window manager (openbox, run beside it by with_openbox.sh), with
# real boxes answered by real key presses:
# - while the window's own switch asks "Game is Running", while "Select Version" is open and
#   while the about box is open, the handed switch waits (its sender shows the busy note); once
#   the box is answered it runs, after the window's own switch, and its sender ends with its
#   status;
# - two release shortcuts started 0.2 s apart while the window is up are both carried out, in
#   order: the first by the window (whose /x closes it), the second by its own sender;
# - a second start killed while it waits is never carried out: a windowed start waiting behind
#   the same windowless run switches to its own release and keeps its window;
# - a sender ends with its switch's status: 0 when it succeeded, 255 when it was refused (a
#   read-only folder, when run as root).
# HANDOVER_CASES, when set, names the cases to run.
#
# handover_e2e.sh <kovrane> <wm_close> <demo tree> <kovrane-pack> <screenshot folder>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
PACKER=$4
SHOTS=$5
WAIT_SECONDS=30

source "$(dirname "$0")/e2e_lib.sh"

MOUNTS=()
undo_mounts() {
  local path
  for path in "${MOUNTS[@]}"; do umount "$path" 2>/dev/null; done
  cleanup
}
trap undo_mounts EXIT

# The fake launcher: for every start of the game, a line with the digest of the program it was
# given, in the case's home.
FAKE_BIN=$WORK/bin
mkdir -p "$FAKE_BIN"
cat >"$FAKE_BIN/wine" <<'EOF'
#!/bin/sh
for arg; do program=$arg; done
md5sum <"$program" | cut -d' ' -f1 >>"$HOME/wine-calls"
EOF
chmod +x "$FAKE_BIN/wine"

if [[ $(head -c 2 "$DEMO_TREE/patch/1.16.1/starcraft.exe") != MZ ]]; then
  echo "skipped: the demo games are placeholders, which cannot be started"
  exit 77
fi

# --- helpers ---------------------------------------------------------------------------------

wanted() { [[ -z ${HANDOVER_CASES:-} || " $HANDOVER_CASES " == *" $1 "* ]]; }

screenshot() {
  mkdir -p "$SHOTS"
  import -window root "$SHOTS/handover-$1.png" 2>/dev/null || echo "no screenshot $1"
}

# new_game <release>: GAME := a game folder of the case holding that release of TREE.
new_game() {
  GAME=$WORK/$CASE/game
  rm -rf "$GAME"
  mkdir -p "$GAME"
  cp -r "$TREE/patch/$1/." "$GAME"
}

# program_of <release>: the digest of the release's game program, as the fake launcher notes it.
program_of() { md5sum <"$TREE/patch/$1/starcraft.exe" | cut -d' ' -f1; }

# launch <argument...>: the program as the case's user with the fake launcher; PID.
launch() { start env -u WINE PATH="$FAKE_BIN:$PATH" "$RUN_PROGRAM" "$@"; }

# window_case <release> <argument...>: a user whose program shows its window on a game folder
# of its own holding the release; MAIN and WINDOW (its process), MAIN empty when that failed.
window_case() {
  new_user "$CASE"
  new_game "$1"
  shift
  launch "/p:$GAME" "$@"
  WINDOW=$PID
  MAIN=$(wait_window Kovrane)
  [[ -n $MAIN ]] || fail "no main window; output: $(cat "$WORK/$CASE.out")"
}

# send <argument...>: a second start of the case's home, its output apart; its pid in SENDER,
# its output in the file SENDER_OUT.
send() {
  local case=$CASE
  CASE=$case-sender$((++SENT))
  launch "$@"
  SENDER=$PID
  SENDER_OUT=$WORK/$CASE.out
  CASE=$case
}
SENT=0

# fake_game: a copy of sleep as the folder's game program, running from the folder; GAME_PID.
fake_game() {
  cp --remove-destination /bin/sleep "$GAME/starcraft.exe"
  (cd "$GAME" && exec ./starcraft.exe 600) &
  GAME_PID=$!
  track "$GAME_PID"
  wait_for eval '[[ $(readlink "/proc/$GAME_PID/exe") == "$GAME/starcraft.exe" ]]' ||
    fail "the fake game did not start"
}

# expect_status <pid> <status> <what>: the process ends with that status.
expect_status() {
  finish "$1"
  [[ $GOT == "$2" ]] || fail "$3 ended with $GOT, expected $2"
}

# still_waits <pid> <what>: the process has not ended.
still_waits() { has_ended "$1" && fail "$2 did not wait: it ended"; }

# shows_note <pid>: the process shows a window (a waiting sender has none but its busy note).
shows_note() { [[ -n $(xdotool search --onlyvisible --pid "$1" 2>/dev/null) ]]; }

# game_starts: the releases whose programs the fake launcher was given, in order.
game_starts() {
  local digest release
  [[ -f $HOME_DIR/wine-calls ]] || return 0
  while read -r digest; do
    for release in "$TREE"/patch/*/; do
      [[ $(program_of "$(basename "$release")") == "$digest" ]] && basename "$release"
    done
  done <"$HOME_DIR/wine-calls"
}

# while_box_open <folder state before> <title> <sender>: the box stays, the sender waits and shows its busy
# note, and nothing else happens to the folder or the game.
while_box_open() {
  local before=$1 title=$2 sender=$3
  sleep 2
  is_shown "$title" || fail "\"$title\" went by itself; shown: $(shown_windows | tr '\n' '|')"
  still_waits "$sender" "the sender, while \"$title\" was open,"
  wait_for shows_note "$sender" || fail "the waiting sender shows no busy note"
  [[ $(tree_state "$GAME") == "$before" ]] || fail "the folder was written while \"$title\" was open"
  [[ -z $(game_starts) ]] || fail "the game was started while \"$title\" was open"
  screenshot "$CASE-box"
}

TREE=$DEMO_TREE
RUN_PROGRAM=$KOVRANE

# --- a release shortcut while a box of the window is open -------------------------------------
# shortcut_under_box <case> <keys> <box> <answer key> game|nogame <window argument...>: the keys
# in the window open the box, over a game running in the folder when asked; a release shortcut
# to 1.09 comes meanwhile and must wait until the box is answered, then run, end the program
# with its /x and end with 0 itself.
shortcut_under_box() {
  local keys=$2 box=$3 key=$4 game=$5 before
  CASE=$1
  shift 5
  window_case 1.15 "$@"
  [[ -n $MAIN ]] || return
  [[ $game == game ]] && fake_game
  xdotool windowfocus --sync "$MAIN" key --delay 150 $keys
  if [[ -z $(wait_window "$box") ]]; then
    fail "no box \"$box\"; shown: $(shown_windows | tr '\n' '|')"
    return
  fi
  before=$(tree_state "$GAME")
  send /q /x /snr /v:1.09
  while_box_open "$before" "$box" "$SENDER"
  is_shown Kovrane || fail "the main window went while \"$box\" was open"
  answer_box "$box" "$key" || fail "\"$box\" took no answer"
  expect_status "$SENDER" 0 "the sender"
  expect_status "$WINDOW" 0 "the program (its window closed by the handed /x)"
  [[ $(reads_as) == 1.09 ]] || fail "the folder holds $(reads_as), not the handed 1.09"
  holds_release "$GAME" "$TREE/patch/1.09" || fail "1.09 is not in the folder whole"
  [[ $(game_starts) == 1.09 ]] || fail "the games started: $(game_starts | tr '\n' ' ')"
  [[ $game == game ]] && ! has_ended "$GAME_PID" && fail "the running game was not ended"
}

# The window's switch to 1.16.1 asks whether to end the running game. Before, the handed switch
# ran inside the question and waited for good on the folder's lock that its own process held.
wanted question && shortcut_under_box question alt+s "Game is Running" alt+y game /v:1.16.1
# Switch with nothing selected. Before, the handed switch and the game's start ran under the
# box, the window and the tray icon went, and answering the box ended the program in the fault
# hook.
wanted select && shortcut_under_box select alt+s "Select Version" Return nogame
# A box that is no switch's: the about box from the Help menu.
wanted about && shortcut_under_box about "alt+h a" "About..." Escape nogame

# --- two release shortcuts in quick succession -------------------------------------------------
# The first is still under way when the second comes: another program holds the folder for two
# seconds, as a large release or a slow disk would keep it. Before, the second was taken by the
# window, then dropped when the first's /x closed it; its sender had ended with 255.
if wanted twice; then
  CASE=twice
  window_case 1.15
  if [[ -n $MAIN ]]; then
    flock "$GAME" sleep 2 &
    track "$!"
    sleep 0.2
    send /q /x /snr /v:1.09
    first=$SENDER
    sleep 0.2
    send /q /x /snr /v:1.16.1
    second=$SENDER
    expect_status "$first" 0 "the first shortcut"
    expect_status "$second" 0 "the second shortcut"
    expect_status "$WINDOW" 0 "the program (its window closed by the first /x)"
    [[ $(game_starts | tr '\n' ' ') == "1.09 1.16.1 " ]] ||
      fail "the games started, in order: $(game_starts | tr '\n' ' '), expected 1.09 1.16.1"
    holds_release "$GAME" "$TREE/patch/1.16.1" || fail "the folder does not end holding 1.16.1 whole"
  fi
fi

# --- a sender killed while it waits -----------------------------------------------------------
# A windowless switch to 1.15.3 is stopped while it writes; a second start to 1.16.1 waits and
# is killed; a windowed start to 1.09 waits. Before, once the first went on, the windowed start
# switched to 1.09, then carried out the dead start's 1.16.1 and closed its window (its /x).
if wanted dead; then
  make_large_program "$KOVRANE" "$DEMO_TREE" "$PACKER" 1.15.3=8 || exit 1
  TREE=$WORK/tree
  RUN_PROGRAM=$PROGRAM
  met=0
  # On a loaded machine the poll below may miss a switch of 64 MiB more often than not.
  for ((try = 1; try <= 12 && met == 0; try++)); do
    CASE=dead$try
    new_user "$CASE"
    new_game 1.16.0
    launch "/p:$GAME" /v:1.15.3 /s /q /x
    first=$PID
    until writing || has_ended "$first"; do sleep 0.01; done
    signal_ours "$first" STOP
    if has_ended "$first"; then
      finish "$first"
      continue
    fi
    met=1
    send "/p:$GAME" /v:1.16.1 /s /q /x
    killed=$SENDER
    send "/p:$GAME" /v:1.09 /s
    windowed=$SENDER
    windowed_out=$SENDER_OUT
    sleep 2
    still_waits "$killed" "the second start"
    still_waits "$windowed" "the windowed start"
    wait_for shows_note "$windowed" || fail "the waiting windowed start shows no busy note"
    screenshot dead-waiting
    signal_ours "$killed" KILL
    finish "$killed"
    signal_ours "$first" CONT
    expect_status "$first" 0 "the stopped switch"
    main=$(wait_window Kovrane)
    if [[ -z $main ]]; then
      fail "the windowed start shows no window; output: $(cat "$windowed_out")"
    else
      sleep 3 # what the windowed start would have done next
      is_shown Kovrane || fail "the windowed start's window went"
      has_ended "$windowed" && fail "the windowed start ended (the dead start's /x)"
      screenshot dead-window
      "$WM_CLOSE" "$main"
    fi
    expect_status "$windowed" 0 "the windowed start"
    [[ $(reads_as) == 1.09 ]] || fail "the folder holds $(reads_as), not the windowed start's 1.09"
    holds_release "$GAME" "$TREE/patch/1.09" || fail "1.09 is not in the folder whole"
  done
  ((met)) || fail "the first switch was never caught writing"
fi
TREE=$DEMO_TREE
RUN_PROGRAM=$KOVRANE

# --- the senders' exit statuses -------------------------------------------------------------
# Before, a sender ended with 255 as soon as the window had taken its switch, whatever came of
# it.
if wanted status; then
  CASE=status
  window_case 1.15
  if [[ -n $MAIN ]]; then
    send /v:1.16.1 /s /q
    expect_status "$SENDER" 0 "the sender of a switch that succeeded"
    holds_release "$GAME" "$TREE/patch/1.16.1" || fail "1.16.1 is not in the folder whole"
    if [[ $(id -u) -eq 0 ]]; then
      READ_ONLY=$WORK/$CASE/read-only
      mkdir -p "$READ_ONLY"
      cp -r "$TREE/patch/1.15/." "$READ_ONLY"
      mount --bind "$READ_ONLY" "$READ_ONLY" && MOUNTS+=("$READ_ONLY") &&
        mount -o remount,bind,ro "$READ_ONLY" "$READ_ONLY" ||
        fail "the read-only folder could not be mounted"
      send "/p:$READ_ONLY" /v:1.16.1 /s /q
      refused=$SENDER
      if [[ -z $(wait_window "Cannot Write the Folder") ]]; then
        fail "no box \"Cannot Write the Folder\"; shown: $(shown_windows | tr '\n' '|')"
      else
        sleep 1
        still_waits "$refused" "the sender of the refused switch, while its box was open,"
        # Its turn has come: the running program's box speaks, and no note covers it.
        shows_note "$refused" && fail "the sender's busy note stays over the running program's box"
        screenshot status-refused
        answer_box "Cannot Write the Folder" Return || fail "the box took no answer"
      fi
      expect_status "$refused" 255 "the sender of a refused switch"
    else
      echo "skipped: the refused switch needs root for a read-only mount"
    fi
    is_shown Kovrane || fail "the window went"
    "$WM_CLOSE" "$MAIN"
    expect_status "$WINDOW" 0 "the program"
  fi
fi

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all hand-over cases passed"

#!/usr/bin/env bash
# A game folder the switch cannot write, on the real program: a read-only mount and a full
# disk are refused before anything is touched, a locked file stops the switch part way, each
# in a box of the player's language that names the folder or file and says why. The window
# stays open, a switch once the cause is gone writes the release whole, and the command line
# ends with a non-zero status. Needs root (mounts, chattr): exit 77 otherwise.
#
# unwritable_e2e.sh <kovrane> <wm_close> <demo tree> <e2e_settings> <screenshots>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
SETTINGS_TOOL=$4
SHOTS=$5
WAIT_SECONDS=20

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: read-only mounts, locked files and a full tmpfs need root"
  exit 77
fi

source "$(dirname "$0")/e2e_lib.sh"

# Undone whatever happens: the marks and mounts, before the work folder goes.
MOUNTS=()
LOCKED=()
undo_blocks() {
  local path
  for path in "${LOCKED[@]}"; do chattr -i "$path" 2>/dev/null; done
  for path in "${MOUNTS[@]}"; do umount "$path" 2>/dev/null; done
  MOUNTS=()
  LOCKED=()
}
trap 'undo_blocks; cleanup' EXIT

screenshot() {
  mkdir -p "$SHOTS"
  import -window root "$SHOTS/unwritable-$1.png" 2>/dev/null || echo "no screenshot $1"
}

# new_game <release>: GAME := a game folder of the case holding that release.
new_game() {
  GAME=$WORK/$CASE/game
  mkdir -p "$GAME"
  cp -r "$DEMO_TREE/patch/$1/." "$GAME"
}

# game_on_tiny_disk: DISK := a tmpfs of 4 MiB of the case, GAME := a game folder on it
# holding 1.09.
game_on_tiny_disk() {
  DISK=$WORK/$CASE/disk
  mkdir -p "$DISK"
  mount -t tmpfs -o size=4m tmpfs "$DISK" && MOUNTS+=("$DISK")
  GAME=$DISK/game
  mkdir -p "$GAME"
  cp -r "$DEMO_TREE/patch/1.09/." "$GAME" || fail "the release does not fit the tiny disk"
}

# expect_refused <shot> <what>: the switch to 1.16.1 from the command line is refused in the box
# "Cannot Write the Folder" (screenshot shot), ends with a status that is not 0, and the game
# folder (what) is as it was; the blocks are undone.
expect_refused() {
  local before
  before=$(tree_state "$GAME")
  start "$KOVRANE" "/p:$GAME" /v:1.16.1 /s /q /x
  expect_box "Cannot Write the Folder" "$1"
  finish "$PID"
  [[ $GOT != 0 && $GOT != 124 ]] || fail "exit code $GOT after the refused switch"
  [[ $(tree_state "$GAME") == "$before" ]] || fail "the folder $2 changed"
  undo_blocks
}

# with_pack <pack file>: the case's user speaks that pack's language.
with_pack() { "$SETTINGS_TOOL" "$CFG" "LangPack=$1"; }

# open_window: the program on the case's game folder with 1.16.1 selected; MAIN := its window.
open_window() {
  start "$KOVRANE" "/p:$GAME" /v:1.16.1
  MAIN=$(wait_window Kovrane)
  [[ -n $MAIN ]] || fail "no main window; output: $(cat "$WORK/$CASE.out")"
}

# press_switch: the "Switch" button, through its mnemonic (alt+s in every pack).
press_switch() {
  sleep 0.3
  xdotool windowfocus --sync "$MAIN" 2>/dev/null
  xdotool key --clearmodifiers alt+s
}

# expect_box <title> <shot>: the box comes up over the window; screenshot; it is closed.
expect_box() {
  local box
  box=$(wait_window "$1")
  if [[ -z $box ]]; then
    fail "no box \"$1\"; shown: $(shown_windows | tr '\n' ','); output: $(cat "$WORK/$CASE.out")"
    return 1
  fi
  sleep 0.3
  screenshot "$2"
  "$WM_CLOSE" "$box"
  wait_gone "$1" || fail "the box \"$1\" did not go"
}

# close_window: the main window is still there after the box, and its close ends with 0.
close_window() {
  sleep 0.3
  is_shown Kovrane || fail "the main window went with the failed switch"
  "$WM_CLOSE" "$MAIN"
  finish "$PID"
  [[ $GOT == 0 ]] || fail "exit code $GOT after the window's close, expected 0"
}

# The packs, each with the titles of its two boxes.
while IFS='|' read -r pack nowrite stopped; do
  # A read-only mount: refused, nothing touched; the program stays open.
  new_user "readonly-${pack%.lpk}"
  with_pack "$pack"
  new_game 1.09
  before=$(tree_state "$GAME")
  mount --bind "$GAME" "$GAME" && mount -o remount,bind,ro "$GAME" "$GAME" && MOUNTS+=("$GAME")
  open_window
  press_switch
  expect_box "$nowrite" "readonly-${pack%.lpk}"
  close_window
  undo_blocks
  [[ $(tree_state "$GAME") == "$before" ]] || fail "the read-only folder changed"

  # A locked file of the release: the switch stops there, the folder holds no game program;
  # unlocked, the next press writes the release whole.
  new_user "locked-${pack%.lpk}"
  with_pack "$pack"
  new_game 1.09
  chattr +i "$GAME/staredit.exe" && LOCKED+=("$GAME/staredit.exe")
  open_window
  press_switch
  expect_box "$stopped" "locked-${pack%.lpk}"
  [[ -e $GAME/starcraft.exe ]] && fail "the stopped switch left a game program"
  [[ -z $(leftovers "$GAME") ]] || fail "temporary files left: $(leftovers "$GAME")"
  undo_blocks
  press_switch
  wait_for holds_release "$GAME" "$DEMO_TREE/patch/1.16.1" ||
    fail "the switch once unlocked did not write 1.16.1 whole"
  close_window
done <<'EOF_PACKS'
english.lpk|Cannot Write the Folder|Switch Not Finished
chinese_simplified.lpk|无法写入文件夹|切换未完成
chinese_traditional.lpk|無法寫入資料夾|切換未完成
EOF_PACKS

# A full disk (a tiny tmpfs, filled) from the command line: the box, nothing touched, and a
# status that is not 0.
new_user full
game_on_tiny_disk
dd if=/dev/zero of="$DISK/filler" bs=4k 2>/dev/null
expect_refused full "on the full disk"

# The game program locked against changes: the switch stops at its first step, before any
# change, so the box says the folder cannot be written and the folder is as it was.
new_user locked-program
new_game 1.09
chattr +i "$GAME/starcraft.exe" && LOCKED+=("$GAME/starcraft.exe")
expect_refused locked-program "with the locked program"

# A disk with some room, short of what the release needs (a small tmpfs, partly filled): the
# switch is refused before the first change, the box naming the room needed and the room
# there is.
new_user short-room
game_on_tiny_disk
free=$(df -B1 --output=avail "$DISK" | tail -1)
# One block left: the release's files that differ take more.
dd if=/dev/zero of="$DISK/filler" bs=4096 count=$((free / 4096 - 1)) 2>/dev/null
(($(df -B1 --output=avail "$DISK" | tail -1) > 0)) || fail "no room left at all: not the case"
expect_refused short-room "on the short disk"

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all cases of unwritable folders passed"

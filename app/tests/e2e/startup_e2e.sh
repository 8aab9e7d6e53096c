#!/usr/bin/env bash
# Start-up and shut-down of the real program, as a user meets them: run under an X server
# without a window manager (xvfb-run), each case in a home folder of its own. Windows and boxes
# are found by their titles (xdotool) and closed the way a window manager's close button closes
# them (wm_close). Exit codes: 0 after a normal close and after a switch of the command line
# that ends the program (/x), 255 (-1) when the start ends early otherwise.
# Settings are written before a start and read back after it with e2e_settings; the language
# cases run a copy of the program carrying several packs; the tray case starts a tray host of
# its own (trayer).
#
# startup_e2e.sh <kovrane> <wm_close> <demo tree> <e2e_settings> <kovrane-pack> <test packs>
#                <screenshot folder> <locale folder>
set -u

KOVRANE=$1
WM_CLOSE=$2
DEMO_TREE=$3
SETTINGS_TOOL=$4
PACKER=$5
TEST_PACKS=$6
SHOTS=$7
LOCALES=$8
WAIT_SECONDS=20

source "$(dirname "$0")/e2e_lib.sh"

# --- the helpers of these cases --------------------------------------------------------------

# setting <name>: the text value the settings file holds under that name; nothing without one.
setting() { "$SETTINGS_TOOL" "$CFG" "$1" 2>/dev/null; }

expect_setting() { # expect_setting <name> <value>
  local got
  got=$(setting "$1")
  [[ $got == "$2" ]] || fail "the setting $1 is \"$got\", expected \"$2\""
}

# screenshot <name>: the whole screen into the screenshot folder, for a person to look at.
screenshot() {
  mkdir -p "$SHOTS"
  import -window root "$SHOTS/startup-$1.png" 2>/dev/null || echo "no screenshot $1"
}

# window_geometry <id>: "<width>x<height>+<x>+<y>" of the window on the screen.
window_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print w "x" h "+" x "+" y }'
}

# wait_hidden <title>: true once no window of that title is shown, within the wait.
wait_hidden() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    [[ -z $(visible_window "$1") ]] && return 0
    sleep 0.1
  done
  return 1
}

# close_shown <title> <screenshot> <what>: waits for the window of that title, takes the
# screenshot and closes the window as a window manager's close button would; a failure
# (named by what) when it does not come.
close_shown() {
  local id
  id=$(wait_window "$1")
  if [[ -z $id ]]; then
    fail "$3: no window \"$1\" appeared; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
    return 1
  fi
  sleep 0.3
  screenshot "$2"
  "$WM_CLOSE" "$id"
}

# click_at <x> <y> <button>: a real click of the mouse there.
click_at() { xdotool mousemove "$1" "$2" sleep 0.2 click "$3"; }

# --- the cases -------------------------------------------------------------------------------

# run_case <name> <settings: none|preset|damaged|dangling|loop|blocked> <window to close>
# <exit code>
# <argument...>: starts the program, waits for the window or box of that title ("-": none),
# closes it and checks the exit code. "preset" writes the values of PRESET (name=value) first.
run_case() {
  local name=$1 settings=$2 title=$3 code=$4
  shift 4
  new_user "$name"
  case $settings in
  preset) "$SETTINGS_TOOL" "$CFG" "${PRESET[@]}" || fail "the settings could not be written" ;;
  damaged) printf 'not a settings record' >"$CFG" ;;
  dangling) ln -s /nonexistent/x.cfg "$CFG" ;;
  loop) ln -s other.cfg "$CFG" && ln -s kovrane.cfg "${CFG%/*}/other.cfg" ;;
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

# A normal start shows the main window; its close saves the size and the program's path. A
# first start's size is at least 710 x 520, as wide, and as tall as the releases need.
run_case normal none Kovrane 0
expect_settings StartPath "$SELF" LangPack
first_size=$(setting Position)
[[ $first_size =~ ^710,([0-9]+)$ ]] && ((BASH_REMATCH[1] >= 520)) ||
  fail "a first start's Position is \"$first_size\""

# The game folder of the command line is remembered before the window looks for the game; one
# that does not exist is said in a box and forgets nothing: the window starts on the folder
# remembered before, and a switch of that command line is not done (to no folder, nor to
# another than it names).
KEPT_GAME=$WORK/kept-game
mkdir -p "$KEPT_GAME"
cp -r "$DEMO_TREE/patch/1.09/." "$KEPT_GAME"
new_user gamepath
"$SETTINGS_TOOL" "$CFG" "RecentPath=$KEPT_GAME" || fail "the settings could not be written"
start "$PROGRAM" "/p:$WORK/no-game-here"
close_shown "Game Folder Not Found" gamepath-box "a missing /p: folder"
close_shown Kovrane gamepath-main "a missing /p: folder"
finish "$PID"
[[ $GOT == 0 ]] || fail "a missing /p: folder: exit code $GOT, expected 0"
expect_setting RecentPath "$KEPT_GAME"
start "$PROGRAM" "/p:$WORK/no-game-here" /v:1.15 /s
close_shown "Game Folder Not Found" gamepath-switch-box "a missing /p: folder with /s"
finish "$PID"
[[ $GOT == 255 ]] || fail "a missing /p: folder with /s: exit code $GOT, expected 255"
cmp -s "$KEPT_GAME/starcraft.exe" "$DEMO_TREE/patch/1.09/starcraft.exe" ||
  fail "a missing /p: folder with /s switched the remembered folder"
expect_setting RecentPath "$KEPT_GAME"

# Handed to a running program, a /p: that does not exist gets the same box, in that program,
# and leaves its window's folder as it was: the next handed switch without /p: goes there.
new_user handedpath
"$SETTINGS_TOOL" "$CFG" "RecentPath=$KEPT_GAME" || fail "the settings could not be written"
start "$PROGRAM"
FIRST=$PID
main=$(wait_window Kovrane)
if [[ -z $main ]]; then
  fail "no main window; output: $(cat "$WORK/$CASE.out")"
else
  start "$PROGRAM" "/p:$WORK/no-game-here" /v:1.15 /s
  SECOND=$PID
  close_shown "Game Folder Not Found" handedpath-box "a handed missing /p: folder"
  wait_gone "Game Folder Not Found" || fail "the box did not go"
  finish "$SECOND"
  [[ $GOT == 255 ]] || fail "the second start ended with $GOT, expected 255"
  PID=$FIRST
  is_shown "Invalid Path" && fail "the handed missing /p: folder also showed \"Invalid Path\""
  start "$PROGRAM" /v:1.15 /s
  SECOND=$PID
  PID=$FIRST
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    cmp -s "$KEPT_GAME/starcraft.exe" "$DEMO_TREE/patch/1.15/starcraft.exe" && break
    is_shown "Invalid Path" && break
    sleep 0.1
  done
  cmp -s "$KEPT_GAME/starcraft.exe" "$DEMO_TREE/patch/1.15/starcraft.exe" ||
    fail "the window's folder was not kept: $(shown_windows | tr '\n' '|')"
  is_shown "Invalid Path" && answer_box "Invalid Path" Return
  finish "$SECOND"
  main=$(wait_window Kovrane)
  [[ -n $main ]] && "$WM_CLOSE" "$main"
fi
finish "$FIRST"
[[ $GOT == 0 ]] || fail "exit code $GOT, expected 0"
expect_setting RecentPath "$KEPT_GAME"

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
run_case switchandend none - 0 "/p:$GAME_DIR" /v:1.15 /s /x
cmp -s "$GAME_DIR/starcraft.exe" "$DEMO_TREE/patch/1.15/starcraft.exe" ||
  fail "the game folder does not hold release 1.15"
expect_settings RecentPath "$GAME_DIR"

# "/p:" naming the game's program itself, as Change Path asks for it, means its folder: no box.
run_case gamepathprogram none Kovrane 0 "/p:$GAME_DIR/StarCraft.exe"
expect_setting RecentPath "$GAME_DIR/"

# A damaged settings file is kept aside and the program starts with fresh settings.
run_case damaged damaged Kovrane 0
[[ $(cat "$CFG.damaged" 2>/dev/null) == 'not a settings record' ]] ||
  fail "the damaged file was not kept as kovrane.cfg.damaged"
expect_settings StartPath Position

# Every value the program reads stored as a type that is no text (a number, a list, a flag, no
# data): each counts as missing, the start goes on with the defaults and says so on standard
# error, and the close saves them as text (the size as a first start leaves it).
# <case> <type numbers of LangPack, Position, RecentPath, StartPath>: 0 none, 3 blob, 4 dword,
# 5 qword, 6 string list, 7 float, 8 bool.
while read -r name langpack position recent start; do
  PRESET=("LangPack@$langpack" "Position@$position" "RecentPath@$recent" "StartPath@$start")
  run_case "$name" preset Kovrane 0
  expect_setting StartPath "$SELF"
  expect_setting Position "$first_size"
  expect_setting LangPack english.lpk
  expect_setting RecentPath ""
  for key in LangPack Position RecentPath; do
    grep -q "\"$key\".*not text" "$WORK/$CASE.out" || fail "nothing told that $key is no text"
  done
done <<'CASES'
wrongtypes1 4 3 6 8
wrongtypes2 0 5 7 0
CASES

# A settings name that is a link leading nowhere or into a loop: the link itself is kept aside
# and the program starts with fresh settings, kept in a file of their own for the next start.
for links in dangling loop; do
  run_case "$links" "$links" Kovrane 0
  [[ -L $CFG.damaged && ! -L $CFG ]] || fail "$links: the link was not moved aside"
  [[ ! -e /nonexistent ]] || fail "$links: the link's target was made"
  expect_settings StartPath Position
  start "$PROGRAM"
  id=$(wait_window Kovrane)
  if [[ -z $id ]]; then
    fail "$links: the next start showed no window; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
  else
    "$WM_CLOSE" "$id"
  fi
  finish "$PID"
  [[ $GOT == 0 ]] || fail "$links: the next start ended with $GOT"
  [[ ! -e $CFG.damaged.1 ]] || fail "$links: the next start moved the new settings aside"
done

# An application-data folder that is a file: the program starts all the same, with settings
# that are not kept, and says why on standard error.
run_case blocked blocked Kovrane 0
[[ $(cat "$HOME_DIR/.config") == 'a file, not a folder' ]] || fail "the file in the way changed"
grep -q 'cannot be kept' "$WORK/$CASE.out" || fail "nothing told why the settings are not kept"

# A program without its volume: the fatal-error box (no pack yet, so its key is the caption).
PROGRAM=$WORK/kovrane-without-volume
without_volume "$PROGRAM"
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
  track "$COVER"
  cover_window=$(wait_window cover)
  before=$(md5sum <"$CFG")
  start "$KOVRANE"
  finish "$PID"
  [[ $GOT == 255 ]] || fail "the second instance ended with $GOT, expected 255"
  [[ $(md5sum <"$CFG") == "$before" ]] || fail "the second instance changed the settings"
  raised=
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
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

# --- language packs ----------------------------------------------------------------------------

# The locales of the Chinese cases, made in the build tree where the system lacks them.
use_locales "$LOCALES" zh_CN.UTF-8 zh_CN.GBK zh_TW.UTF-8 zh_HK.UTF-8

# A first start chooses among the volume's own packs by the system's locale (LANG, with no
# LC_ALL or LC_MESSAGES to override it): the window's own texts show the choice, a box's
# title here, and the close of the main window remembers it. <case> <LANG> <pack> <title of
# the box for a release the volume does not hold>
while read -r name lang chosen title; do
  new_user "$name-box"
  start env -u LC_ALL -u LC_MESSAGES "${LOCALE_ENV[@]}" "LANG=$lang" "$KOVRANE" /v:9.99
  close_shown "$title" "$name-box" "$lang"
  finish "$PID"
  [[ $GOT == 255 ]] || fail "$lang: exit code $GOT, expected 255"

  new_user "$name"
  start env -u LC_ALL -u LC_MESSAGES "${LOCALE_ENV[@]}" "LANG=$lang" "$KOVRANE"
  close_shown Kovrane "$name-main" "$lang"
  finish "$PID"
  [[ $GOT == 0 ]] || fail "$lang: exit code $GOT, expected 0"
  expect_setting LangPack "$chosen"
done <<'CASES'
lang-zh_CN     zh_CN.UTF-8 chinese_simplified.lpk  无效的版本
lang-zh_CN-gbk zh_CN.GBK   chinese_simplified.lpk  无效的版本
lang-zh_TW     zh_TW.UTF-8 chinese_traditional.lpk 無效的版本
lang-zh_HK     zh_HK.UTF-8 chinese_traditional.lpk 無效的版本
lang-fr_FR     fr_FR.UTF-8 english.lpk             Invalid Version
CASES

# LANGUAGE, the list GNU programs and the desktops' language settings use, comes before the
# locale, unless the locale is C; a bare zh is simplified Chinese: <case> <LANGUAGE> <LANG>
# <pack>.
while read -r name language lang chosen; do
  new_user "$name"
  start env -u LC_ALL -u LC_MESSAGES "${LOCALE_ENV[@]}" "LANGUAGE=$language" "LANG=$lang" "$KOVRANE"
  close_shown Kovrane "$name-main" "LANGUAGE=$language LANG=$lang"
  finish "$PID"
  expect_setting LangPack "$chosen"
done <<'CASES'
language-zh_TW  zh_TW:en en_US.UTF-8 chinese_traditional.lpk
language-en     en_US    zh_CN.UTF-8 english.lpk
language-c      zh_TW:en C           english.lpk
lang-zh         fr       zh          chinese_simplified.lpk
lang-zh-utf8    fr       zh.UTF-8    chinese_simplified.lpk
CASES

# The glyph forms follow the pack, not LANG: with fonts that draw Chinese characters in the
# forms of several regions (Noto CJK), the traditional pack under an English locale draws its
# menu bar the same whether the fonts' own default language (FC_LANG, which LANG sets
# otherwise) is traditional or simplified Chinese, whose fonts share their Latin letters.
# menu_bar <case> <FC_LANG>: the remembered pack's menu bar into the screenshot folder.
menu_bar() {
  new_user "$1"
  "$SETTINGS_TOOL" "$CFG" "LangPack=chinese_traditional.lpk" || fail "the settings could not be written"
  start env -u LC_ALL -u LC_MESSAGES -u LANGUAGE "${LOCALE_ENV[@]}" "FC_LANG=$2" LANG=en_US.UTF-8 \
    "$KOVRANE"
  local id
  id=$(wait_window Kovrane)
  [[ -n $id ]] || { fail "$1: no main window"; kill "$PID" 2>/dev/null; return; }
  sleep 0.5
  mkdir -p "$SHOTS"
  import -window "$id" -crop 300x24+0+0 +repage "$SHOTS/startup-$1.png" 2>/dev/null
  "$WM_CLOSE" "$id"
  finish "$PID"
}
menu_bar glyphs-zh-tw zh-tw
menu_bar glyphs-zh-cn zh-cn
differing=$(compare -metric AE "$SHOTS/startup-glyphs-zh-tw.png" "$SHOTS/startup-glyphs-zh-cn.png" \
  null: 2>&1)
[[ $differing == 0 ]] || fail "the traditional pack's menu bar follows FC_LANG ($differing pixels)"

# A program whose volume holds several packs: the demo tree with the simplified and traditional
# Chinese test packs in place of the shipped ones (whose locales they share), one for another
# program (never offered), and a file that is no pack at all (not named *.lpk, so only a
# remembered name reaches it).
PACKS_TREE=$WORK/packs-tree
cp -r "$DEMO_TREE" "$PACKS_TREE"
rm "$PACKS_TREE"/lpk/chinese_*.lpk
cp "$TEST_PACKS/zh_CN.lpk" "$TEST_PACKS/zh_TW.lpk" "$TEST_PACKS/other-app.lpk" "$PACKS_TREE/lpk/"
printf 'not a language pack' >"$PACKS_TREE/lpk/damaged.pak"
PACKS_PROGRAM=$WORK/kovrane-with-packs
without_volume "$PACKS_PROGRAM"
"$PACKER" --append "$PACKS_PROGRAM" "$PACKS_TREE" >/dev/null ||
  fail "no program with the test packs could be made"

# A remembered pack that is gone or does not load gives way to the automatic choice, which is
# remembered instead: <case> <program> <locale> <remembered> <chosen>. The locale reaches the
# program only, through env.
while read -r name program locale remembered chosen; do
  PRESET=("LangPack=$remembered")
  PROGRAM=env run_case "$name" preset Kovrane 0 "LC_ALL=$locale" "$program"
  expect_setting LangPack "$chosen"
done <<CASES
stalepack       $KOVRANE        en_US.UTF-8 gone.lpk    english.lpk
stalepacklocale $PACKS_PROGRAM  zh_TW.UTF-8 gone.lpk    zh_TW.lpk
damagedpack     $PACKS_PROGRAM  zh_CN.UTF-8 damaged.pak zh_CN.lpk
CASES
PROGRAM=$KOVRANE

# /lpk shows the chooser even with a remembered pack, opened on that pack, else on the pack
# the locale chooses: <case> <program> <remembered, - for none> <locale> <keys, comma-separated>
# <chosen>. The list is sorted by the packs' English names: Chinese (Simplified), Chinese
# (Traditional), English, for the test packs as for the program's own three. Enter keeps the
# pack it opened on; cancelled, the chooser keeps the remembered pack, or loads the first
# English one when none is remembered.
while read -r name program remembered locale keys chosen; do
  new_user "$name"
  [[ $remembered == - ]] || "$SETTINGS_TOOL" "$CFG" "LangPack=$remembered"
  start env "${LOCALE_ENV[@]}" "LC_ALL=$locale" "$program" /lpk
  chooser=$(wait_window "Select Language")
  if [[ -z $chooser ]]; then
    fail "no language chooser appeared; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
    finish "$PID"
    continue
  fi
  [[ -n $(visible_window Kovrane) ]] && fail "the main window was shown beside the chooser"
  sleep 0.3 # the list takes the keyboard once the dialog is up
  screenshot "$name-chooser"
  xdotool windowfocus "$chooser" key --delay 100 ${keys//,/ }
  close_shown Kovrane "$name-main" "after the chooser"
  finish "$PID"
  [[ $GOT == 0 ]] || fail "exit code $GOT, expected 0"
  expect_setting LangPack "$chosen"
done <<CASES
choosepack   $PACKS_PROGRAM zh_CN.lpk              en_US.UTF-8 Down,Return zh_TW.lpk
keepchoice   $PACKS_PROGRAM zh_TW.lpk              en_US.UTF-8 Return      zh_TW.lpk
cancelchoice $PACKS_PROGRAM zh_CN.lpk              en_US.UTF-8 Escape      zh_CN.lpk
firstchoice  $PACKS_PROGRAM -                      zh_TW.UTF-8 Return      zh_TW.lpk
firstcancel  $PACKS_PROGRAM -                      zh_TW.UTF-8 Escape      english.lpk
lpk-shipped  $KOVRANE       chinese_simplified.lpk en_US.UTF-8 Down,Return chinese_traditional.lpk
CASES

# --- the window's size ---------------------------------------------------------------------------

# A remembered size is the window's, centred on the 1280 x 1024 screen; the size it has when it
# is closed is remembered.
new_user position
"$SETTINGS_TOOL" "$CFG" Position=800,600
start "$KOVRANE"
main=$(wait_window Kovrane)
if [[ -z $main ]]; then
  fail "no main window; output: $(cat "$WORK/$CASE.out")"
  kill "$PID" 2>/dev/null
else
  geometry=$(window_geometry "$main")
  [[ $geometry == 800x600+240+212 ]] ||
    fail "the window lies at $geometry, expected 800x600+240+212"
  xdotool windowsize "$main" 900 650
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    [[ $(window_geometry "$main") == 900x650+* ]] && break
    sleep 0.1
  done
  sleep 0.3 # the toolkit takes the new size from the server's notice
  "$WM_CLOSE" "$main"
fi
finish "$PID"
[[ $GOT == 0 ]] || fail "exit code $GOT, expected 0"
expect_setting Position 900,650

# --- a failure inside the event loop ---------------------------------------------------------

# The switch cannot write a file of the release (a folder of that name is in the way): the
# button's handler says so in its box, which names the file, and the program goes on. The
# folder is left without a game program, so that it passes for no release.
new_user eventloop
GAME_DIR=$WORK/eventloop-game
mkdir -p "$GAME_DIR/staredit.exe"
cp "$DEMO_TREE/patch/1.09/starcraft.exe" "$GAME_DIR/"
printf 'kept' >"$GAME_DIR/staredit.exe/inside"
start "$KOVRANE" "/p:$GAME_DIR" /v:1.15
main=$(wait_window Kovrane)
if [[ -z $main ]]; then
  fail "no main window; output: $(cat "$WORK/$CASE.out")"
  kill "$PID" 2>/dev/null
else
  sleep 0.3
  xdotool windowfocus "$main" key alt+s
  box=$(wait_window "Switch Not Finished")
  if [[ -z $box ]]; then
    fail "no box after the failed switch; output: $(cat "$WORK/$CASE.out")"
    kill "$PID" 2>/dev/null
  else
    sleep 0.3
    screenshot eventloop-box
    "$WM_CLOSE" "$box"
    wait_gone "Switch Not Finished" || fail "the box did not go"
    is_shown Kovrane || fail "the main window went with the failed switch"
    "$WM_CLOSE" "$main"
  fi
fi
finish "$PID"
[[ $GOT == 0 ]] || fail "exit code $GOT, expected 0 after the window's close"
expect_setting StartPath "$SELF"
[[ -e $GAME_DIR/starcraft.exe ]] &&
  fail "the failed switch left a game program, so the folder passes for a release"
[[ $(cat "$GAME_DIR/staredit.exe/inside" 2>/dev/null) == kept ]] ||
  fail "the folder in the way of the failed switch changed"

# --- the tray ----------------------------------------------------------------------------------

# A tray host docked in the bottom left corner, 64 x 32 pixels, for this case only: the program
# puts its icon there, at the host's left end.
SCREEN_HEIGHT=$(xwininfo -root | awk '/Height:/ { print $NF }')
ICON_X=8 ICON_Y=$((SCREEN_HEIGHT - 16))
new_user tray
trayer --edge bottom --align left --widthtype pixel --width 64 --heighttype pixel --height 32 \
  >"$WORK/trayer.out" 2>&1 &
TRAYER=$!
track "$TRAYER"
for ((i = 0; i < 50; i++)); do
  panel=$(xwininfo -root -tree | awk '$2 == "\"panel\":" { print $1; exit }')
  [[ -n $panel ]] && break
  sleep 0.1
done
[[ -n $panel ]] || fail "the tray host did not start: $(cat "$WORK/trayer.out")"
start "$KOVRANE"
main=$(wait_window Kovrane)
# The icon docks as a window of the program's inside the host's panel.
docked=
for ((i = 0; i < 50; i++)); do
  [[ -n $panel ]] && xwininfo -id "$panel" -tree 2>/dev/null | grep -q '"kovrane"' &&
    docked=yes && break
  sleep 0.1
done
[[ -n $docked ]] || fail "the program's icon did not dock in the tray host"
if [[ -z $main ]]; then
  fail "no main window; output: $(cat "$WORK/$CASE.out")"
  kill "$PID" 2>/dev/null
else
  screenshot tray-shown
  shown_size=$(window_geometry "$main" | sed 's/+.*//; s/x/,/')
  # Without a window manager the server carries out no minimise request: the window is
  # iconified the way a window manager does it, by unmapping it (the toolkit then reports the
  # window as minimised). Only a window the program hid itself comes back with the click below.
  xdotool windowunmap "$main"
  wait_hidden Kovrane || fail "the minimised window stayed on the screen"
  screenshot tray-hidden
  click_at "$ICON_X" "$ICON_Y" 1
  main=$(wait_window Kovrane)
  [[ -n $main ]] || fail "a click on the tray icon did not bring the window back"
  screenshot tray-back
  click_at "$ICON_X" "$ICON_Y" 1
  wait_hidden Kovrane || fail "a second click on the tray icon did not hide the window"
  # The tray menu of a hidden window: "Show Main Window", a line, "Exit Kovrane".
  click_at "$ICON_X" "$ICON_Y" 3
  sleep 0.5
  screenshot tray-menu
  xdotool key --delay 100 Up Return
fi
finish "$PID"
[[ $GOT == 0 ]] || fail "exit code $GOT, expected 0 after \"Exit Kovrane\""
expect_setting Position "${shown_size:-none}"
kill "$TRAYER" 2>/dev/null
wait "$TRAYER" 2>/dev/null

# Without a display (over SSH) a switch of the command line cannot start: it says what the
# program needs and how to run it, and ends with 255, touching nothing.
new_user nodisplay
GAME=$WORK/nodisplay/game
mkdir -p "$GAME"
cp -r "$DEMO_TREE/patch/1.15/." "$GAME"
start env -u DISPLAY -u WAYLAND_DISPLAY "$KOVRANE" "/p:$GAME" /v:1.09 /s /x
finish "$PID"
[[ $GOT == 255 ]] || fail "without a display: exit code $GOT, expected 255"
grep -q "no display.*xvfb-run -a" "$WORK/$CASE.out" ||
  fail "without a display the program did not say what it needs: $(cat "$WORK/$CASE.out")"
holds_release "$GAME" "$DEMO_TREE/patch/1.15" || fail "without a display the folder changed"

# --- the start script of a newcomer (scripts/run.sh) ---------------------------------------------

# A copy of the script in a tree of its own, with stand-ins for cmake, dpkg-query and apt-get
# that note their calls, on a PATH without xvfb-run (the system's folders of programs, linked,
# all but it). Without a display it builds, makes the demo folder and switches it from the
# command line under a virtual X server that it starts itself, once apt-get has installed
# xvfb-run; it never asks the newcomer to run a program that is not there. With a display, a
# first run says that it builds (minutes) and that JOBS sets how many steps run at once, before
# it builds. The stand-in cmake fails unless FAKE_BUILD names what its build makes: "real"
# links the program, the packer and the demo volume of this build; "stub" a program that notes
# its arguments.
CASE=runscript
SCRIPT_TREE=$WORK/runscript/tree
STANDINS=$WORK/runscript/bin
SYSTEM_BIN=$WORK/runscript/system
CALLS=$WORK/runscript/calls
mkdir -p "$SCRIPT_TREE/scripts" "$STANDINS" "$SYSTEM_BIN"
cp "$(dirname "$0")/../../../scripts/run.sh" "$(dirname "$0")/../../../scripts/packages.sh" \
  "$SCRIPT_TREE/scripts/"
for dir in /usr/local/bin /usr/bin /bin; do
  for tool in "$dir"/*; do
    name=${tool##*/}
    [[ $name == xvfb-run || -e $SYSTEM_BIN/$name ]] || ln -s "$tool" "$SYSTEM_BIN/$name"
  done
done
cat >"$STANDINS/cmake" <<EOF_CMAKE
#!/bin/sh
echo "cmake \$*" >>"$CALLS"
case \${FAKE_BUILD:-} in
  real) ln -sf "$KOVRANE" app/kovrane; ln -sf "$PACKER" tools/kovrane-pack
        ln -sf "$(dirname "$KOVRANE")/demo.vol" app/demo.vol ;;
  stub) rm -f app/kovrane
        printf '#!/bin/sh\necho "kovrane \$*" >>"%s"\n' "$CALLS" >app/kovrane
        chmod +x app/kovrane; ln -sf "$PACKER" tools/kovrane-pack
        ln -sf "$(dirname "$KOVRANE")/demo.vol" app/demo.vol ;;
  *) exit 1 ;;
esac
EOF_CMAKE
# The fake build runs in the tree's build folder, made by the stand-in's first call.
sed -i 's|^case|mkdir -p build/release/app build/release/tools; touch build/release/build.ninja; cd build/release\ncase|' "$STANDINS/cmake"
# dpkg-query: every package is installed but xvfb, until apt-get has installed it.
cat >"$STANDINS/dpkg-query" <<EOF_DPKG
#!/bin/sh
for last; do :; done
[ "\$last" = xvfb ] && [ ! -e "$STANDINS/xvfb-run" ] && exit 1
printf "install ok installed"
EOF_DPKG
cat >"$STANDINS/apt-get" <<EOF_APT
#!/bin/sh
echo "apt-get \$*" >>"$CALLS"
case " \$* " in *" xvfb "*) printf '#!/bin/sh\nexec /usr/bin/xvfb-run "\$@"\n' >"$STANDINS/xvfb-run"
  chmod +x "$STANDINS/xvfb-run" ;; esac
EOF_APT
printf '#!/bin/sh\nexec "$@"\n' >"$STANDINS/sudo"
chmod +x "$STANDINS"/*
RUN_HOME=$WORK/runscript/home
DEMO_GAME=$RUN_HOME/.local/share/kovrane/demo-game
run_script() { # run_script <environment...> -- <argument...>: OUT := its output, GOT := its status
  local environment=()
  while (($#)) && [[ $1 != -- ]]; do environment+=("$1"); shift; done
  (($#)) && shift
  rm -f "$CALLS"
  env -u DISPLAY -u WAYLAND_DISPLAY -u JOBS -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u WINE \
    HOME="$RUN_HOME" PATH="$STANDINS:$SYSTEM_BIN" "${environment[@]}" \
    bash "$SCRIPT_TREE/scripts/run.sh" "$@" >"$WORK/runscript/out" 2>&1
  GOT=$?
  OUT=$(cat "$WORK/runscript/out")
}
mkdir -p "$RUN_HOME"
# holds <release>: the demo folder holds that release of the demo volume.
holds() { holds_release "$DEMO_GAME" "$DEMO_TREE/patch/$1"; }

# Without a display and without xvfb-run: built, made with 1.15, switched to 1.16.1.
run_script FAKE_BUILD=real
[[ $GOT == 0 ]] || fail "run.sh without a display: exit code $GOT, expected 0: $OUT"
[[ $OUT == *"no display"* ]] || fail "run.sh without a display did not say so: $OUT"
[[ $OUT == *"xvfb-run -a bash scripts/run.sh"* ]] &&
  fail "run.sh without a display asks for a command it does not need: $OUT"
grep -q '^cmake -S . -B build/release' "$CALLS" ||
  fail "run.sh without a display did not build: $(cat "$CALLS" 2>&1)"
grep -q '^apt-get install .* xvfb' "$CALLS" || fail "run.sh did not install xvfb: $(cat "$CALLS")"
[[ $OUT == *"Before: 1.15. After: 1.16.1."* ]] || fail "run.sh did not tell the switch: $OUT"
[[ $OUT == *"build/release/app/kovrane /p:$DEMO_GAME"* ]] ||
  fail "run.sh did not give the command of a desktop: $OUT"
holds 1.16.1 || fail "run.sh without a display did not switch the demo folder to 1.16.1"

# Again, with a release asked for: the existing folder is switched to it.
run_script FAKE_BUILD=real -- 1.09
[[ $GOT == 0 ]] || fail "run.sh 1.09 without a display: exit code $GOT: $OUT"
[[ $OUT == *"Before: 1.16.1. After: 1.09."* ]] || fail "run.sh 1.09 did not tell the switch: $OUT"
grep -q '^apt-get' "$CALLS" && fail "run.sh installed again: $(cat "$CALLS")"
holds 1.09 || fail "run.sh 1.09 did not switch the demo folder to 1.09"

# With a display: the folder's release said, and switched by the program when another is asked.
run_script DISPLAY=:99 FAKE_BUILD=stub -- 1.10
[[ $OUT == *"holds 1.09"* ]] || fail "run.sh 1.10 did not say what the folder holds: $OUT"
grep -qxF "kovrane /p:$DEMO_GAME /v:1.10 /s" "$CALLS" ||
  fail "run.sh 1.10 did not have the folder switched: $(cat "$CALLS")"
run_script DISPLAY=:99 FAKE_BUILD=stub
[[ $OUT == *"holds 1.09"* ]] || fail "run.sh did not say what the folder holds: $OUT"
grep -qxF "kovrane /p:$DEMO_GAME" "$CALLS" || fail "run.sh did not open the window: $(cat "$CALLS")"

# A first run with a display says that it builds, and for how long, before it builds.
rm -rf "$SCRIPT_TREE/build"
run_script DISPLAY=:99 JOBS=3
[[ $OUT == *"some minutes"*"JOBS"* ]] || fail "run.sh did not say that its first run builds: $OUT"
[[ $(head -1 "$CALLS" 2>/dev/null) == "cmake -S . -B build/release"* ]] ||
  fail "run.sh did not build: $(cat "$CALLS" 2>&1)"
[[ $OUT == *"3 build steps"* ]] || fail "run.sh did not take JOBS: $OUT"

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all start-up cases passed"

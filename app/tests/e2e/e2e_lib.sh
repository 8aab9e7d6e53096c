# Shared by the end-to-end scripts of the real program: one isolated user per case (home,
# configuration, data and Wine prefix of its own), starting and waiting for the program,
# finding windows by their exact titles, and reading the settings file.
#
# The sourcing script sets WAIT_SECONDS; FAILURES counts the calls of fail.

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kovrane-e2e.XXXXXX")
# The processes the case started (track), each with its start time: only those are signalled.
PIDS=()
declare -A STARTED=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do signal_ours "$pid" TERM; done
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILURES=0
fail() { echo "FAIL [$CASE]: $*"; FAILURES=$((FAILURES + 1)); }

# --- one isolated user per case ----------------------------------------------------------------

# new_user <name>: a home folder with its own configuration, data and Wine prefix.
new_user() {
  CASE=$1
  HOME_DIR=$WORK/$CASE/home
  mkdir -p "$HOME_DIR/.config" "$HOME_DIR/.local/share" "$HOME_DIR/wine"
  CFG=$HOME_DIR/.config/kovrane.cfg
}

# start <program> <argument...>: runs it in the background as the case's user; PID is its id.
start() {
  env -u APPDATA HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
    XDG_DATA_HOME="$HOME_DIR/.local/share" WINEPREFIX="$HOME_DIR/wine" "$@" \
    >"$WORK/$CASE.out" 2>&1 &
  PID=$!
  track "$PID"
}

# finish <pid>: GOT := its exit code, or 124 when it did not end within the wait. Not in a
# subshell: only the shell that started it can wait for it.
finish() {
  local pid=$1 i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    has_ended "$pid" && break
    sleep 0.1
  done
  if ! has_ended "$pid"; then
    signal_ours "$pid" KILL
    wait "$pid" 2>/dev/null
    GOT=124
    return
  fi
  wait "$pid"
  GOT=$?
}

# wait_for <command...>: true once the command succeeds, tried every 0.1 s within the wait.
wait_for() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# --- windows ---------------------------------------------------------------------------------

# visible_window <title>: the id of a shown window of exactly that title, or nothing. The
# search ignores case, and the toolkit's helper windows are called "kovrane": the names are
# compared again.
visible_window() {
  local id
  # xdotool reads window names in the C locale and never matches a title beyond ASCII (the
  # Chinese packs' boxes): those are found in xwininfo's tree, which shows the names in UTF-8.
  if [[ $1 == *[![:ascii:]]* ]]; then
    for id in $(xwininfo -root -tree | awk -v title="\"$1\":" 'index($0, title) { print $1 }'); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return; }
    done
    return
  fi
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]] && { echo "$id"; return; }
  done
}

# wait_window <title>: waits for such a window and prints its id; nothing after the wait.
wait_window() {
  local i id
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    id=$(visible_window "$1")
    [[ -n $id ]] && { echo "$id"; return; }
    sleep 0.1
  done
}

# stacking_rank <id>: the window's place among the root's children as xwininfo lists them,
# the top one first.
stacking_rank() {
  xwininfo -root -children | awk -v id="$(printf '0x%x' "$1")" '$1 == id { print NR; exit }'
}

# --- the settings file -----------------------------------------------------------------------

# setting_has <text>: a name (stored as UTF-8) or a text value (UTF-16) of the settings file.
setting_has() {
  [[ -f $CFG ]] && { strings -a "$CFG"; strings -el "$CFG"; } | grep -qxF -- "$1"
}

expect_settings() { # expect_settings <text...>
  local text
  for text in "$@"; do setting_has "$text" || fail "the settings file lacks \"$text\""; done
}


# --- boxes and windows, continued ---------------------------------------------------------------

# shown_windows: the titles of every shown window that has one, a line each.
shown_windows() {
  local id name
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    name=$(xdotool getwindowname "$id" 2>/dev/null)
    [[ -n $name ]] && echo "$name"
  done
}

# is_shown <title>: a window of exactly that title is shown; the title is no pattern.
is_shown() {
  shown_windows | grep -qxF -- "$1"
}

# is_minimised <title>: a window of exactly that title asks to be minimised (a window manager
# then iconifies it; a bare X server shows it anyway).
is_minimised() {
  local id
  for id in $(xdotool search --name '' 2>/dev/null); do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]] || continue
    xprop -id "$id" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN && return 0
  done
  return 1
}

# wait_shown <title> / wait_gone <title>: true once such a window is shown / none is.
wait_shown() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    is_shown "$1" && return 0
    sleep 0.1
  done
  return 1
}
wait_gone() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    is_shown "$1" || return 0
    sleep 0.1
  done
  return 1
}

# answer_box <title> <key>: waits for the box of that title, gives it the keyboard and presses
# the key (alt+y: "Yes", alt+n: "No"); true once the box has gone. A press the box did not see
# yet is repeated, never one that it answered.
answer_box() {
  local id try i
  id=$(wait_window "$1")
  [[ -n $id ]] || return 1
  for ((try = 0; try < 3; try++)); do
    xdotool windowfocus --sync "$id" 2>/dev/null
    xdotool key --clearmodifiers "$2"
    for ((i = 0; i < 30; i++)); do
      xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$id" || return 0
      sleep 0.1
    done
  done
  return 1
}

# --- folders ---------------------------------------------------------------------------------

# tree_digest <folder>: each file's path inside the folder and its MD5 digest, sorted.
tree_digest() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum)
}

# holds_release <folder> <release folder>: every file of the release is in the folder, byte for
# byte; the folder's other files do not matter.
holds_release() {
  local file
  while IFS= read -r -d '' file; do
    cmp -s "$2/$file" "$1/$file" || return 1
  done < <(cd "$2" && find . -type f -print0)
}

# folder_listing <folder>: every entry inside the folder a line, in the C locale's order: "dir
# <path>" for a folder, "<MD5 digest> <path>" for a file, "<find's type letter> <path>" for
# anything else (a link, say). Two folders of equal listings hold the same entries, byte for
# byte.
folder_listing() {
  local type path
  (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | while read -r type path; do
    case $type in
      d) echo "dir $path" ;;
      f) echo "$(md5sum <"$path" | cut -d' ' -f1) $path" ;;
      *) echo "$type $path" ;;
    esac
  done | LC_ALL=C sort)
}

# replaced_listing <listing> <release folder>: what a folder of that listing must hold after a
# switch to the release: the release's entries, and those of the listing that no entry of the
# release replaces (names compared without regard to case, as the switch resolves them).
replaced_listing() {
  local release
  release=$(folder_listing "$2")
  {
    echo "$release"
    awk 'NR == FNR { sub(/^[^ ]* /, ""); taken[tolower($0)] = 1; next }
      { path = $0; sub(/^[^ ]* /, "", path); if (!(tolower(path) in taken)) print }' \
      <(echo "$release") <(echo "$1")
  } | grep -v '^$' | LC_ALL=C sort
}

# listing_within <listing> <required> [<allowed>]: the listing has every line of required, and
# no line that is neither required nor allowed. Otherwise the lines missing and the lines too
# many are printed.
listing_within() {
  local missing extra
  missing=$(LC_ALL=C comm -23 <(echo "$2") <(echo "$1"))
  extra=$(LC_ALL=C comm -23 <(echo "$1") <({ echo "$2"; echo "${3:-}"; } | LC_ALL=C sort -u))
  [[ -z $missing && -z $extra ]] && return 0
  echo "missing: ${missing:-none}; not expected: ${extra:-none}"
  return 1
}

# make_large_program <kovrane> <demo tree> <packer> <release[=MiB]...>: TREE := a copy of the
# demo tree with eight files of that many MiB (default 8) of its own added to each release
# named, and PROGRAM := a copy of the program carrying it. False, after saying why, when the
# volume could not be made.
make_large_program() {
  local kovrane=$1 demo=$2 packer=$3 release i mib
  shift 3
  TREE=$WORK/tree
  cp -r "$demo" "$TREE"
  for release; do
    mib=8
    [[ $release == *=* ]] && mib=${release#*=} release=${release%%=*}
    mkdir -p "$TREE/patch/$release/data"
    for i in 1 2 3 4 5 6 7 8; do
      head -c $((mib << 20)) /dev/urandom >"$TREE/patch/$release/data/part$i.dat"
    done
  done
  PROGRAM=$WORK/kovrane-large
  cp "$kovrane" "$PROGRAM"
  "$packer" --compression none --append "$PROGRAM" "$TREE" >"$WORK/pack.out" 2>&1 && return
  echo "FAIL: no program with the large releases could be made: $(cat "$WORK/pack.out")"
  return 1
}

# without_volume <file>: $KOVRANE as the linker made it, without the volume after it (the
# tail's last 10 bytes: the volume's size in 8 bytes and a 2-byte mark).
without_volume() {
  local size volume
  size=$(stat -c %s "$KOVRANE")
  volume=$(tail -c 10 "$KOVRANE" | head -c 8 | od -An -tu8 | tr -d ' ')
  head -c $((size - volume - 10)) "$KOVRANE" >"$1"
  chmod +x "$1"
}

# leftovers <folder>: the temporary files of interrupted writes in the folder, a line each.
leftovers() {
  find "$1" -name '*.tmp-*' -printf '%P\n'
}

# reads_as: the release of TREE whose game program the folder GAME's is, as detection tells
# it, or Unknown.
reads_as() {
  local release
  if [[ -f $GAME/starcraft.exe ]]; then
    for release in "$TREE"/patch/*/; do
      cmp -s "$release/starcraft.exe" "$GAME/starcraft.exe" && { basename "$release"; return; }
    done
  fi
  echo Unknown
}

# writing: a switch writes GAME: the old program is aside, or a file is written beside its
# target.
# Polled while a switch runs: it starts no command, so that a poll on a loaded machine is quick
# enough to see a short switch.
writing() {
  [[ -e $GAME/starcraft.exe ]] || return 0
  local file
  for file in "$GAME"/*.tmp-* "$GAME"/*/*.tmp-* "$GAME"/*/*/*.tmp-*; do
    [[ -e $file ]] && return 0
  done
  return 1
}

# tree_state <folder>: each entry's path, inode and modification time (the folder's own too):
# equal before and after when nothing was written, replaced or renamed.
tree_state() {
  find "$1" -printf '%P %i %T@ %s\n' | sort
}

# --- processes -------------------------------------------------------------------------------

# has_ended <pid>: true when the process the case started under that id (track) is gone or only
# waits to be reaped; a later process that the system gave the same id is not it.
has_ended() {
  [[ -n ${STARTED[$1]:-} ]] || return 0
  proc_stat "$1"
  [[ $PROC_START == "${STARTED[$1]}" ]] || return 0
  [[ -z $PROC_STATE || $PROC_STATE == Z || $PROC_STATE == X ]]
}

# proc_stat <pid>: PROC_STATE and PROC_START := the process's state letter and when it started
# (clock ticks since boot), both empty without such a process. It starts no command: polls of
# has_ended stay quick on a loaded machine.
proc_stat() {
  local stat
  local -a fields
  PROC_STATE= PROC_START=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<<"${stat##*) }"
  PROC_STATE=${fields[0]} PROC_START=${fields[19]}
}

# start_time <pid>: when the process started, which tells it from a later process that the
# system gave the same id.
start_time() {
  proc_stat "$1"
  echo "$PROC_START"
}

# is_gone <pid> <start time>: the process that started then has gone: no process has its id,
# another one has it now, or every thread of it has ended (a zombie that its parent has not
# reaped yet runs nothing and holds nothing open).
is_gone() {
  local task state
  [[ $(start_time "$1") == "$2" ]] || return 0
  for task in "/proc/$1/task/"*; do
    state=$(sed 's/.*) //; s/ .*//' "$task/stat" 2>/dev/null)
    [[ -z $state || $state == Z || $state == X ]] || return 1
  done
  return 0
}

# process_report <pid>: what /proc tells of the process, a line for a failure's message.
process_report() {
  local proc=/proc/$1
  echo "exe=$(readlink "$proc/exe" 2>/dev/null) args=[$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)]" \
    "$(grep -E '^(State|PPid|Threads):' "$proc/status" 2>/dev/null | tr '\t\n' '  ')" \
    "started=$(start_time "$1")"
}

# --- the case's own processes ----------------------------------------------------------------

# track <pid>: a process the case started, with its start time, for cleanup, has_ended and
# signal_ours. Right after the start: until the shell has waited for it, even an ended process
# keeps its id and its start time.
track() {
  STARTED[$1]=$(start_time "$1")
  PIDS+=("$1")
}

# signal_ours <pid> <signal>: sends the signal to the process the case started under that id,
# and to nothing else: not after it has ended, nor to a later process given its id.
signal_ours() {
  has_ended "$1" || kill -s "$2" "$1" 2>/dev/null
}

# --- locales -----------------------------------------------------------------------------------

# use_locales <folder> <locale...>: LOCALE_ENV := what a start needs in its environment to run
# in those locales (e.g. zh_CN.UTF-8). Where the system lacks one, all of them are made from the
# system's locale sources into folder, and the program finds them there (LOCPATH).
use_locales() {
  local folder=$1 spec missing=
  shift
  LOCALE_ENV=()
  for spec; do
    [[ $(LC_ALL=$spec locale charmap 2>/dev/null) == "${spec#*.}" ]] || missing=yes
  done
  [[ -n $missing ]] || return 0
  mkdir -p "$folder"
  for spec; do
    # localedef warns about the sources (and says so in its status) yet makes the locale.
    [[ -d $folder/$spec ]] ||
      localedef -i "${spec%.*}" -f "${spec#*.}" "$folder/$spec" >/dev/null 2>&1 ||
      [[ -d $folder/$spec ]] || fail "the locale $spec could not be made"
  done
  LOCALE_ENV=("LOCPATH=$folder")
}

# Shared by the end-to-end scripts of the real program: one isolated user per case (home,
# configuration, data and Wine prefix of its own), starting and waiting for the program,
# finding windows by their exact titles, and reading the settings file.
#
# The sourcing script sets WAIT_SECONDS; FAILURES counts the calls of fail.

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kovrane-e2e.XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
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
  PIDS+=("$PID")
}

# finish <pid>: GOT := its exit code, or 124 when it did not end within the wait. Not in a
# subshell: only the shell that started it can wait for it.
finish() {
  local pid=$1 i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    GOT=124
    return
  fi
  wait "$pid"
  GOT=$?
}

# --- windows ---------------------------------------------------------------------------------

# visible_window <title>: the id of a shown window of exactly that title, or nothing. The
# search ignores case, and the toolkit's helper windows are called "kovrane": the names are
# compared again.
visible_window() {
  local id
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


#!/usr/bin/env bash
# The switch with the real Wine: the demo release's game (a small Windows program that opens a
# window titled with its release) is started by one switch, found running and ended by the
# next one, which writes the other release and starts its game. One Wine prefix serves the
# whole run (its first start is slow); the road is taken three times over.
#
# wine_e2e.sh <kovrane> <demo tree>; exit code 77 when Wine or the built demo game is missing.
set -u

KOVRANE=$1
DEMO_TREE=$2
WAIT_SECONDS=30

if [[ ! -x /usr/bin/wine ]]; then
  echo "SKIP: /usr/bin/wine is not installed (Debian's package wine)"
  exit 77
fi
if [[ $(head -c 2 "$DEMO_TREE/patch/1.15/starcraft.exe") != MZ ]]; then
  echo "SKIP: the demo games are placeholders (no x86_64-w64-mingw32-g++ at build time)"
  exit 77
fi

source "$(dirname "$0")/e2e_lib.sh"

new_user wine

# Wine as the case's user: no question about Mono or Gecko, no debug output.
as_user() {
  env -u APPDATA -u WINE HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" \
    XDG_DATA_HOME="$HOME_DIR/.local/share" WINEPREFIX="$HOME_DIR/wine" \
    WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all "$@"
}

STARTING=()
stop_wine() {
  local pid
  for pid in "${STARTING[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  [[ -n ${SERVER-} ]] && kill -CONT "$SERVER" 2>/dev/null
  as_user wineserver -k 2>/dev/null
  cleanup
}
trap stop_wine EXIT

as_user wineboot -i >"$WORK/wineboot.out" 2>&1
as_user wineserver -w

# The game where its installer puts it: on the prefix's drive C:.
GAME=$HOME_DIR/wine/drive_c/Games/StarCraft
GAME_DOS='C:\Games\StarCraft\starcraft.exe'
mkdir -p "$GAME"
cp -r "$DEMO_TREE/patch/1.09/." "$GAME"

is_loader() { case ${1##*/} in wine | wine64 | wine-preloader | wine64-preloader) ;; *) false ;; esac; }

# program_of <pid>: PROGRAM := the program that a Wine process runs or is starting, as Wine was
# given it: its first argument once Wine has started it; the first after Wine's loader while it
# starts; the one after the launcher script while the shell still runs that script. Empty for
# another process. No subshell, and no command for a process that names no game: the scan
# reads every process of a loaded machine.
program_of() {
  local exe args=() i=0
  PROGRAM=
  mapfile -d '' -t args 2>/dev/null <"/proc/$1/cmdline" || return
  [[ ${args[*]-} == *starcraft.exe* ]] || return
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return
  if ! is_loader "$exe"; then
    if is_loader "${args[1]-}"; then
      i=1
    elif [[ ${args[1]-} == -* ]] && is_loader "${args[2]-}"; then
      i=2
    else
      return
    fi
  fi
  while ((i < ${#args[@]})) && is_loader "${args[i]}"; do i=$((i + 1)); done
  PROGRAM=${args[i]-}
}

# game_pids: the Wine processes running (or starting) the game folder's program, however Wine
# was given it: by its path, by its drive path in our prefix, or by its bare name from the
# folder.
game_pids() {
  local proc
  for proc in /proc/[0-9]*; do
    program_of "${proc#/proc/}"
    if [[ $PROGRAM == "$GAME/starcraft.exe" ||
      ($PROGRAM == "$GAME_DOS" && $'\n'$(tr '\0' '\n' 2>/dev/null <"$proc/environ")$'\n' == \
        *$'\n'"WINEPREFIX=$HOME_DIR/wine"$'\n'*) ||
      ($PROGRAM == starcraft.exe && $(readlink "$proc/cwd") == "$GAME") ]]; then
      echo "${proc#/proc/}"
    fi
  done
}

title() { echo "StarCraft $1 (Kovrane demo)"; }

# switch_to <release>: the shortcuts' switch to the release; the game that ran before ends,
# its window goes, the folder holds the release and the release's game shows its window.
RUNNING=
switch_to() {
  local release=$1 old pid
  CASE="round$ROUND-to-$release"
  local -A started=()
  old=$(game_pids)
  if [[ -n $RUNNING && -z $old ]]; then
    fail "the game of $RUNNING is not found running"
  fi
  for pid in $old; do
    started[$pid]=$(start_time "$pid")
    echo "$CASE: before the switch, process $pid: $(process_report "$pid")"
  done
  start env -u WINE WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all \
    "$KOVRANE" "/p:$GAME" "/v:$release" /snr /q /x
  finish "$PID"
  [[ $GOT == 0 ]] || fail "exit code $GOT, expected 0; output: $(cat "$WORK/$CASE.out")"
  for pid in $old; do
    is_gone "$pid" "${started[$pid]}" ||
      fail "the game of $RUNNING (process $pid) runs on: $(process_report "$pid")"
  done
  if [[ -n $RUNNING ]]; then
    wait_gone "$(title "$RUNNING")" || fail "the window of $RUNNING is still shown"
  fi
  holds_release "$GAME" "$DEMO_TREE/patch/$release" ||
    fail "the game folder does not hold release $release"
  wait_shown "$(title "$release")" ||
    fail "no window \"$(title "$release")\"; shown: $(shown_windows | tr '\n' ',')"
  RUNNING=$release
}

ROUND=0
while read -r first second; do
  ROUND=$((ROUND + 1))
  switch_to "$first"
  switch_to "$second"
done <<'EOF'
1.15   1.16.1
1.09   1.15.3
1.16.0 1.14
EOF

# Games the player started through Wine beside the switch's one, by the drive path and by the
# bare name from the folder: the next switch ends all three.
CASE=by-hand
(cd / && as_user wine "$GAME_DOS" >/dev/null 2>&1) &
track "$!"
(cd "$GAME" && as_user wine starcraft.exe >/dev/null 2>&1) &
track "$!"
for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
  (($(shown_windows | grep -cxF "$(title "$RUNNING")") == 3)) && break
  sleep 0.1
done
(($(game_pids | wc -l) == 3)) || fail "not three games running: $(game_pids | tr '\n' ' ')"
ROUND=4
switch_to 1.15
(($(game_pids | wc -l) == 1)) || fail "not one game running: $(game_pids | tr '\n' ' ')"

# Games that Wine is still starting as the switch looks, each held (SIGSTOP) where it is: in
# the shell that runs a launcher script, and in Wine's loader before the program has taken the
# first place among its arguments. The switch ends both before it writes.
CASE=starting
mkdir -p "$WORK/bin"
printf '#!/bin/sh -e\nkill -STOP $$\nexec wine "$@"\n' >"$WORK/bin/wine"
chmod +x "$WORK/bin/wine"
# start_game <launcher>: starts the game through it, from the game folder by its bare name;
# PID is the process (the launcher execs, so it keeps its id).
start_game() {
  rm -f "$WORK/pid"
  (cd "$GAME" && as_user sh -c 'echo $$ >"$0"; exec "$@"' "$WORK/pid" "$1" starcraft.exe \
    >/dev/null 2>&1) &
  wait_for test -s "$WORK/pid"
  PID=$(cat "$WORK/pid")
}
# server_pid: the Wine server of our prefix.
server_pid() {
  local proc first
  for proc in /proc/[0-9]*; do
    IFS= read -r -d '' first 2>/dev/null <"$proc/cmdline" || continue
    [[ $first == */wineserver* ]] || continue
    [[ $'\n'$(tr '\0' '\n' 2>/dev/null <"$proc/environ")$'\n' == *$'\n'"WINEPREFIX=$HOME_DIR/wine"$'\n'* ]] &&
      echo "${proc#/proc/}"
  done
}
# in_loader <pid>: Wine's loader runs the process and still names itself first.
in_loader() {
  local first
  IFS= read -r -d '' first 2>/dev/null <"/proc/$1/cmdline" && is_loader "$first"
}
held_state() { sed -n 's/^State:\t\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null; }
start_game "$WORK/bin/wine"
STARTING+=("$PID")
wait_for eval '[[ $(held_state $PID) == T ]]' || fail "the launcher did not stop itself"
# The prefix's server is held meanwhile, so that the game waits for it in Wine's loader.
SERVER=$(server_pid)
[[ -n $SERVER ]] || fail "no Wine server of the prefix runs"
kill -STOP $SERVER
start_game wine
STARTING+=("$PID")
wait_for in_loader "$PID" && kill -STOP "$PID"
wait_for eval "[[ \$(held_state $PID) == T ]]" && in_loader "$PID" ||
  fail "the game could not be held in Wine's loader"
kill -CONT $SERVER
for pid in "${STARTING[@]}"; do
  echo "$CASE: starting, process $pid: $(process_report "$pid")"
done
ROUND=5
switch_to 1.16.1
(($(game_pids | wc -l) == 1)) || fail "not one game running: $(game_pids | tr '\n' ' ')"

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all Wine cases passed"

#!/usr/bin/env bash
# A switch of the real program killed (SIGKILL) at random moments while it writes a large
# release, again and again. After each kill the folder must read truthfully: either it holds
# no game program (a fresh start shows "Unknown"), or its program is that of a release the
# folder holds whole (the old one, while the new files were still being written aside). A fresh start's switch to the old release then leaves every file of that
# release byte for byte and no temporary file. The releases are made large by a volume of the
# demo tree with big files added, appended to a copy of the program.
#
# interrupt_e2e.sh <kovrane> <demo tree> <kovrane-pack> [kills]
set -u

KOVRANE=$1
DEMO_TREE=$2
PACKER=$3
KILLS=${4:-10}
WAIT_SECONDS=60

source "$(dirname "$0")/e2e_lib.sh"

OLD=1.09
NEW=1.16.1

make_large_program "$KOVRANE" "$DEMO_TREE" "$PACKER" $OLD $NEW || exit 1
# What the folder may hold after a switch to the old release: that release exactly, and files
# of the new one that it does not have, left by a switch that was cut short.
OLD_ENTRIES=$(folder_listing "$TREE/patch/$OLD")
NEW_ENTRIES=$(folder_listing "$TREE/patch/$NEW")
MAY_STAY=$(replaced_listing "$NEW_ENTRIES" "$TREE/patch/$OLD")

# expect_old: the folder holds the old release exactly, with no more than such files.
expect_old() {
  local differs
  differs=$(listing_within "$(folder_listing "$GAME")" "$OLD_ENTRIES" "$MAY_STAY") ||
    fail "$1: $differs"
}

new_user interrupt
GAME=$WORK/$CASE/game
mkdir -p "$GAME"
cp -r "$TREE/patch/$OLD/." "$GAME"

# switch_to <release>: a fresh start of the program switching the folder; GOT := exit code.
switch_to() {
  start "$PROGRAM" "/p:$GAME" "/v:$1" /s /x
  finish "$PID"
}

now_ms() { date +%s%3N; }

# One whole switch there and back, to see the switch work and how long its writing takes.
CASE=whole
start "$PROGRAM" "/p:$GAME" "/v:$NEW" /s /x
until writing || ! kill -0 "$PID" 2>/dev/null; do sleep 0.01; done
began=$(now_ms)
last=$began
while kill -0 "$PID" 2>/dev/null; do
  writing && last=$(now_ms)
  sleep 0.01
done
finish "$PID"
WRITE_MS=$((last - began + 1))
[[ $GOT == 0 ]] || fail "exit code $GOT; output: $(cat "$WORK/$CASE.out")"
differs=$(listing_within "$(folder_listing "$GAME")" "$(replaced_listing "$OLD_ENTRIES" \
  "$TREE/patch/$NEW")") || fail "the whole switch did not write $NEW exactly: $differs"
switch_to "$OLD"
expect_old "the whole switch back did not write $OLD exactly"
echo "a switch writes for about $WRITE_MS ms"

# Each kill falls at a random moment of the writing as long as the last switch wrote; a kill
# that came after the end shortens the span for the next ones, so that most kills cut a switch
# short however fast the machine writes.
cut=0
for ((kill = 1; kill <= KILLS || (cut < KILLS * 2 / 3 && kill <= 3 * KILLS); kill++)); do
  CASE=kill$kill
  start "$PROGRAM" "/p:$GAME" "/v:$NEW" /s /x
  until writing || ! kill -0 "$PID" 2>/dev/null; do sleep 0.01; done
  sleep "$(awk -v ms=$((RANDOM % WRITE_MS)) 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -9 "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null

  seen=$(reads_as)
  if [[ $seen != Unknown ]] && ! holds_release "$GAME" "$TREE/patch/$seen"; then
    fail "the folder reads as $seen but holds a mix of releases"
  elif [[ $seen == "$NEW" ]]; then
    WRITE_MS=$((WRITE_MS * 2 / 3 + 1))
  else
    cut=$((cut + 1))
  fi
  switch_to "$OLD"
  [[ $GOT == 0 ]] || fail "the switch back ended with $GOT; output: $(cat "$WORK/$CASE.out")"
  expect_old "the switch back did not write $OLD exactly"
  [[ $(reads_as) == "$OLD" ]] || fail "the folder reads as $(reads_as) after the switch back"
done
kills=$((kill - 1))
echo "$cut of $kills kills cut a switch short"
((cut >= KILLS * 2 / 3)) || fail "only $cut of $kills kills landed while the release was written"

if ((FAILURES)); then
  echo "$FAILURES failure(s)"
  exit 1
fi
echo "all interruption cases passed"

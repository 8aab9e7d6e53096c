#!/usr/bin/env bash
# Two copies of the real program, started by two users (homes of their own, so the per-user
# single-instance check lets both run), each switching the one game folder to another large
# release. The first is stopped (SIGSTOP) while it writes and the second started; once the
# second has ended or waits for the folder, the first goes on. The folder itself is locked for
# the whole of a switch, so the second waits for the first, and the folder ends holding exactly
# the second's release, beside the files of the first that it lacks and those of the release
# that was there before: never the program of one beside files of the other.
#
# together_e2e.sh <kovrane> <demo tree> <kovrane-pack> [pairs]
set -u

KOVRANE=$1
DEMO_TREE=$2
PACKER=$3
PAIRS=${4:-20}
WAIT_SECONDS=120

source "$(dirname "$0")/e2e_lib.sh"

START=1.15
ONE=1.09
OTHER=1.16.1

make_large_program "$KOVRANE" "$DEMO_TREE" "$PACKER" $ONE=4 $OTHER=4 || exit 1

GAME=$WORK/game

# waits_for_folder <pid>: the process sleeps in the wait for a lock.
waits_for_folder() {
  [[ $(cat "/proc/$1/wchan" 2>/dev/null) == *lock* ]]
}

met=0
for ((pair = 1; pair <= PAIRS; pair++)); do
  rm -rf "$GAME"
  mkdir -p "$GAME"
  cp -r "$TREE/patch/$START/." "$GAME"
  before=$(folder_listing "$GAME")

  new_user "pair$pair-one"
  start "$PROGRAM" "/p:$GAME" "/v:$ONE" /s /q /x
  one=$PID
  until writing || ! kill -0 "$one" 2>/dev/null; do sleep 0.01; done
  kill -STOP "$one"
  writing && met=$((met + 1))
  new_user "pair$pair-other"
  start "$PROGRAM" "/p:$GAME" "/v:$OTHER" /s /q /x
  other=$PID
  wait_for eval 'has_ended $other || waits_for_folder $other' ||
    fail "the second switch neither ended nor waited for the folder"
  kill -CONT "$one"
  CASE=pair$pair
  finish "$one"
  ((GOT == 124)) && fail "the switch to $ONE did not end; output: $(cat "$WORK/$CASE-one.out")"
  finish "$other"
  ((GOT == 124)) && fail "the switch to $OTHER did not end; output: $(cat "$WORK/$CASE-other.out")"

  [[ $(reads_as) == "$OTHER" ]] || fail "the folder reads as $(reads_as), not as the last switch's $OTHER"
  differs=$(listing_within "$(folder_listing "$GAME")" "$(replaced_listing "$(replaced_listing \
    "$before" "$TREE/patch/$ONE")" "$TREE/patch/$OTHER")") ||
    fail "the folder is not $ONE and then $OTHER, each whole: $differs"
done
echo "$met of $PAIRS first switches were stopped while they wrote"
((met >= PAIRS / 2)) || fail "too few first switches were caught writing"

if ((FAILURES)); then
  echo "$FAILURES failure(s) in $PAIRS pairs"
  exit 1
fi
echo "all $PAIRS pairs of switches passed"

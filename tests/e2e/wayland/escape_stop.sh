#!/usr/bin/env bash
# Under sway, with a virtual pointer and keyboard: a runaway count
# ($7FFFFFFF) in Edit1, "Test Label" started by a real click, and Escape
# about a second later: the window answers within a second and Label1 shows
# the time so far with the stop mark. The Escape watch reads the keyboard on
# a queue of its own while the run holds the main thread, so this is the
# watch's work. During the run the pointer over the window is the busy one,
# and the usual one again after it. A second Escape, with no test running,
# changes nothing. At the end sway closes the window: exit code 0.
set -euo pipefail
# shellcheck source=../lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=../lib/sway.sh
source "$(dirname "$0")/../lib/sway.sh"
run_on_sway "$@"
begin_test

FACE='#D4D0C8'
# Label1: right edge and top; the label grows to the left, room for the mark.
RIGHT=114 TOP=24 LEFT=54
# The mark "…" ends the label: its last 10 pixels hold three dots on the
# baseline (rows 8-11 of the 13) and nothing above them, where a bare time
# would end in a digit as tall as the text.
MARK_W=10
# A plain stretch of the form, away from every control, where the pointer
# rests while the cursor is looked at: a 48x48 square around it.
REST_X=300 REST_Y=240

now_ms() { echo $(($(date +%s%N) / 1000000)); }
cursor_shot() {
  shoot "$1"
  crop "$1" "cursor_$1" $((REST_X - 24)) $((REST_Y - 24)) 48 48
}

start_painted

step "the usual pointer over the form"
point_at "$REST_X" "$REST_Y"
sleep 0.3
cursor_shot usual
plain cursor_usual "$FACE" && fail "no pointer drawn at ($REST_X, $REST_Y): the cursor cannot be seen"

step "\$7FFFFFFF, a click on Test Label, Escape after a second"
# shellcheck disable=SC2016  # a hexadecimal count, not an expansion
type_into_edit 156 170 '$7FFFFFFF'
sleep 0.3
shoot before
crop before result_before "$LEFT" "$TOP" 60 13
click_at 101 84
point_at "$REST_X" "$REST_Y"
sleep 1
cursor_shot running
crop running result_running "$LEFT" "$TOP" 60 13
(($(differing_pixels result_before result_running) == 0)) ||
  fail "the result label changed before Escape (the run ended by itself?)"
(($(differing_pixels cursor_usual cursor_running) > 0)) || fail "the pointer did not change during the run"

# Screenshots take time, so the answer's time is known only between two of
# them, as in the X11 test: too late only when a shot begun more than a
# second after Escape still showed the old label.
pressed=$(now_ms)
input key Escape
unchanged_at=$pressed
answered() {
  local began
  began=$(now_ms)
  shoot after
  crop after result_after "$LEFT" "$TOP" 60 13
  if (($(differing_pixels result_before result_after) > 0)); then
    seen_by=$(now_ms)
    return 0
  fi
  unchanged_at=$began
  return 1
}
# Bounded by the clock, not by a count of tries: a shot takes seconds on a
# loaded machine.
until answered; do
  (($(now_ms) - pressed < 5000)) || fail "no time in the result label 5 s after Escape"
  sleep 0.1
done
echo "the label changed between $((unchanged_at - pressed)) and $((seen_by - pressed)) ms after Escape" >&2
((unchanged_at - pressed < 1000)) || fail "the label still showed no time $((unchanged_at - pressed)) ms after Escape"

crop after mark_top $((RIGHT - MARK_W)) "$TOP" "$MARK_W" 8
crop after mark_dots $((RIGHT - MARK_W)) $((TOP + 8)) "$MARK_W" 4
plain mark_top "$FACE" || fail "the label ends in a digit: a bare time, not a marked one"
plain mark_dots "$FACE" && fail "nothing marks the time as stopped"

step "the usual pointer again after the run"
sleep 0.3
cursor_shot stopped
(($(differing_pixels cursor_usual cursor_stopped) == 0)) || fail "the pointer is not the usual one after the run"

step "a second Escape, with no test running, changes nothing"
input key Escape
sleep 0.5
app_running || fail "drawbench ended on the second Escape"
shoot again
crop stopped whole_stopped 0 0 620 440
crop again whole_again 0 0 620 440
(($(differing_pixels whole_stopped whole_again) == 0)) || fail "the window changed on the second Escape"

step "close through sway"
close_through_wm "$WINDOW"
echo "PASS: wayland escape_stop" >&2

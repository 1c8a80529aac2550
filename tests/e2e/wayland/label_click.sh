#!/usr/bin/env bash
# Under sway, with a virtual pointer and keyboard: a user types 7 into the
# counter group's edit and clicks "Test Label": the label counts to 7 and
# the time replaces "čas v ms". Then sway closes the window and the program
# exits with code 0.
set -euo pipefail
# shellcheck source=../lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=../lib/sway.sh
source "$(dirname "$0")/../lib/sway.sh"
run_on_sway "$@"
begin_test

FACE='#D4D0C8'

start_painted

shoot before
crop before label1_before 72 24 42 13    # Label1: "čas v ms"
crop before target_before 72 48 47 13    # LabelTest: "LabelTest", right edge at 119
crop before edit_before 96 160 121 21
plain label1_before "$FACE" && fail "Label1 shows nothing before the test"
plain target_before "$FACE" && fail "LabelTest shows nothing before the test"

step "type 7 into Edit1"
type_into_edit 156 170 7
typed() {
  shoot typed
  crop typed edit_typed 96 160 121 21
  (($(differing_pixels edit_before edit_typed) > 0))
}
wait_until 3 typed || fail "typing did not change Edit1"

step "click Test Label"
click_at 101 84
# The time comes after the count: at the run's end, which waits up to a
# second for a presentation feedback that headless sway never sends.
target_changed() {
  shoot after
  crop after target_after 72 48 47 13
  (($(differing_pixels target_before target_after) > 0))
}
time_shown() {
  shoot after
  crop after label1_after 72 24 42 13
  (($(differing_pixels label1_before label1_after) > 0))
}
wait_until 5 target_changed || fail "LabelTest did not change after clicking Test Label"
wait_until 5 time_shown || fail "Label1 still shows \"čas v ms\" 5 s after LabelTest changed"
sleep 0.2
shoot after
crop after target_after 72 48 47 13
crop after target_left 72 48 34 13       # where "LabelTest" began: must be plain now
crop after target_right 111 48 8 13      # the last digit sits here
crop after label1_after 72 24 42 13
crop after label1_left 72 24 12 13       # a time of up to four digits leaves this plain

plain target_left "$FACE" ||
  fail "LabelTest: the old caption was not cleared, or the count was not the 7 typed (a long number)"
plain target_right "$FACE" && fail "LabelTest: no final count drawn at its right edge"
(($(differing_pixels label1_before label1_after) > 0)) || fail "Label1 still shows \"čas v ms\""
plain label1_left "$FACE" || fail "Label1: the old caption \"čas v ms\" was not cleared"
plain label1_after "$FACE" && fail "Label1: no time drawn"

step "close through sway"
close_through_wm "$WINDOW"
echo "PASS: wayland label_click" >&2

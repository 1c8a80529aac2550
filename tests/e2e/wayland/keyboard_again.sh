#!/usr/bin/env bash
# Under sway: the seat's keyboard goes away and comes back (a keyboard
# unplugged and plugged in again; here the virtual keyboard ends and a new
# one starts). The window takes the new keyboard: what is typed on it
# reaches the edit.
set -euo pipefail
# shellcheck source=../lib/x11.sh
source "$(dirname "$0")/../lib/x11.sh"
# shellcheck source=../lib/sway.sh
source "$(dirname "$0")/../lib/sway.sh"
run_on_sway "$@"
begin_test

start_painted

step "type 7 into Edit1 on the first keyboard"
shoot before
crop before edit_before 96 160 121 21
type_into_edit 156 170 7
typed_first() {
  shoot first
  crop first edit_first 96 160 121 21
  (($(differing_pixels edit_before edit_first) > 0))
}
wait_until 3 typed_first || fail "typing on the first keyboard did not change Edit1"

step "the keyboard goes, a new one comes"
eval "exec ${INPUT[1]}>&-"
wait "$INPUT_PID" 2>/dev/null || true
INPUT_PID=""
sleep 0.5
start_input
sleep 0.5

step "type 12 into Edit1 on the second keyboard"
type_into_edit 156 170 12
typed_second() {
  shoot second
  crop second edit_second 96 160 121 21
  (($(differing_pixels edit_first edit_second) > 0))
}
wait_until 3 typed_second || fail "typing on the keyboard that came back did not reach Edit1"

close_through_wm "$WINDOW"
echo "PASS: wayland keyboard_again" >&2

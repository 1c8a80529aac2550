#!/usr/bin/env bash
# "Step 1" with a cycle count of -1 raises the progress bar's range error:
# one error box titled after the program appears, Enter closes it, the bar
# and the result label are as before, and the window goes on working.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
run_on_private_display "$@"
begin_test

FACE='#D4D0C8'
FILL='#0A246A'

start_painted 522 352 42 13  # Label110: the first paint reaches it too
MAIN=$WINDOW
shoot before
crop before label110_before 522 352 42 13   # "čas v ms"
crop before bar1_before 529 9 31 335       # inside of ProgressBar1
plain bar1_before "$FACE" || fail "ProgressBar1 is not empty at start"

step "type -1 into Edit3 and click Step 1"
type_into_edit 568 394 -1
click_at 537 420

step "wait for the error box"
box_shown() {
  BOX=$(window_named drawbench)
  [[ -n $BOX && $BOX != "$MAIN" ]] && viewable "$BOX"
}
wait_until 5 box_shown || fail "no error box titled \"drawbench\" within 5 s"
sleep 0.3
shoot box
main_origin_x=$ORIGIN_X main_origin_y=$ORIGIN_Y
client_origin "$BOX"
box_w=$(xwininfo -id "$BOX" | awk '/Width:/ {print $2}')
box_h=$(xwininfo -id "$BOX" | awk '/Height:/ {print $2}')
crop box box_client 0 0 "$box_w" "$box_h"
# Only one box, above the window and in the middle of the screen.
(($(xdotool search --onlyvisible --name '^drawbench$' | wc -l) == 1)) || fail "more than one error box"
[[ $(active_window) == "$BOX" ]] || fail "the error box does not have the focus"
# The error icon (red, at the box's top left) and the message beside it.
crop box box_icon 16 16 32 32
red=$(convert "$E2E_WORK/box_icon.png" -fx '(r>0.6 && g<0.3 && b<0.3) ? 1 : 0' \
  -format '%[fx:round(mean*w*h)]' info:) || fail "cannot read the error box"
((red > 300)) || fail "the error box shows no red error icon ($red red pixels)"
crop box box_message 60 16 $((box_w - 80)) 32
plain box_message "$FACE" && fail "the error box shows no message"
# The box is made as wide as the message measures, so the message must fit
# on one line. Checked last, so that the steps below still run.
ink_height=$(convert "$E2E_WORK/box_message.png" -fuzz 10% -trim -format '%h' info:) ||
  fail "cannot read the message"
late_failures=()
((ink_height < 17)) ||
  late_failures+=("the error box breaks its message over more than one line ($ink_height px of text rows)")

step "the main window ignores clicks while the box is open"
ORIGIN_X=$main_origin_x ORIGIN_Y=$main_origin_y
click_at 537 420
sleep 0.3
(($(xdotool search --onlyvisible --name '^drawbench$' | wc -l) == 1)) || fail "a second click opened a second box"

step "Enter closes the box"
timeout 5 xdotool windowactivate --sync "$BOX" >/dev/null 2>&1 || true
xdotool key Return
box_gone() { [[ -z $(window_named drawbench) ]]; }
wait_until 5 box_gone || fail "Enter did not close the error box"
sleep 0.3
shoot closed
crop closed label110_closed 522 352 42 13
crop closed bar1_closed 529 9 31 335
(($(differing_pixels label110_before label110_closed) == 0)) || fail "Label110 changed although the run failed"
plain bar1_closed "$FACE" || fail "ProgressBar1 changed although the run failed"

step "type 5 into Edit3 and click Step 1 again"
type_into_edit 568 394 5
click_at 537 420
ran() {
  shoot again
  crop again label110_again 522 352 42 13
  (($(differing_pixels label110_before label110_again) > 0))
}
wait_until 5 ran || fail "Label110 did not change after the second click"
[[ -z $(window_named drawbench) ]] || fail "the second click showed an error box"
crop again bar1_again 529 9 31 335
plain bar1_again "$FILL" || fail "ProgressBar1 is not full after 5 cycles"

step "close through the window manager"
close_through_wm "$MAIN"
for failure in "${late_failures[@]}"; do
  echo "FAIL: $failure" >&2
done
((${#late_failures[@]} == 0)) || exit 1
echo "PASS: range_error" >&2

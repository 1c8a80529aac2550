#!/usr/bin/env bash
# Under mutter, a compositing window manager: a user types 2000 into the
# counter group's edit and presses "Test Label"; a screenshot taken after the
# run shows the window's final picture (the count and the time), exactly as
# the window holds it. Then the window is closed through mutter and the
# program exits with code 0.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
if [[ -z ${E2E_PRIVATE_DISPLAY-} ]]; then
  exec env -u DISPLAY E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 110 \
    bash "$E2E_ROOT/scripts/with-display.sh" --wm mutter bash "$0" "$@"
fi
begin_test

FACE='#D4D0C8'

step "start drawbench under mutter"
start_app
wait_for_window Form1
client_origin "$WINDOW"
window_w=$WIN_W window_h=$WIN_H
# The screen matches the window once mutter's opening animation is over.
shows_window() {
  shoot screen
  crop screen screen_client 0 0 "$window_w" "$window_h"
  import -window "$WINDOW" "$E2E_WORK/own.png" || return 1
  (($(differing_pixels screen_client own) == 0))
}
wait_until 10 shows_window || fail "the screen never showed the window as it holds itself"
sleep 1

step "type 2000 into Edit1 and click Test Label"
type_into_edit 156 170 2000
import -window "$WINDOW" "$E2E_WORK/own_before.png"
convert "$E2E_WORK/own_before.png" -crop 42x13+72+24 +repage "$E2E_WORK/label1_before.png"
click_at 101 84
timed() {
  import -window "$WINDOW" "$E2E_WORK/own.png" || return 1
  convert "$E2E_WORK/own.png" -crop 42x13+72+24 +repage "$E2E_WORK/label1_own.png"
  (($(differing_pixels label1_before label1_own) > 0))
}
wait_until 10 timed || fail "Label1 still shows \"čas v ms\" after the run"
sleep 0.5

step "the screenshot shows the window's final picture"
shoot after
crop after after_client 0 0 "$window_w" "$window_h"
import -window "$WINDOW" "$E2E_WORK/own_after.png"
(($(differing_pixels after_client own_after) == 0)) ||
  fail "the screen does not show what the window holds after the run"
crop after target_right 111 48 8 13
plain target_right "$FACE" && fail "LabelTest: no final count on the screen"
crop after label1_after 72 24 42 13
plain label1_after "$FACE" && fail "Label1: no time on the screen"

step "close through mutter"
close_through_wm "$WINDOW"
echo "PASS: painted_mutter" >&2

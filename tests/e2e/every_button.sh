#!/usr/bin/env bash
# One whole session: small counts typed into the three edits, every button
# clicked once (each single test shows its time), both run-alls, the error
# box opened by "Step 1" with -1 and closed with Enter, and the window closed
# through the window manager: exit code 0 and nothing on stderr. Run on the
# sanitizer build too (scripts/test.sh), where nothing on stderr means no
# AddressSanitizer, UndefinedBehaviorSanitizer or leak report.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
run_on_private_display "$@"
begin_test

# Centres of the single tests' buttons and the corners of their result
# labels, in client coordinates: "button_x button_y label_x label_y".
singles=(
  "101 84 72 24" "197 84 168 24" "340 84 280 24" "453 84 416 24"         # Button1-4: Label1-4
  "101 132 72 104" "197 132 168 104" "340 132 280 104" "453 132 416 104" # Button5-8: Label10-40
  "53 300 98 296" "53 332 98 328" "76 364 146 360" "53 396 98 392"       # Button9-12: Label100-103
  "96 428 186 424"                                                       # Button13: Label104
  "537 420 522 352" "587 420 570 352"                                    # Button15, 16: Label110, 111
)
RUN_ALLS=("428 172" "437 420")  # Button70, Button14

start_painted
MAIN=$WINDOW
shoot before

step "small counts"
type_into_edit 156 170 3
type_into_edit 436 314 3
type_into_edit 568 394 5

step "every single test once"
for row in "${singles[@]}"; do
  read -r bx by _ _ <<<"$row"
  click_at "$bx" "$by"
done
all_shown() {
  shoot singles
  local row lx ly
  for row in "${singles[@]}"; do
    read -r _ _ lx ly <<<"$row"
    crop before "result_before" "$lx" "$ly" 42 13
    crop singles "result_after" "$lx" "$ly" 42 13
    (($(differing_pixels result_before result_after) > 0)) || return 1
  done
}
wait_until 30 all_shown || fail "not every result label shows a time after its button was clicked"

step "both run-alls"
for at in "${RUN_ALLS[@]}"; do
  read -r x y <<<"$at"
  click_at "$x" "$y"
done

step "the error box: Step 1 with -1, closed with Enter"
type_into_edit 568 394 -1
click_at 537 420
box_shown() {
  BOX=$(window_named drawbench)
  [[ -n $BOX && $BOX != "$MAIN" ]] && viewable "$BOX"
}
wait_until 30 box_shown || fail "no error box"
timeout 5 xdotool windowactivate --sync "$BOX" >/dev/null 2>&1 || true
wait_until 3 is_active "$BOX" || fail "the error box did not take the focus"
xdotool key Return
box_gone() { [[ -z $(window_named drawbench) ]]; }
wait_until 10 box_gone || fail "Enter did not close the error box"

step "close through the window manager"
close_through_wm "$MAIN"
[[ ! -s $E2E_WORK/app.log ]] || fail "drawbench wrote to stderr: $(cat "$E2E_WORK/app.log")"
echo "PASS: every_button" >&2

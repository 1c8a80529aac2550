#!/usr/bin/env bash
# On a screen smaller than the window, the window opens at the screen's
# top-left corner instead of at a negative position, at its full size (the
# rest is reached by moving it). Without a window manager the outer size is
# the client size; with one the corner is the frame's, so the title bar stays
# on the screen.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"

case ${1-} in
  --no-wm | --wm) ;;
  *)
    bash "$0" --no-wm || exit
    exec bash "$0" --wm
    ;;
esac
wm_flag=""
[[ $1 == --no-wm ]] && wm_flag=--no-wm
run_on_server 600x400 96 "$wm_flag" "$1"

begin_test
step "start on a 600x400 screen ($1)"
start_app
wait_for_window Form1
if [[ $1 == --no-wm ]]; then
  window_geometry "$WINDOW"
  ((WIN_X == 0 && WIN_Y == 0)) || fail "opened at $WIN_X,$WIN_Y instead of the top-left corner"
  ((WIN_W == 627 && WIN_H == 470)) || fail "size ${WIN_W}x${WIN_H}, expected 627x470"
else
  # The window manager may settle the frame a moment after the window shows.
  at_corner() { frame_origin "$WINDOW" 2>/dev/null && ((FRAME_X == 0 && FRAME_Y == 0)); }
  wait_until 3 at_corner || {
    frame_origin "$WINDOW"
    fail "frame at $FRAME_X,$FRAME_Y instead of the top-left corner: the title bar is off the screen"
  }
fi
echo "ok" >&2

#!/usr/bin/env bash
# On a screen smaller than the window, the window opens at the screen's
# top-left corner instead of at a negative position, at its full size (the
# rest is reached by moving it). No window manager: the outer size is the
# client size.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"

run_on_bare_server 600x400 96

begin_test
step "start on a 600x400 screen"
start_app
wait_for_window Form1
window_geometry "$WINDOW"
((WIN_X == 0 && WIN_Y == 0)) || fail "opened at $WIN_X,$WIN_Y instead of the top-left corner"
((WIN_W == 627 && WIN_H == 470)) || fail "size ${WIN_W}x${WIN_H}, expected 627x470"
echo "ok" >&2

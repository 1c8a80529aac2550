#!/usr/bin/env bash
# On a 120 dpi screen the window keeps its proportions: the font grows by
# 120/96 and the whole layout, the window's size included, by the new text
# height over 13. Without a window manager the outer size is the client size,
# and the window is still centred.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"

# Our own server at 120 dpi, without a window manager:
# the frame would only blur the figures.
run_on_server 1280x1024 120 --no-wm

begin_test
step "start at 120 dpi"
start_app
wait_for_window Form1
window_geometry "$WINDOW"

step "the layout grew, and by the same factor both ways"
((WIN_W > 627 * 11 / 10)) || fail "width $WIN_W: the layout was not scaled up"
# One factor for both sides: 470 * width / 627 within rounding.
expected_height=$(((470 * WIN_W + 313) / 627))
((WIN_H >= expected_height - 1 && WIN_H <= expected_height + 1)) ||
  fail "height $WIN_H, expected about $expected_height for width $WIN_W"

step "centred"
((WIN_X == (1280 - WIN_W) / 2)) || fail "left $WIN_X, expected $(((1280 - WIN_W) / 2))"
((WIN_Y == (1024 - WIN_H) / 2)) || fail "top $WIN_Y, expected $(((1024 - WIN_H) / 2))"
echo "ok" >&2

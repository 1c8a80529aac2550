#!/usr/bin/env bash
# The window keeps its proportions at any dpi: the font grows by dpi/96 and
# the whole layout, the window's size included, by the new text height over
# 13. The dpi is the screen's physical one unless the X resources set
# Xft.dpi (as desktops do, through xrdb), which wins. Without a window
# manager the outer size is the client size, and the window is still centred.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"

# Our own server at 120 physical dpi, without a window manager: the frame
# would only blur the figures.
SCREEN_W=1600 SCREEN_H=1200
run_on_server ${SCREEN_W}x${SCREEN_H} 120 --no-wm

begin_test

# Sets Xft.dpi in the root window's resources, where xrdb -merge puts it
# (xprop writes the same property); with no argument, clears them.
set_xft_dpi() {
  if [[ -n ${1-} ]]; then
    xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1
"
  else
    xprop -root -remove RESOURCE_MANAGER
  fi
}

stop_app() {
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

# Xft.dpi (empty: not set), and the dpi the window must scale for.
cases=(
  " 120"
  "96 96"
  "144 144"
  "192 192"
)
for row in "${cases[@]}"; do
  read -r xft dpi <<<"$row"
  [[ -n $dpi ]] || { dpi=$xft xft=""; }
  step "Xft.dpi ${xft:-unset} on a 120 dpi screen: scaled for $dpi dpi"
  set_xft_dpi "$xft"
  start_app
  wait_for_window Form1
  window_geometry "$WINDOW"

  # The layout is 627x470 at 96 dpi. The text height rounds to whole
  # pixels and the face's hinting is not linear: within 8%.
  expected_w=$((627 * dpi / 96))
  if ((dpi == 96)); then
    ((WIN_W == 627 && WIN_H == 470)) || fail "${WIN_W}x${WIN_H} at 96 dpi, not the layout's 627x470"
  else
    ((WIN_W * 100 >= expected_w * 92 && WIN_W * 100 <= expected_w * 108)) ||
      fail "width $WIN_W, expected about $expected_w for $dpi dpi"
  fi
  # One factor for both sides: 470 * width / 627 within rounding.
  expected_height=$(((470 * WIN_W + 313) / 627))
  ((WIN_H >= expected_height - 1 && WIN_H <= expected_height + 1)) ||
    fail "height $WIN_H, expected about $expected_height for width $WIN_W"
  ((WIN_X == (SCREEN_W - WIN_W) / 2)) || fail "left $WIN_X, expected $(((SCREEN_W - WIN_W) / 2))"
  ((WIN_Y == (SCREEN_H - WIN_H) / 2)) || fail "top $WIN_Y, expected $(((SCREEN_H - WIN_H) / 2))"
  stop_app
done
echo "ok" >&2

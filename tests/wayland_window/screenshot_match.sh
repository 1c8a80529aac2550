#!/usr/bin/env bash
# screenshot_match.sh X11_BIN WAYLAND_BIN COMPARE_BIN OUT_DIR framed|plain TOLERANCE SHARE TILE_MOST [X,Y,W,H...]
# The native Wayland window shows what the X11 window shows. The X11 build
# opens on a private Xvfb and its client area is cut from a screenshot; the
# Wayland build opens on a private headless weston (pixman, no X display at
# all) and weston's screenshooter takes the output, on which the compare
# tool finds the client area (wherever weston placed the window) and
# compares it with the X11 one: the same size (see framed below), and the largest channel
# difference at most TOLERANCE on at least SHARE percent of the pixels and
# beyond it on at most TILE_MOST pixels of any 16x16 tile, outside the
# rectangles given (client coordinates). cairo and Xft
# anti-alias text a little differently, so identical pictures are not to be
# had. framed: openbox frames the X11 window, libdecor the Wayland one; each
# client area is the layout's size less its frame, and openbox's frame has
# borders at the sides and the bottom where libdecor's has none, so the
# Wayland area may go on past the X11 one's right and bottom edges (only its
# top and left edges are checked). plain: neither has a frame (X11 without a
# window manager, the plain Wayland toplevel), both client areas are the
# layout's whole size and all four edges are checked. On failure OUT_DIR gets both
# client areas, the output and a difference image (out of tolerance in red,
# left out in green).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if (($# < 8)) || [[ $5 != framed && $5 != plain ]]; then
  echo "usage: $0 X11_BIN WAYLAND_BIN COMPARE_BIN OUT_DIR framed|plain TOLERANCE SHARE TILE_MOST [X,Y,W,H...]" >&2
  exit 2
fi
x11_bin=$1 wayland_bin=$2 compare_bin=$3 out=$4 frames=$5 tolerance=$6 share=$7 tile_most=$8
masked=("${@:9}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case ${SHOT_PHASE-} in
  x11)
    # The window as it opens, its client area into $SHOT_WORK/x11.png.
    export DRAWBENCH_BIN=$x11_bin
    # shellcheck source=SCRIPTDIR/../e2e/lib/x11.sh
    source "$root/tests/e2e/lib/x11.sh"
    begin_test
    start_painted
    # Afresh: start_painted's last screenshot may precede the rest of the
    # first paint.
    shoot opened
    window_geometry "$WINDOW"
    crop opened client 0 0 "$WIN_W" "$WIN_H"
    cp "$E2E_WORK/client.png" "$SHOT_WORK/x11.png"
    exit 0
    ;;
  wayland)
    [[ -z ${DISPLAY-} && -n ${WAYLAND_DISPLAY-} ]] || fail "not on Wayland alone (DISPLAY=${DISPLAY-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY-})"
    plain=0 edges=tl
    [[ $frames == framed ]] || plain=1 edges=tblr
    DRAWBENCH_WAYLAND_PLAIN_TOPLEVEL=$plain "$wayland_bin" 2>"$SHOT_WORK/wayland.log" &
    app=$!
    trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
    # Screenshots until the window shows what X11 showed, for up to 20 s
    # (the first paint takes seconds on a loaded machine), or until the
    # window is found and the screen no longer changes: then the last
    # attempt decides and, when it fails, leaves its pictures.
    status=3
    for ((i = 0; i < 40; i++)); do
      sleep 0.5
      kill -0 "$app" 2>/dev/null || fail "drawbench-wayland ended: $(cat "$SHOT_WORK/wayland.log")"
      rm -rf "$SHOT_WORK/shooter" && mkdir "$SHOT_WORK/shooter"
      (cd "$SHOT_WORK/shooter" && weston-screenshooter) || fail "weston-screenshooter failed"
      [[ ! -f $SHOT_WORK/screen.png ]] || mv "$SHOT_WORK/screen.png" "$SHOT_WORK/before.png"
      mv "$SHOT_WORK"/shooter/*.png "$SHOT_WORK/screen.png"
      status=0
      "$compare_bin" "$SHOT_WORK/x11.png" "$SHOT_WORK/screen.png" "$out" "$tolerance" "$share" "$tile_most" "$edges" "${masked[@]}" >"$SHOT_WORK/compare.log" || status=$?
      ((status == 0 || status == 2)) && break
      ((status == 1)) && [[ -f $SHOT_WORK/before.png ]] &&
        [[ $(compare -metric AE "$SHOT_WORK/before.png" "$SHOT_WORK/screen.png" null: 2>&1) == 0 ]] && break
    done
    cat "$SHOT_WORK/compare.log"
    ((status == 0)) || cp "$SHOT_WORK/screen.png" "$out/weston-output.png"
    exit "$status"
    ;;
esac

mkdir -p "$out"
rm -f "$out"/*.png
SHOT_WORK=$(mktemp -d "${TMPDIR:-/tmp}/screenshot-match.XXXXXX")
trap 'rm -rf "$SHOT_WORK"' EXIT
export SHOT_WORK
echo "--- the X11 window on a private Xvfb ($frames)" >&2
x_options=(--private)
[[ $frames == framed ]] || x_options=(--no-wm)
env -u DISPLAY SHOT_PHASE=x11 E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 120 \
  bash "$root/scripts/with-display.sh" "${x_options[@]}" bash "$0" "$@" || fail "no screenshot of the X11 window"
[[ -s $SHOT_WORK/x11.png ]] || fail "no screenshot of the X11 window"
echo "--- the Wayland window on headless weston ($frames)" >&2
# A screen larger than the window with its frame, wherever weston puts it.
status=0
env -u DISPLAY SHOT_PHASE=wayland timeout --kill-after=5 120 \
  bash "$root/scripts/with-display.sh" --wayland weston --debug --screen 1280x1024 bash "$0" "$@" || status=$?
if ((status != 0)); then
  echo "FAIL: the Wayland window does not match the X11 window; pictures in $out:" >&2
  ls "$out" >&2
fi
exit "$status"

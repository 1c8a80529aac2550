#!/usr/bin/env bash
# screenshot_match.sh X11_BIN WAYLAND_BIN COMPARE_BIN OUT_DIR TOLERANCE SHARE
# The native Wayland window shows what the X11 window shows. The X11 build
# opens on a private Xvfb with openbox and its client area is cut from a
# screenshot; the Wayland build opens on a private headless weston (pixman,
# no X display at all) and weston's screenshooter takes the output, on which
# the compare tool finds the client area (inside libdecor's frame, where
# weston placed the window) and compares it with the X11 one: the largest
# channel difference at most TOLERANCE on at least SHARE percent of the
# pixels. cairo and Xft anti-alias text a little differently, so identical
# pictures are not to be had. On failure OUT_DIR gets both client areas and
# a difference image (out of tolerance in red).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

(($# == 6)) || {
  echo "usage: $0 X11_BIN WAYLAND_BIN COMPARE_BIN OUT_DIR TOLERANCE SHARE" >&2
  exit 2
}
x11_bin=$1 wayland_bin=$2 compare_bin=$3 out=$4 tolerance=$5 share=$6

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
    # The Wayland window has no keyboard focus (headless weston has no
    # keyboard): the X11 window gives its focus up too, to the root window,
    # so that no control shows a focus mark.
    xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')"
    sleep 0.5
    shoot unfocused
    window_geometry "$WINDOW"
    crop unfocused client 0 0 "$WIN_W" "$WIN_H"
    cp "$E2E_WORK/client.png" "$SHOT_WORK/x11.png"
    exit 0
    ;;
  wayland)
    [[ -z ${DISPLAY-} && -n ${WAYLAND_DISPLAY-} ]] || fail "not on Wayland alone (DISPLAY=${DISPLAY-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY-})"
    "$wayland_bin" 2>"$SHOT_WORK/wayland.log" &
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
      "$compare_bin" "$SHOT_WORK/x11.png" "$SHOT_WORK/screen.png" "$out" "$tolerance" "$share" >"$SHOT_WORK/compare.log" || status=$?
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
echo "--- the X11 window on a private Xvfb" >&2
env -u DISPLAY SHOT_PHASE=x11 E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 90 \
  bash "$root/scripts/with-display.sh" --private bash "$0" "$@" || fail "no screenshot of the X11 window"
[[ -s $SHOT_WORK/x11.png ]] || fail "no screenshot of the X11 window"
echo "--- the Wayland window on headless weston" >&2
# A screen larger than the window with its frame, wherever weston puts it.
status=0
env -u DISPLAY SHOT_PHASE=wayland timeout --kill-after=5 90 \
  bash "$root/scripts/with-display.sh" --wayland weston --debug --screen 1280x1024 bash "$0" "$@" || status=$?
if ((status != 0)); then
  echo "FAIL: the Wayland window does not match the X11 window; pictures in $out:" >&2
  ls "$out" >&2
fi
exit "$status"

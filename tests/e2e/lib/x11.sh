# Helpers for the end-to-end scripts: a private X server, the program as a
# process, real input through the server, and screenshots of client areas.
# Sourced, not run; lives below e2e/ so that it is not a test of its own.
# shellcheck shell=bash disable=SC2034  # ORIGIN_X/Y and APP_PID are for the caller

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step() { echo "--- $*" >&2; }

# Is $1 decimal digits, at least one, and nothing else?
bare_number() { [[ $1 =~ ^[0-9]+$ ]]; }

# Runs the calling script again on a private X server with openbox, unless
# it already runs on one. DISPLAY is dropped first: real input must never
# reach a desktop the test happens to be started from.
run_on_private_display() {
  if [[ -z ${E2E_PRIVATE_DISPLAY-} ]]; then
    exec env -u DISPLAY E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 100 \
      bash "$E2E_ROOT/scripts/with-display.sh" --private bash "$0" "$@"
  fi
  [[ -n ${DISPLAY-} ]] || fail "no private display was started"
}

# Runs the calling script again, with the arguments after the third, on a
# private Xvfb of size $1 (WxH) and $2 dpi, with openbox, or without a window
# manager when $3 is --no-wm (the outer size is then the client size).
run_on_server() {
  if [[ -z ${E2E_PRIVATE_DISPLAY-} ]]; then
    exec env -u DISPLAY E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 60 \
      bash "$E2E_ROOT/scripts/with-display.sh" ${3:+"$3"} --screen "$1" --dpi "$2" bash "$0" "${@:4}"
  fi
}

# Size and position of window $1: WIN_W, WIN_H, WIN_X, WIN_Y.
window_geometry() {
  local info
  info=$(xwininfo -id "$1") || fail "xwininfo cannot read window $1"
  WIN_W=$(awk '/^  Width:/ {print $2}' <<<"$info")
  WIN_H=$(awk '/^  Height:/ {print $2}' <<<"$info")
  WIN_X=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  WIN_Y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  echo "window ${WIN_W}x${WIN_H} at ${WIN_X},${WIN_Y}" >&2
}

# A scratch folder, the program's pid and the cleanup for both. Called
# after run_on_private_display, which replaces the process.
APP_PID=""
E2E_WORK=""
begin_test() {
  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/drawbench-e2e.XXXXXX")
  trap e2e_cleanup EXIT
  # A command that fails outside the checks still says what it was.
  set -E
  trap 'echo "FAIL: \"$BASH_COMMAND\" failed (exit $?, line $LINENO of ${BASH_SOURCE[0]##*/})" >&2' ERR
}
e2e_cleanup() {
  if [[ -n $APP_PID ]] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  # E2E_KEEP=dir keeps the screenshots for a look afterwards.
  if [[ -n ${E2E_KEEP-} ]]; then
    { mkdir -p "$E2E_KEEP" && cp "$E2E_WORK"/*.png "$E2E_KEEP"/; } 2>/dev/null || true
  fi
  rm -rf "$E2E_WORK"
}

# Polls the command in the other arguments every 0.1 s for up to $1 seconds.
wait_until() {
  local tenths=$(($1 * 10))
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts the built program; its stderr goes to $E2E_WORK/app.log.
start_app() {
  [[ -n ${DRAWBENCH_BIN-} ]] || fail "DRAWBENCH_BIN is not set"
  [[ -x $DRAWBENCH_BIN ]] || fail "DRAWBENCH_BIN ($DRAWBENCH_BIN) is not an executable"
  "$DRAWBENCH_BIN" 2>"$E2E_WORK/app.log" &
  APP_PID=$!
}

app_running() { kill -0 "$APP_PID" 2>/dev/null; }

# Prints the id of the one top-level window titled exactly $1, if any.
window_named() {
  { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; } | head -n 1
}

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Waits for the program's window titled $1 to be shown; sets WINDOW.
wait_for_window() {
  local name=$1 i
  WINDOW=""
  for ((i = 0; i < 100; i++)); do
    app_running || fail "drawbench exited before its window \"$name\" appeared: $(cat "$E2E_WORK/app.log")"
    WINDOW=$(window_named "$name")
    [[ -n $WINDOW ]] && viewable "$WINDOW" && return 0
    sleep 0.1
  done
  fail "no window \"$name\" within 10 s"
}

# Starts the program and waits for its main window and its first paint:
# the label at client rectangle X Y W H ($1-$4; Label1 when not given) is
# black until the window paints it. Sets WINDOW, ORIGIN_X and ORIGIN_Y.
start_painted() {
  local x=${1:-72} y=${2:-24} w=${3:-42} h=${4:-13}
  step "start drawbench"
  start_app
  wait_for_window Form1
  client_origin "$WINDOW"
  first_paint_done() {
    shoot start
    crop start first_paint "$x" "$y" "$w" "$h"
    ! plain first_paint '#000000'
  }
  # Loose: under the sanitizers the first paint takes seconds.
  wait_until 30 first_paint_done || fail "the window never painted"
  sleep 0.3
}

# Where the client area of window $1 lies on the screen: ORIGIN_X, ORIGIN_Y.
client_origin() {
  window_geometry "$1"
  ORIGIN_X=$WIN_X
  ORIGIN_Y=$WIN_Y
  [[ -n $ORIGIN_X && -n $ORIGIN_Y ]] || fail "no position for window $1"
}

# Where the window manager's frame around window $1 begins: FRAME_X, FRAME_Y.
frame_origin() {
  client_origin "$1"
  local extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS) || fail "xprop cannot read window $1"
  [[ $extents =~ =\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+) ]] || fail "no frame extents on window $1: $extents"
  FRAME_X=$((ORIGIN_X - BASH_REMATCH[1]))
  FRAME_Y=$((ORIGIN_Y - BASH_REMATCH[3]))
  echo "frame at $FRAME_X,$FRAME_Y" >&2
}

# A real click at client point ($1, $2) of the window whose origin is set.
click_at() {
  timeout 5 xdotool mousemove $((ORIGIN_X + $1)) $((ORIGIN_Y + $2)) click 1 ||
    fail "could not click at ($1, $2)"
}

active_window() { xdotool getactivewindow 2>/dev/null; }
is_active() { [[ $(active_window) == "$1" ]]; }

# Clicks into the edit whose centre is ($1, $2), selects all of its text and
# types $3, with key events sent to whatever has the focus.
type_into_edit() {
  click_at "$1" "$2"
  wait_until 3 is_active "$WINDOW" || fail "the window did not take the focus after a click"
  xdotool key ctrl+a
  xdotool type --delay 20 -- "$3"
}

# The whole screen into $E2E_WORK/$1.png.
shoot() { import -window root "$E2E_WORK/$1.png" || fail "screenshot $1 failed"; }

# Cuts the client rectangle x y w h out of screenshot $1 into $2.
crop() {
  convert "$E2E_WORK/$1.png" -crop "$5x$6+$((ORIGIN_X + $3))+$((ORIGIN_Y + $4))" +repage "$E2E_WORK/$2.png" ||
    fail "cannot crop $1"
}

# How many pixels of images $1 and $2 differ.
differing_pixels() {
  local out
  out=$(compare -metric AE "$E2E_WORK/$1.png" "$E2E_WORK/$2.png" null: 2>&1) || true
  bare_number "$out" || fail "compare $1 $2: $out"
  echo "$out"
}

# Is image $1 a single plain colour $2 (#RRGGBB)?
plain() {
  local colors
  colors=$(convert "$E2E_WORK/$1.png" -format '%k %[hex:p{0,0}]' info:) || fail "cannot read $1"
  [[ $colors == "1 ${2#\#}"* ]]
}

# Asks the window manager to close window $1 with its close keystroke (sent
# to the server, not to the window, so openbox acts on it) and expects the
# program to end with exit code 0 within 5 s.
close_through_wm() {
  timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  wait_until 3 is_active "$1" || fail "window $1 could not be made active for closing"
  xdotool key alt+F4
  # The normal build ends within a few tenths of a second; the sanitizer
  # build's leak check at exit takes 1.3-2.5 s of it at load 10.
  wait_until 15 eval '! app_running' || fail "drawbench still runs 15 s after alt+F4"
  local status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  ((status == 0)) || fail "drawbench exited with code $status after closing (stderr: $(cat "$E2E_WORK/app.log"))"
}

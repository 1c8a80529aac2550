#!/usr/bin/env bash
# When the display fails the program.
# - Another X client destroys a static text's own window: drawing into it
#   then fails with X errors. Each kind is reported once on stderr, and the
#   program goes on working and closes with exit code 0.
# - Another X client destroys the main window (while idle, and during a
#   run), or the X server goes away during a run: the program ends at once
#   with the documented exit status and exactly one line on stderr.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
run_on_private_display "$@"
begin_test

FACE='#D4D0C8'

# Destroys window $1 from an X connection of its own: not a kill of the
# client, as xkill would do, but the window alone.
destroy_window() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
x.XDestroyWindow(display, int(sys.argv[1], 0))
x.XSync(display, 0)
EOF
}

# Sends window $1 a DestroyNotify of its own from another connection
# (XSendEvent), as any client can: the window is not destroyed.
send_destroy_notify() {
  python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
class DestroyWindowEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("pad", ctypes.c_long * 24)]  # an XEvent is 24 longs; the rest stays zero
DESTROY_NOTIFY = 17
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
window = int(sys.argv[1], 0)
event = DestroyWindowEvent(type=DESTROY_NOTIFY, event=window, window=window)
# With no event mask it goes to the client that made the window alone; the
# window manager, which selects the window's structure events, is left out.
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x.XSync(display, 0)
EOF
}

# Ends the X server this test runs on, which scripts/with-display.sh started.
kill_server() {
  bare_number "${WITH_DISPLAY_SERVER_PID-}" || fail "the pid of the X server is not known"
  kill "$WITH_DISPLAY_SERVER_PID"
}

# LabelTest, at its right edge, shows the counter while the label test runs.
label_test() {
  shoot "$1"
  crop "$1" "$1_label" 72 48 47 13
}

# Starts "Test vše" of the counter group with a count that runs for minutes
# and waits until the label counts.
start_long_run() {
  type_into_edit 156 170 99999999
  label_test idle
  click_at 428 172
  counting() {
    label_test running
    (($(differing_pixels idle_label running_label) > 0))
  }
  wait_until 10 counting || fail "the run did not start"
}

step "a static text's window destroyed by another client"
start_painted
type_into_edit 156 170 20
child=$(xwininfo -children -id "$WINDOW" | awk '/ [0-9]+x[0-9]+\+168\+48 / {print $1}')
[[ -n $child ]] || fail "no child window for StaticText1 at (168, 48)"
destroy_window "$child"
click_at 197 84  # "TestStaticText": draws into the gone window
reported() { [[ -s $E2E_WORK/app.log ]]; }
wait_until 5 reported || fail "no X error reported"
sleep 0.5
first_report=$(cat "$E2E_WORK/app.log")
echo "$first_report" >&2
while IFS= read -r line; do
  [[ $line =~ ^drawbench:\ X\ error\ .+\;\ going\ on$ ]] || fail "not a one-line X error report: $line"
done <<<"$first_report"
step "the same errors again are not reported again, and the window goes on working"
label_test before
click_at 197 84
click_at 101 84  # "Test Label": handled after the click above
label_changed() {
  label_test after
  (($(differing_pixels before_label after_label) > 0))
}
wait_until 5 label_changed || fail "the window stopped working after the X errors"
[[ $(cat "$E2E_WORK/app.log") == "$first_report" ]] ||
  fail "errors were reported again: $(tail -n +"$(($(wc -l <<<"$first_report") + 1))" "$E2E_WORK/app.log")"
close_through_wm "$WINDOW"

step "a DestroyNotify sent by another client: the window stays and works"
start_painted
send_destroy_notify "$WINDOW"
sleep 1
app_running || fail "drawbench ended on a sent DestroyNotify (stderr: $(cat "$E2E_WORK/app.log"))"
viewable "$WINDOW" || fail "the window is no longer shown after a sent DestroyNotify"
label_test before
click_at 101 84  # "Test Label"
wait_until 5 label_changed || fail "the window stopped working after a sent DestroyNotify"
[[ ! -s $E2E_WORK/app.log ]] || fail "drawbench wrote to stderr: $(cat "$E2E_WORK/app.log")"
close_through_wm "$WINDOW"

# What fails, when, and how the program must end. The server goes last: it
# does not come back.
cases=(
  "window idle 3 the window was destroyed by another X client"
  "window run  3 the window was destroyed by another X client"
  "server run  1 lost the connection to the X display $DISPLAY"
)
for row in "${cases[@]}"; do
  read -r what when status line <<<"$row"
  step "the $what goes away ($when): exit $status and one line"
  start_painted
  [[ $when == run ]] && start_long_run
  case $what in
    window) destroy_window "$WINDOW" ;;
    server) kill_server ;;
  esac
  wait_until 5 eval '! app_running' || fail "drawbench still runs 5 s after the $what went away"
  code=0
  wait "$APP_PID" || code=$?
  APP_PID=""
  log=$(cat "$E2E_WORK/app.log")
  ((code == status)) || fail "exit code $code, not $status (stderr: $log)"
  [[ $log == "drawbench: $line" ]] || fail "stderr is not the one line \"drawbench: $line\" but: $log"
done
echo "PASS: x_errors" >&2

# The end-to-end helpers over Wayland: a private headless sway, real input
# from a virtual pointer and keyboard (wayland_input), windows found through
# sway's IPC and screenshots by grim. Sourced after lib/x11.sh, whose
# process, polling and picture helpers it shares and whose window and input
# helpers it replaces with ones of the same name and meaning.
# shellcheck shell=bash disable=SC2034  # ORIGIN_X/Y and WINDOW are for the caller

# Runs the calling script again on a private headless sway, unless it already
# runs on one. DISPLAY is dropped: nothing may reach an X display.
run_on_sway() {
  if [[ -z ${E2E_PRIVATE_DISPLAY-} ]]; then
    exec env -u DISPLAY E2E_PRIVATE_DISPLAY=1 timeout --kill-after=5 100 \
      bash "$E2E_ROOT/scripts/with-display.sh" --wayland sway bash "$0" "$@"
  fi
  [[ -n ${WAYLAND_DISPLAY-} && -n ${SWAYSOCK-} ]] || fail "no private sway was started"
  [[ -n ${WAYLAND_INPUT_BIN-} && -x ${WAYLAND_INPUT_BIN-} ]] || fail "WAYLAND_INPUT_BIN (${WAYLAND_INPUT_BIN-}) is not an executable"
}

# The virtual devices, made before the program starts: a program takes the
# seat's keyboard and pointer when the seat offers them, as a desktop's seat
# does from the start. Ends with the script (its input closes).
INPUT_PID=""
start_input() {
  [[ -z $INPUT_PID ]] || return 0
  local size reply
  size=$(swaymsg -t get_outputs | jq -r '.[0].rect | "\(.width) \(.height)"') || fail "sway names no output"
  # shellcheck disable=SC2086  # width and height
  coproc INPUT { exec "$WAYLAND_INPUT_BIN" $size 2>"$E2E_WORK/input.log"; }
  read -r -t 10 reply <&"${INPUT[0]}" || true
  [[ $reply == ok ]] || fail "no virtual pointer and keyboard: $(cat "$E2E_WORK/input.log")"
}

# Sends one command to wayland_input (see its source) and waits until sway has it.
input() {
  local reply=""
  echo "$*" >&"${INPUT[1]}"
  read -r -t 10 reply <&"${INPUT[0]}" || true
  [[ $reply == ok ]] || fail "input \"$*\": ${reply:-no answer}: $(cat "$E2E_WORK/input.log")"
}

start_app() {
  [[ -n ${DRAWBENCH_BIN-} && -x ${DRAWBENCH_BIN-} ]] || fail "DRAWBENCH_BIN (${DRAWBENCH_BIN-}) is not an executable"
  start_input
  "$DRAWBENCH_BIN" 2>"$E2E_WORK/app.log" &
  APP_PID=$!
}

# The program's window titled $1 as sway's container, one JSON line.
sway_window() {
  swaymsg -t get_tree | jq -c --argjson pid "$APP_PID" --arg name "$1" \
    'first(.. | objects | select(.pid? == $pid and .name == $name and .visible == true))'
}

# Waits for the program's window titled $1 to be shown; sets WINDOW (sway's
# container id).
wait_for_window() {
  local name=$1 i
  WINDOW=""
  for ((i = 0; i < 100; i++)); do
    app_running || fail "drawbench exited before its window \"$name\" appeared: $(cat "$E2E_WORK/app.log")"
    WINDOW=$(sway_window "$name" | jq -r '.id // empty')
    [[ -n $WINDOW ]] && return 0
    sleep 0.1
  done
  fail "no window \"$name\" within 10 s"
}

# Where the surface of sway container $1 lies in the layout: ORIGIN_X, ORIGIN_Y.
client_origin() {
  local origin
  origin=$(swaymsg -t get_tree | jq -r --argjson id "$1" \
    'first(.. | objects | select(.id? == $id)) | "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y)"') ||
    fail "sway does not know container $1"
  read -r ORIGIN_X ORIGIN_Y <<<"$origin"
  if ! bare_number "$ORIGIN_X" || ! bare_number "$ORIGIN_Y"; then
    fail "no position for container $1: $origin"
  fi
  echo "window $1 at $ORIGIN_X,$ORIGIN_Y" >&2
}

# Moves the pointer to client point ($1, $2) of the window whose origin is set.
point_at() { input move $((ORIGIN_X + $1)) $((ORIGIN_Y + $2)); }

# A real click at client point ($1, $2).
click_at() {
  point_at "$1" "$2"
  input click
}

is_active() { [[ $(swaymsg -t get_tree | jq -r 'first(.. | objects | select(.focused? == true)) | .id') == "$1" ]]; }

# Clicks into the edit whose centre is ($1, $2), empties it and types $3.
# The Wayland edit has no selection (no Ctrl+A): it is emptied from its end
# key by key.
type_into_edit() {
  local i
  click_at "$1" "$2"
  wait_until 3 is_active "$WINDOW" || fail "the window did not take the focus after a click"
  input key End
  for ((i = 0; i < 20; i++)); do input key BackSpace; done
  input type "$3"
}

# The whole layout into $E2E_WORK/$1.png. Headless sway draws the pointer
# into the picture itself: keep it away from what is compared.
shoot() { grim "$E2E_WORK/$1.png" || fail "screenshot $1 failed"; }

# Asks sway to close container $1 (as its kill binding does) and expects the
# program to end with exit code 0 within 15 s.
close_through_wm() {
  swaymsg "[con_id=$1] kill" >/dev/null || fail "sway cannot close container $1"
  wait_until 15 eval '! app_running' || fail "drawbench still runs 15 s after sway closed its window"
  local status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  ((status == 0)) || fail "drawbench exited with code $status after closing (stderr: $(cat "$E2E_WORK/app.log"))"
}

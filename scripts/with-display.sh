#!/usr/bin/env bash
# with-display.sh [--private] [--screen WxH] [--dpi N] [--no-wm] CMD...
# Runs CMD on the current X display when it answers. Otherwise, or with
# --private, starts a private Xvfb (1024x768, 96 dpi unless told otherwise)
# with the openbox window manager (window frames and closing through the
# window manager need one; --no-wm leaves it out), runs CMD there, stops both
# again and exits with CMD's exit code.
# shellcheck disable=SC2317  # functions that run from traps and wait_for
set -euo pipefail

usage() {
  echo "usage: $0 [--private] [--screen WxH] [--dpi N] [--no-wm] COMMAND [ARG...]" >&2
  exit 2
}

private=0
screen=1024x768
dpi=96
wm=1
while (($# > 0)); do
  case $1 in
    --private) private=1 ;;
    --screen)
      [[ ${2-} =~ ^[0-9]+x[0-9]+$ ]] || usage
      screen=$2 private=1
      shift
      ;;
    --dpi)
      [[ ${2-} =~ ^[0-9]+$ ]] || usage
      dpi=$2 private=1
      shift
      ;;
    --no-wm) wm=0 private=1 ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
(($# > 0)) || usage

display_answers() {
  timeout 5 xdpyinfo -display "$1" >/dev/null 2>&1
}

if ((private == 0)) && [[ -n ${DISPLAY-} ]] && display_answers "$DISPLAY"; then
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX")
xvfb_pid=""
wm_pid=""
cmd_pid=""

stop() {
  local pid
  if [[ -n $cmd_pid ]]; then
    kill "$cmd_pid" 2>/dev/null || true
  fi
  for pid in "$wm_pid" "$xvfb_pid"; do
    if [[ -n $pid ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

# Waits up to $1 tenths of a second for the command in the other arguments
# to succeed; gives up early when the Xvfb has died.
wait_for() {
  local tenths=$1
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    alive "$xvfb_pid" || return 1
    sleep 0.1
  done
  return 1
}

# The server picks a free display number itself (it takes the number whose
# socket it can bind, atomically) and writes it to fd 3 once it accepts
# connections: parallel runs cannot race for a number. -noreset keeps it from
# resetting between the last client leaving and the next one connecting.
number_written() { (($(wc -l <"$work/display") > 0)); }
Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi "$dpi" -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! wait_for 100 number_written; then
  echo "with-display: could not start Xvfb" >&2
  cat "$work/xvfb.log" >&2 2>/dev/null || true
  exit 1
fi
DISPLAY=":$(tr -d ' \n' <"$work/display")"
export DISPLAY
display_answers "$DISPLAY" || {
  echo "with-display: Xvfb on $DISPLAY does not answer" >&2
  exit 1
}

if ((wm == 1)); then
  wm_running() {
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]
  }
  # Waits for openbox to announce itself; fails at once when it has exited.
  wm_up() {
    local i
    for ((i = 0; i < 50; i++)); do
      wm_running && return 0
      alive "$wm_pid" && alive "$xvfb_pid" || return 1
      sleep 0.1
    done
    return 1
  }
  # A loaded machine has been seen to refuse openbox's first connection
  # once; a second start is cheap, a failed run is not.
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    wm_up && break
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    wm_pid=""
    echo "with-display: openbox did not start on $DISPLAY (attempt $attempt of 3):" >&2
    cat "$work/openbox.log" >&2
    alive "$xvfb_pid" || break
    sleep 0.5
  done
  [[ -n $wm_pid ]] || exit 1
fi

# In the background so that a signal to this script is handled at once, not
# after CMD ends; <&0 keeps our stdin, which a background job would lose.
"$@" <&0 &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"

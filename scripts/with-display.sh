#!/usr/bin/env bash
# with-display.sh CMD...
# Runs CMD on the current X display when it answers. Otherwise starts a
# private Xvfb with the openbox window manager (window frames and closing
# through the window manager need one), runs CMD there, stops both again and
# exits with CMD's exit code.
# shellcheck disable=SC2317  # functions that run from traps and wait_for
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

display_answers() {
  timeout 5 xdpyinfo -display "$1" >/dev/null 2>&1
}

if [[ -n ${DISPLAY-} ]] && display_answers "$DISPLAY"; then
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
      # Xvfb removes its lock file on the way out; wait so the number is free again.
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to $1 tenths of a second for the command in the other arguments
# to succeed; gives up early if the Xvfb has died.
wait_for() {
  local tenths=$1
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The lock file holds the pid of the server that owns the number, so a
# display that answers is only ours when that pid is our Xvfb's.
ours_and_answering() {
  local owner
  owner=$({ tr -d ' \n' <"/tmp/.X$1-lock"; } 2>/dev/null) || return 1
  [[ $owner == "$xvfb_pid" ]] && display_answers ":$1"
}

# A number whose lock file and socket are both absent is free, unless another
# run takes it at the same moment: then our Xvfb exits and we try the next.
# A few failed starts mean something else is wrong; stop trying then.
# Parallel runs start their search at different numbers: a server that loses
# the race for a number can take the winner's socket down with it.
display=""
failed_starts=0
first=$((100 + $$ % 400))
for ((n = first; n < first + 100 && failed_starts < 10; n++)); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if wait_for 50 ours_and_answering "$n"; then
    display=":$n"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  failed_starts=$((failed_starts + 1))
done
if [[ -z $display ]]; then
  echo "with-display: could not start Xvfb" >&2
  cat "$work/xvfb.log" >&2 2>/dev/null || true
  exit 1
fi
export DISPLAY=$display

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_running() {
  [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]
}
if ! wait_for 50 wm_running; then
  echo "with-display: openbox did not start on $DISPLAY" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# In the background so that a signal to this script is handled at once, not
# after CMD ends; <&0 keeps our stdin, which a background job would lose.
"$@" <&0 &
cmd_pid=$!
status=0
wait "$cmd_pid" || status=$?
cmd_pid=""
exit "$status"

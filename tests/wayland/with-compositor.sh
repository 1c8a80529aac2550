#!/usr/bin/env bash
# with-compositor.sh weston|mutter CMD...
# Starts a private headless Wayland compositor (1024x768, software drawing,
# shared-memory buffers only), runs CMD against it and stops it again; exits
# with CMD's exit code. CMD finds the display in WAYLAND_DISPLAY (in a
# private XDG_RUNTIME_DIR), the compositor's name in WITH_COMPOSITOR and its
# process id in WITH_COMPOSITOR_PID (the compositor itself, not a wrapper:
# tests stop it with SIGSTOP).
set -euo pipefail

usage() {
  echo "usage: $0 weston|mutter COMMAND [ARG...]" >&2
  exit 2
}
(($# >= 2)) || usage
kind=$1
shift
[[ $kind == weston || $kind == mutter ]] || usage

work=$(mktemp -d "${TMPDIR:-/tmp}/with-compositor.XXXXXX")
chmod 0700 "$work"
runtime=$work/runtime
mkdir -m 0700 "$runtime"
socket=wayland-drawbench-$$
launcher_pid=""

cleanup() {
  local status=$?
  if [[ -n $launcher_pid ]]; then
    local pid
    pid=$(cat "$work/pid" 2>/dev/null || true)
    # A compositor a test left stopped must be woken to hear the TERM.
    [[ -n $pid ]] && kill -CONT "$pid" 2>/dev/null || true
    kill -TERM -- "-$launcher_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$launcher_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$launcher_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT INT TERM

# The compositor writes its own pid before it replaces the shell, so the pid
# is the compositor's even under dbus-run-session.
export XDG_RUNTIME_DIR=$runtime
case $kind in
  weston)
    setsid bash -c 'echo $$ >"$1"; exec weston --backend=headless-backend.so --use-pixman --socket="$2" \
      --width=1024 --height=768 --idle-time=0' _ "$work/pid" "$socket" >"$work/log" 2>&1 &
    ;;
  mutter)
    setsid dbus-run-session -- bash -c 'echo $$ >"$1"; exec mutter --headless --wayland --no-x11 \
      --wayland-display="$2" --virtual-monitor 1024x768 --sm-disable' _ "$work/pid" "$socket" >"$work/log" 2>&1 &
    ;;
esac
launcher_pid=$!

# Ready when the socket exists; a client that connects earlier than the
# compositor's first dispatch simply waits in its first round trip.
for _ in $(seq 100); do
  [[ -S $runtime/$socket && -s $work/pid ]] && break
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    echo "with-compositor.sh: $kind did not start:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ ! -S $runtime/$socket ]]; then
  echo "with-compositor.sh: $kind made no socket within 5 s:" >&2
  cat "$work/log" >&2
  exit 1
fi

export WAYLAND_DISPLAY=$socket WITH_COMPOSITOR=$kind
WITH_COMPOSITOR_PID=$(cat "$work/pid")
export WITH_COMPOSITOR_PID
unset DISPLAY
set +e
"$@"
status=$?
set -e
exit "$status"

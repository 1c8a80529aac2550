#!/usr/bin/env bash
# with_sway.sh CMD...: runs CMD against a private headless sway (wlroots)
# with a seat, WAYLAND_DISPLAY and XDG_RUNTIME_DIR set, and stops it again.
# Other programs reach its clipboard without the keyboard (wlr data
# control), and a virtual keyboard (wtype) gives the seat real keys. sway
# refuses to run as root: as root it runs as nobody.
set -euo pipefail
(($# > 0)) || {
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
}
command -v sway >/dev/null || {
  echo "with_sway: sway is not installed" >&2
  exit 1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/with-sway.XXXXXX")
sway_pid=""
stop() {
  local status=$?
  if [[ -n $sway_pid ]]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
runtime=$work/runtime
mkdir -m 700 "$runtime"
as_user=()
if ((EUID == 0)); then
  chmod 755 "$work"
  chown nobody "$runtime"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# A seat even without input devices, no XWayland, no bar.
printf 'seat seat0 fallback true\nxwayland disable\n' >"$work/config"
chmod 644 "$work/config"
unset DISPLAY WAYLAND_DISPLAY DRAWBENCH_BACKEND
XDG_RUNTIME_DIR=$runtime HOME=$runtime WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/config" >"$work/sway.log" 2>&1 &
sway_pid=$!
socket=""
for ((i = 0; i < 100; i++)); do
  for path in "$runtime"/wayland-*; do
    [[ -S $path ]] && socket=${path##*/}
  done
  [[ -n $socket ]] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $socket ]]; then
  echo "with_sway: sway did not start" >&2
  cat "$work/sway.log" >&2
  exit 1
fi
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket WITH_COMPOSITOR=sway
"$@"

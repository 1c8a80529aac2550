#!/usr/bin/env bash
# app_id.sh WAYLAND_BIN DESKTOP_FILE
# Wayland gives a window no icon of its own: the compositor finds the
# desktop entry by the toplevel's app id and takes the icon from it. The
# program's windows (libdecor's and the plain toplevel) must therefore carry
# the desktop file's id, as the client's own protocol log shows it, and the
# entry must name the icon and window class of the same name. Run under
# scripts/with-display.sh --wayland.
set -euo pipefail
(($# == 2)) || {
  echo "usage: $0 WAYLAND_BIN DESKTOP_FILE" >&2
  exit 2
}
bin=$1 desktop=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n ${WAYLAND_DISPLAY-} ]] || fail "no Wayland display"
id=$(basename "$desktop" .desktop)
grep -qx "Icon=$id" "$desktop" || fail "$desktop does not name the icon $id"
grep -qx "StartupWMClass=$id" "$desktop" || fail "$desktop does not name the window class $id"
work=$(mktemp -d "${TMPDIR:-/tmp}/app-id.XXXXXX")
app=""
trap '[[ -z $app ]] || { kill "$app" 2>/dev/null; wait "$app" 2>/dev/null; }; rm -rf "$work"' EXIT
for plain in 0 1; do
  log=$work/protocol-$plain.log
  WAYLAND_DEBUG=client DRAWBENCH_WAYLAND_PLAIN_TOPLEVEL=$plain "$bin" 2>"$log" &
  app=$!
  for ((i = 0; i < 100; i++)); do
    grep -q 'xdg_toplevel@[0-9]*\.set_app_id(' "$log" && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
  said=$(grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*")' "$log" | sed 's/.*set_app_id("\(.*\)")/\1/' | sort -u)
  [[ -n $said ]] || fail "plain=$plain: the window set no app id; its log ends: $(tail -n 5 "$log")"
  [[ $said == "$id" ]] || fail "plain=$plain: app id [$said], not the desktop file's $id"
  echo "ok: plain=$plain: app id $said"
done

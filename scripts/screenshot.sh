#!/usr/bin/env bash
# screenshot.sh [--count N] [--no-run] [OUT.png]
# A picture of the window as a user sees it, for the README and for review.
# Starts drawbench on a private X server (96 dpi) with a window manager,
# types a small cycle count into the three edits, clicks both "Test vše"
# buttons and the two bar tests so that every result label shows a time,
# and saves the window with its frame (default docs/drawbench.png).
# --no-run saves the window as it opens.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 [--count N] [--no-run] [OUT.png]" >&2
  exit 2
}

count=2000 run=1 out="$root/docs/drawbench.png"
while (($# > 0)); do
  case $1 in
    --count)
      [[ ${2-} =~ ^[1-9][0-9]{0,8}$ ]] || usage
      count=$2
      shift
      ;;
    --no-run) run=0 ;;
    -h | --help)
      sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    -*) usage ;;
    *) out=$1 ;;
  esac
  shift
done

if [[ -z ${E2E_PRIVATE_DISPLAY-} ]]; then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh" >/dev/null
  mkdir -p "$(dirname "$out")"
  out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
fi
export DRAWBENCH_BIN=${DRAWBENCH_BIN:-$root/build/drawbench}
# shellcheck source=../tests/e2e/lib/x11.sh
source "$root/tests/e2e/lib/x11.sh"
# Again on a private server; the options, with the output made absolute.
args=(--count "$count")
((run == 1)) || args+=(--no-run)
run_on_server 1024x768 96 "" "${args[@]}" "$out"

begin_test
start_app
wait_for_window Form1
client_origin "$WINDOW"
if ((run == 1)); then
  # The edits' and buttons' centres, from the window's layout at 96 dpi.
  type_into_edit 156 170 "$count"
  type_into_edit 436 314 "$count"
  type_into_edit 568 394 "$count"
  for button in "428 172" "437 420" "537 420" "587 420"; do
    # shellcheck disable=SC2086  # two numbers
    click_at $button
    sleep 1
  done
  # Away from the buttons, so that none shows as hovered.
  xdotool mousemove 0 0
  sleep 0.5
fi
window_geometry "$WINDOW"
# The frame around the client area: left, right, top, bottom.
extents=$(xprop -id "$WINDOW" _NET_FRAME_EXTENTS)
[[ $extents =~ =\ ([0-9]+),\ ([0-9]+),\ ([0-9]+),\ ([0-9]+) ]] || fail "no frame extents: $extents"
left=${BASH_REMATCH[1]} right=${BASH_REMATCH[2]} top=${BASH_REMATCH[3]} bottom=${BASH_REMATCH[4]}
import -window root -crop "$((WIN_W + left + right))x$((WIN_H + top + bottom))+$((WIN_X - left))+$((WIN_Y - top))" \
  +repage "$out" || fail "screenshot failed"
echo "$out"

#!/usr/bin/env bash
# soak.sh [ROUNDS]
# Clicks both "Test vše" buttons and both bar tests of the built program,
# with small cycle counts, for ROUNDS rounds (default 250), on a private
# Xvfb with openbox. Prints the program's resident memory and the X
# resources it holds (windows, pixmaps, GCs, pictures, glyph sets, as the
# server counts them) at the start, after the first round, every tenth round
# and after the last. Fails when any of them is higher than after the first
# round: the first round makes what the program keeps (faces, bitmaps, the
# caches of the libraries), every later round should make nothing that stays.
# Memory counted is the anonymous resident part (heap and stacks), with 64 KiB
# to spare: how many events wait in Xlib's queue when a click lands during a
# run changes its free list by a page or two. File-backed pages come and go
# with the page cache and say nothing about the program.
#
# DRAWBENCH_BIN and DRAWBENCH_XRES name the program and the probe
# (default: build/drawbench, build/bench/drawbench-xres of this tree).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${1:-250}
if ! [[ $rounds =~ ^[0-9]+$ ]] || ((rounds < 1)); then
  echo "usage: $0 [ROUNDS]  (ROUNDS >= 1, default 250)" >&2
  exit 2
fi

# Real clicks must never reach the desktop this is started from.
if [[ -z ${SOAK_PRIVATE_DISPLAY-} ]]; then
  exec env -u DISPLAY SOAK_PRIVATE_DISPLAY=1 bash "$root/scripts/with-display.sh" --private bash "$0" "$@"
fi

# shellcheck source=../tests/e2e/lib/x11.sh
source "$root/tests/e2e/lib/x11.sh"
export DRAWBENCH_BIN=${DRAWBENCH_BIN:-$root/build/drawbench}
probe=${DRAWBENCH_XRES:-$root/build/bench/drawbench-xres}
[[ -x $probe ]] || fail "the X resource probe ($probe) is not built"
begin_test

# Until the program has used no processor time for 0.3 s: every click sent
# so far has been handled, and no run is half done when we count.
settle() {
  local before after i
  for ((i = 0; i < 50; i++)); do
    before=$(awk '{print $14 + $15}' "/proc/$APP_PID/stat")
    sleep 0.3
    after=$(awk '{print $14 + $15}' "/proc/$APP_PID/stat")
    ((before == after)) && return 0
  done
  fail "drawbench stayed busy for 15 s"
}

keys=(rss_kib anon_kib windows pixmaps gcs pictures glyphsets pixmap_bytes)
declare -A first=()
grown=()
sample() {
  app_running || fail "drawbench ended during round $1: $(cat "$E2E_WORK/app.log")"
  settle
  declare -A now=()
  now[rss_kib]=$(awk '/^VmRSS:/ {print $2}' "/proc/$APP_PID/status")
  now[anon_kib]=$(awk '/^RssAnon:/ {print $2}' "/proc/$APP_PID/status")
  local pair
  for pair in $("$probe" "$WINDOW"); do
    now[${pair%%=*}]=${pair#*=}
  done
  local key row
  row=$(printf '%-6s' "$1")
  for key in "${keys[@]}"; do
    [[ -n ${now[$key]-} ]] || fail "no $key in the sample of round $1"
    row+=$(printf ' %12s' "${now[$key]}")
  done
  echo "$row"
  if [[ $1 == 1 ]]; then
    for key in "${keys[@]}"; do first[$key]=${now[$key]}; done
  elif [[ $1 != start ]]; then
    # Resident memory as a whole (VmRSS) is printed, not judged: see above.
    local allowed
    for key in "${keys[@]:1}"; do
      allowed=${first[$key]}
      [[ $key == anon_kib ]] && allowed=$((allowed + 64))
      ((now[$key] <= allowed)) || grown+=("$key from ${first[$key]} to ${now[$key]} by round $1")
    done
  fi
}

# Client coordinates of the layout (96 dpi).
EDIT1=(156 170) EDIT2=(436 314) EDIT3=(568 394)
RUN_ALL_1=(428 172) RUN_ALL_2=(437 420) STEP_1=(537 420) STEP_H=(587 420)
LABEL_RESULTS=("72 24" "98 296" "522 352" "570 352")  # Label1, Label100, Label110, Label111

start_app
wait_for_window Form1
client_origin "$WINDOW"
painted() {
  shoot start
  crop start label1 72 24 42 13
  ! plain label1 '#000000'
}
wait_until 10 painted || fail "the window never painted"
type_into_edit "${EDIT1[@]}" 20
type_into_edit "${EDIT2[@]}" 20
type_into_edit "${EDIT3[@]}" 50
settle
shoot before

echo "soak: $rounds rounds of both run-alls and both bar tests (counts 20, 20, 50); load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s' round
printf ' %12s' "${keys[@]}"
echo
sample start
SECONDS=0
for ((round = 1; round <= rounds; round++)); do
  click_at "${RUN_ALL_1[@]}"
  click_at "${RUN_ALL_2[@]}"
  click_at "${STEP_1[@]}"
  click_at "${STEP_H[@]}"
  if ((round == 1)); then
    # The clicks must have run the tests, or the soak proves nothing.
    settle
    shoot after
    for at in "${LABEL_RESULTS[@]}"; do
      read -r x y <<<"$at"
      crop before "result_before" "$x" "$y" 42 13
      crop after "result_after" "$x" "$y" 42 13
      (($(differing_pixels result_before result_after) > 0)) ||
        fail "the result label at ($x, $y) did not change in round 1: the clicks ran nothing"
    done
  fi
  if ((round == 1 || round % 10 == 0 || round == rounds)); then
    sample "$round"
  fi
done
echo "soak: $rounds rounds in ${SECONDS}s; load average $(cut -d' ' -f1-3 /proc/loadavg)"

close_through_wm "$WINDOW"
if ((${#grown[@]} > 0)); then
  printf 'FAIL: grew after the first round: %s\n' "${grown[@]}" >&2
  exit 1
fi
echo "PASS: soak, $rounds rounds: memory and X resources no higher than after the first round"

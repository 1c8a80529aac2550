#!/usr/bin/env bash
# bench/xwayland.sh [N]: how long a short batch takes on Xvfb and on weston's
# XWayland, side by side, N times alternated (default 3), with the load
# average before each. Where nothing can see the compositor paint (weston's
# XWayland), the runner must say so at once rather than wait out the painted
# figure's bound in every run: the two should take about as long.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
batch=${DRAWBENCH_BATCH:-$root/build/batch/drawbench-batch}  # another build to compare with
[[ -x $batch ]] || {
  echo "build first: $batch is missing" >&2
  exit 1
}
n=${1:-3}
args=(--no-save -r 5 Button1 Button2 Button9 Button15)
declare -A times=()
# Seconds the batch alone took on the display that with-display.sh OPTIONS
# starts (not the display's own start and end).
timed() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  bash "$root/scripts/with-display.sh" "$@" bash -c '
    start=$(date +%s%N)
    "$0" "${@}" >/dev/null 2>&1 || exit
    echo $((($(date +%s%N) - start) / 1000000))' "$batch" "${args[@]}" 2>/dev/null |
    awk '{ printf "%.2f", $1 / 1000 }'
}
for ((i = 1; i <= n; i++)); do
  for display in xvfb weston-xwayland; do
    case $display in
      xvfb) options=(--private) ;;
      weston-xwayland) options=(--wayland weston --xwayland) ;;
    esac
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    t=$(timed "${options[@]}")
    times[$display]+="$t "
    printf '%d %-16s %6.2f s  (load %s)\n' "$i" "$display" "$t" "$load"
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
x=$(median <<<"${times[xvfb]}")
w=$(median <<<"${times[weston-xwayland]}")
awk -v x="$x" -v w="$w" 'BEGIN { printf "median: xvfb %.2f s, weston-xwayland %.2f s, ratio %.2f\n", x, w, w / x }'

#!/usr/bin/env bash
# wayland_painted.sh [--rounds N] [--cycles N] [--build DIR] [--placement same|apart|both]
#                    [--compositor weston|mutter|both] [TEST...]
# What asking for wp_presentation feedback on every commit of a timed run
# costs, and what it does to the painted figure, on the real window: runs
# drawbench-wl-painted on headless weston (pixman) and headless mutter, each
# started afresh, in turns (the order turns each round of placements). The
# program alternates the two ways run by run (ABBA per round and test):
# "last" asks on every commit and takes the last one's feedback (the
# program's way), "extra" asks on none and makes one more whole-picture
# commit after the run (the way before). TEST: button names (default
# Button1 Button9 Button15: a counter label, a growing label, a bar).
# Placement: "same" pins the program and every thread of the compositor on
# CPU 0, "apart" the program on CPU 0 and the compositor on CPU 1. Prints
# every run, per test the median cycle time of each way and the median of
# the paired ratios, and the painted - drawn distances; the load average
# before and after; the CPUs last run on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 [--rounds N] [--cycles N] [--build DIR] [--placement same|apart|both] [--compositor weston|mutter|both] [TEST...]" >&2
  exit 2
}

rounds=10
cycles=2000
build_dir="$root/build"
placements=(same apart)
compositors=(weston mutter)
tests=()
while (($# > 0)); do
  case $1 in
    --rounds) [[ ${2-} =~ ^[0-9]+$ ]] || usage; rounds=$2; shift ;;
    --cycles) [[ ${2-} =~ ^[0-9]+$ ]] || usage; cycles=$2; shift ;;
    --build) [[ -n ${2-} ]] || usage; build_dir=$2; shift ;;
    --placement)
      case ${2-} in
        same | apart) placements=("$2") ;;
        both) placements=(same apart) ;;
        *) usage ;;
      esac
      shift
      ;;
    --compositor)
      case ${2-} in
        weston | mutter) compositors=("$2") ;;
        both) compositors=(weston mutter) ;;
        *) usage ;;
      esac
      shift
      ;;
    -*) usage ;;
    *) tests+=("$1") ;;
  esac
  shift
done

program=$build_dir/drawbench-wl-painted
[[ -x $program ]] || { echo "$0: $program is missing (build with DRAWBENCH_WAYLAND on)" >&2; exit 1; }
(($(nproc) >= 2)) || { echo "$0: needs two CPUs to place the compositor apart" >&2; exit 1; }
wrapper=$root/scripts/with-display.sh

# Runs inside with-display.sh: places the compositor (all its threads) and
# the program, runs it, and says where both last ran.
# shellcheck disable=SC2016  # expanded by the inner shell
inner='
  placement=$1; shift
  client_cpu=0 compositor_cpu=0
  [[ $placement == apart ]] && compositor_cpu=1
  taskset -a -cp "$compositor_cpu" "$WITH_DISPLAY_CM_PID" >/dev/null
  taskset -c "$client_cpu" "$@"
  echo "placement=$placement program on CPU $client_cpu, compositor (pid $WITH_DISPLAY_CM_PID) last on CPU $(awk "{print \$39}" /proc/$WITH_DISPLAY_CM_PID/stat)"
'

echo "load before: $(uptime)"
echo "cpus: $(nproc); rounds=$rounds cycles=$cycles tests: ${tests[*]:-Button1 Button9 Button15}"
turn=0
for placement in "${placements[@]}"; do
  order=("${compositors[@]}")
  ((turn++ % 2 == 1)) && ((${#order[@]} == 2)) && order=("${order[1]}" "${order[0]}")
  for compositor in "${order[@]}"; do
    echo "== $compositor, $placement"
    bash "$wrapper" --wayland "$compositor" bash -c "$inner" inner "$placement" \
      "$program" --rounds "$rounds" --cycles "$cycles" "${tests[@]}" 2>&1 || echo "(exit status $?)"
  done
done
echo "load after: $(uptime)"

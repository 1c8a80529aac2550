#!/usr/bin/env bash
# wayland_cycle.sh [--rounds N] [--cycles N] [--build DIR]
# One Wayland frame's cost through the backend's foundation, on headless
# weston (pixman renderer) and headless mutter side by side: each round
# starts each compositor afresh, in turns, and runs drawbench-wl-cycle on
# it with 1, 2 and 3 buffers, a round trip per cycle and a flush only.
# Prints every line the program prints (median and spread per cycle, the
# pool's waits, the compositor's release behaviour, the presented figure of
# the last commit, the CPUs the client and the compositor last ran on),
# with the load average before and after. With one buffer weston-pixman
# stalls for good: that line is the pool's error after its bound. The
# release behaviour is told right with a round trip per cycle; with a flush
# only, releases mutter sent at once are read after the next commit and
# count as "on replace".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 [--rounds N] [--cycles N] [--build DIR]" >&2
  exit 2
}

rounds=3
cycles=1000
build_dir="$root/build"
while (($# > 0)); do
  case $1 in
    --rounds) [[ ${2-} =~ ^[0-9]+$ ]] || usage; rounds=$2; shift ;;
    --cycles) [[ ${2-} =~ ^[0-9]+$ ]] || usage; cycles=$2; shift ;;
    --build) [[ -n ${2-} ]] || usage; build_dir=$2; shift ;;
    *) usage ;;
  esac
  shift
done

program=$build_dir/bench/wayland/drawbench-wl-cycle
[[ -x $program ]] || { echo "$0: $program is missing (build with DRAWBENCH_WAYLAND on)" >&2; exit 1; }
wrapper=$root/scripts/with-display.sh

echo "load before: $(uptime)"
echo "cpus: $(nproc), client and compositor unpinned"
for ((round = 1; round <= rounds; ++round)); do
  # The order turns each round, so neither compositor always goes first.
  order=(weston mutter)
  ((round % 2 == 0)) && order=(mutter weston)
  for compositor in "${order[@]}"; do
    for buffers in 1 2 3; do
      for mode in roundtrip flush; do
        flags=(--rounds 1 --cycles "$cycles" --buffers "$buffers")
        [[ $mode == flush ]] && flags+=(--flush-only)
        echo -n "round=$round "
        bash "$wrapper" --wayland "$compositor" "$program" "${flags[@]}" 2>&1 | tr '\n' ' ' || true
        echo
      done
    done
  done
done
echo "load after: $(uptime)"

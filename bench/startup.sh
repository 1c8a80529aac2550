#!/usr/bin/env bash
# startup.sh [--runs N] [--cpu LIST] [--settle MS] [--current] [--no-build] [--build DIR]
# drawbench's start beside a bare Xlib/Xft window's: the time from the
# launch to the window's first map as another X client sees it, and the
# resident memory after it. A third program, the same bare window linked
# against every shared library drawbench loads but calling none of them,
# tells how much of the difference is the loading of those libraries. Each
# program is launched N times (default 9), interleaved (the order turns by
# one each round) after one uncounted warm-up launch each, in one X session:
# a private Xvfb with openbox, or with --current the display in $DISPLAY.
# Prints every sample, the medians and the ratios of the medians, with the
# CPU placement and the load average before and after; beside them each
# program's main-thread processor time and its wait for a processor up to
# the map, which tell its work from a busy machine's queueing.
# --cpu LIST runs the observer and the launched programs under
# `taskset -c LIST`; the X server and the window manager stay unpinned.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  echo "usage: $0 [--runs N] [--cpu LIST] [--settle MS] [--current] [--no-build] [--build DIR]" >&2
  exit 2
}

runs=9
cpu=""
settle=200
build=1
session=(--private)
build_dir="$root/build"
while (($# > 0)); do
  case $1 in
    --runs)
      [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage
      runs=$2
      shift
      ;;
    --cpu)
      [[ ${2-} =~ ^[0-9][0-9,-]*$ ]] || usage
      cpu=$2
      shift
      ;;
    --settle)
      [[ ${2-} =~ ^[0-9]+$ ]] || usage
      settle=$2
      shift
      ;;
    --current) session=() ;;
    --no-build) build=0 ;;
    --build)
      [[ -n ${2-} ]] || usage
      build_dir=$(cd "$2" && pwd)
      build=0
      shift
      ;;
    -h | --help)
      sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    *) usage ;;
  esac
  shift
done

if ((build == 1)); then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh" >/dev/null
fi
for program in drawbench bench/drawbench-startup-reference bench/drawbench-startup-reference-linked \
  bench/drawbench-startup-observer; do
  [[ -x $build_dir/$program ]] || {
    echo "startup: $build_dir/$program is missing; build first" >&2
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One session for every launch: the script below runs inside it.
# shellcheck disable=SC2016  # expanded by the inner shell
bash "$root/scripts/with-display.sh" "${session[@]}" bash -c '
  set -euo pipefail
  build_dir=$1 runs=$2 cpu=$3 settle=$4
  pin=()
  [[ -z $cpu ]] || pin=(taskset -c "$cpu")
  observer=("${pin[@]}" "$build_dir/bench/drawbench-startup-observer" --settle "$settle")
  launch() {  # NAME: prints one sample line
    case $1 in
      reference) "${observer[@]}" "drawbench startup reference" "$build_dir/bench/drawbench-startup-reference" ;;
      linked) "${observer[@]}" "drawbench startup reference" "$build_dir/bench/drawbench-startup-reference-linked" ;;
      drawbench) "${observer[@]}" Form1 "$build_dir/drawbench" ;;
    esac
  }
  wm=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o "0x[0-9a-f]*" || true)
  if [[ -n $wm ]]; then
    wm=$(xprop -id "$wm" -notype _NET_WM_NAME 2>/dev/null | cut -d= -f2- | tr -d " \"")
  fi
  echo "display: $DISPLAY, window manager: ${wm:-none}"
  echo "cpus: $(nproc) online; this script: $(taskset -cp $$ | sed "s/.*: //"); launched programs: ${cpu:-unpinned}; X server and window manager: unpinned"
  echo "load average before: $(cut -d" " -f1-3 /proc/loadavg)"
  programs=(reference linked drawbench)
  for name in "${programs[@]}"; do launch "$name" >/dev/null; done
  for ((i = 1; i <= runs; i++)); do
    first=$(((i - 1) % 3))
    order=("${programs[@]:first}" "${programs[@]:0:first}")
    for name in "${order[@]}"; do
      echo "sample $name $(launch "$name")"
    done
  done
  echo "load average after: $(cut -d" " -f1-3 /proc/loadavg)"
' _ "$build_dir" "$runs" "$cpu" "$settle" >"$work/samples" || {
  cat "$work/samples"
  exit 1
}

python3 - "$work/samples" "$runs" <<'EOF'
import re
import statistics
import sys

samples = {"reference": [], "linked": [], "drawbench": []}
with open(sys.argv[1]) as lines:
    for line in lines:
        m = re.match(r"sample (\w+) (.*)", line)
        if not m:
            print(line, end="")
            continue
        fields = dict(kv.split("=") for kv in m.group(2).split())
        samples[m.group(1)].append(fields)
        if fields["exit"] != "0":
            print(f"{m.group(1)} exited with status {fields['exit']}")
print(f"{sys.argv[2]} launches each, interleaved, after one warm-up launch each")
for name, rows in samples.items():
    print(f"{name:10} map ms: " + " ".join(r["map_ms"] for r in rows))
print(f"{'':10} {'median ms':>10} {'min':>8} {'max':>8} {'cpu ms':>8} {'wait ms':>8} {'rss MiB':>8} {'peak MiB':>9}")
medians, cpu = {}, {}
for name, rows in samples.items():
    ms = [float(r["map_ms"]) for r in rows]
    medians[name] = statistics.median(ms)
    cpu[name] = statistics.median(float(r["cpu_ms"]) for r in rows)
    wait = statistics.median(float(r["wait_ms"]) for r in rows)
    rss = statistics.median(int(r["rss_kib"]) for r in rows) / 1024
    hwm = statistics.median(int(r["hwm_kib"]) for r in rows) / 1024
    print(f"{name:10} {medians[name]:10.2f} {min(ms):8.2f} {max(ms):8.2f} {cpu[name]:8.2f} {wait:8.2f} {rss:8.1f} {hwm:9.1f}")
print(f"ratio of the main thread's processor time to the map (medians): {cpu['drawbench'] / cpu['reference']:.2f}")
print(f"ratio linked/reference (medians), the libraries' loading alone: {medians['linked'] / medians['reference']:.2f}")
print(f"ratio drawbench/reference (medians): {medians['drawbench'] / medians['reference']:.2f}")
EOF

#!/usr/bin/env bash
# store.sh [RUNS] [REPEATS]
# The results store at scale: fills a new store with RUNS synthetic runs
# (default 10000; all fifteen tests, 15 samples each) through the store's
# own save path, then times, as whole processes, `history` (20 lines and
# all of them), and `report` of 100 runs, interleaved with a bare
# `drawbench-batch --version` as the reference (the cost of starting the
# program at all). Prints the median of REPEATS (default 7) of each, wall
# clock and CPU time, with the load average before and after.
# Needs a build in build/ (scripts/build.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-10000}
repeats=${2:-7}
batch="$root/build/batch/drawbench-batch"
fill="$root/build/bench/drawbench-store-fill"
for program in "$batch" "$fill"; do
  [[ -x $program ]] || { echo "store.sh: $program is missing: run scripts/build.sh" >&2; exit 2; }
done

work=$(mktemp -d /tmp/drawbench-store-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
store="$work/results.sqlite"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); CPUs allowed: $(taskset -pc $$ | sed 's/.*: //')"
"$fill" "$store" "$runs" 4
echo "store: $(du -h "$store" | cut -f1) for $runs runs"

# Milliseconds one command takes as a whole process, wall clock and CPU
# (user + system) as "wall/cpu": on a busy machine the CPU time is the
# steadier of the two.
elapsed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%d/%d", $1 * 1000, ($2 + $3) * 1000 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { tr ' ' '\n' | grep . | cut -d/ -f"$1" | median; }

declare -A times
names=(start history-20 history-all report-100)
for ((i = 0; i < repeats; i++)); do
  times[start]+="$(elapsed "$batch" --version) "
  times[history-20]+="$(elapsed "$batch" history --store "$store") "
  times[history-all]+="$(elapsed "$batch" history --limit 0 --store "$store") "
  times[report-100]+="$(elapsed "$batch" report --limit 100 --store "$store" --output "$work/report.html") "
done

echo "report of $(grep -o '^<title>[^<]*' "$work/report.html" | sed 's/<title>//'): $(du -h "$work/report.html" | cut -f1)"
printf '%-12s %9s %9s   %s\n' command "wall ms" "CPU ms" "each run, wall/CPU ms"
for name in "${names[@]}"; do
  printf '%-12s %9s %9s   %s\n' "$name" "$(field 1 <<<"${times[$name]}")" "$(field 2 <<<"${times[$name]}")" "${times[$name]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

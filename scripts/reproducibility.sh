#!/usr/bin/env bash
# reproducibility.sh [--cpus FIRST SECOND] [BATCH-OPTION...]
# Runs the default batch twice, back to back, as two new processes on the
# same display, and compares the second with the first: per test the ratio
# of the medians and the verdict. On an idle machine every ratio should lie
# near 1 and the verdicts say "no significant change". --cpus gives each run
# its own CPU placement (same, apart, free); other options go to both runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
first=same second=same
if [[ ${1-} == --cpus ]]; then
  (($# >= 3)) || { echo "usage: $0 [--cpus FIRST SECOND] [BATCH-OPTION...]" >&2; exit 2; }
  first=$2 second=$3
  shift 3
fi
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
batch=$root/build/batch/drawbench-batch
# One command under one display, so both runs meet the same X server.
bash "$root/scripts/with-display.sh" bash -c '
  "$1" --cpu "$3" --format json --output "$2/first.json" "${@:5}" &&
  "$1" --cpu "$4" --format json --output "$2/second.json" --compare "$2/first.json" "${@:5}"
' _ "$batch" "$work" "$first" "$second" "$@"
python3 "$root/scripts/compare-runs.py" "$work/second.json"

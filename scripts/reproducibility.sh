#!/usr/bin/env bash
# reproducibility.sh [BATCH-OPTION...]
# Runs the default batch twice, back to back, as two new processes on the
# same display, and compares the second with the first: per test the ratio
# of the medians and the verdict. On an idle machine every ratio should lie
# near 1 and the verdicts say "no significant change". Options go to both
# runs (for example --cpu free to see what the scheduler alone gives).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
batch=$root/build/tools/batch/drawbench-batch
# One command under one display, so both runs meet the same X server.
bash "$root/scripts/with-display.sh" bash -c '
  "$1" --format json --output "$2/first.json" "${@:4}" &&
  "$1" --format json --output "$2/second.json" --compare "$2/first.json" "${@:4}"
' _ "$batch" "$work" - "$@"
python3 "$root/scripts/compare-runs.py" "$work/second.json"

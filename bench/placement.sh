#!/usr/bin/env bash
# placement.sh [BATCH-OPTION...]
# The comparison seen telling a real difference: one batch with the runner
# and the X server on one CPU (--cpu same), then one with them on different
# CPUs (--cpu apart), compared. Round trips between two CPUs cost more, so
# the counter tests come out slower apart.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
batch=$root/build/tools/batch/drawbench-batch
bash "$root/scripts/with-display.sh" bash -c '
  "$1" --cpu same --format json --output "$2/same.json" "${@:4}" &&
  "$1" --cpu apart --format json --output "$2/apart.json" --compare "$2/same.json" "${@:4}"
' _ "$batch" "$work" - "$@"
python3 "$root/scripts/compare-runs.py" "$work/apart.json"

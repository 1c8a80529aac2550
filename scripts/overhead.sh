#!/usr/bin/env bash
# overhead.sh [--cycles N] [--repeat R] [TEST]...   (drawbench-overhead --help)
# Builds and runs the overhead report: each test's cost per cycle beside a
# reference loop of the same raw Xlib/Xft requests, and their ratio. Runs on
# the current display, or on a private Xvfb with openbox when there is none.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
exec bash "$root/scripts/with-display.sh" "$root/build/bench/drawbench-overhead" "$@"

#!/usr/bin/env bash
# placement.sh [BATCH-OPTION...]
# The comparison seen telling a real difference: one batch with the runner
# and the X server on one CPU (--cpu same), then one with them on different
# CPUs (--cpu apart), compared test by test.
exec bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/reproducibility.sh" --cpus same apart "$@"

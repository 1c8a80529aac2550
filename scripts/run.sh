#!/usr/bin/env bash
# Installs what is missing, builds, and opens the drawbench window on the
# current X display.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/install-deps.sh" --run
bash "$root/scripts/build.sh" --run

if [[ -z ${DISPLAY-} ]]; then
  echo "drawbench: no X display (DISPLAY is not set); run it inside an X session" >&2
  exit 1
fi
# Bounded, so an unreachable display fails instead of hanging.
if ! timeout 5 xdpyinfo >/dev/null 2>&1; then
  echo "drawbench: no X display (cannot open display \"$DISPLAY\"); run it inside an X session" >&2
  exit 1
fi

exec "$root/build/drawbench" "$@"

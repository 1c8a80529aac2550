#!/usr/bin/env bash
# overhead.sh [--backend x11|wayland] [--cycles N] [--repeat R] [TEST]...   (drawbench-overhead --help)
# Builds and runs the overhead report: each test's cost per cycle beside a
# reference loop of the same raw requests, and their ratio. The backend is
# chosen as the program chooses it: --backend, else DRAWBENCH_BACKEND, else
# Wayland where a Wayland display's socket exists, else X11.
# On X11: raw Xlib/Xft requests, on the current display, or on a private
# Xvfb with openbox when there is none. On Wayland: a bare libwayland-client
# and cairo client on the same surfaces, on the compositor WAYLAND_DISPLAY
# names (drawbench-overhead-wayland).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# --backend is this script's; everything else goes to the tool.
backend="" source=automatic
args=()
while (($# > 0)); do
  case $1 in
    --backend=*) backend=${1#--backend=} source=option ;;
    --backend)
      (($# > 1)) || { echo "overhead.sh: option '--backend' needs a value" >&2; exit 2; }
      backend=$2 source=option
      shift
      ;;
    --) args+=("$@") && break ;;
    *) args+=("$1") ;;
  esac
  shift
done
if [[ $source == automatic && -n ${DRAWBENCH_BACKEND-} ]]; then
  backend=$DRAWBENCH_BACKEND source=variable
fi
if [[ $source == automatic ]]; then
  # The socket a Wayland client would connect to, as the program looks for it.
  socket=${WAYLAND_DISPLAY:-wayland-0}
  [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/$socket}
  backend=x11
  [[ -n $socket && -S $socket ]] && backend=wayland
fi
case $backend in
  x11 | wayland) ;;
  *)
    where=--backend
    [[ $source == variable ]] && where=DRAWBENCH_BACKEND
    echo "overhead.sh: $where: '$backend' is not one of x11, wayland" >&2
    exit 2
    ;;
esac

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" >/dev/null
if [[ $backend == wayland ]]; then
  tool=$root/build/bench/wayland/drawbench-overhead-wayland
  if [[ -x $tool ]]; then
    exec "$tool" "${args[@]}"
  fi
  # A build without the Wayland backend: an explicit choice is refused, the
  # automatic one keeps X11 as the program does.
  if [[ $source != automatic ]]; then
    echo "overhead.sh: this build has no Wayland backend ($tool is missing)" >&2
    exit 2
  fi
fi
exec bash "$root/scripts/with-display.sh" "$root/build/bench/drawbench-overhead" "${args[@]}"

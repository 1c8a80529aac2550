#!/usr/bin/env bash
# Configures and builds drawbench into build/, or with --sanitize into
# build-san/ with AddressSanitizer and UndefinedBehaviorSanitizer.
# Safe to run again: only what changed is rebuilt.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_dir="$root/build"
sanitize=OFF
case ${1-} in
  "") ;;
  --sanitize)
    build_dir="$root/build-san"
    sanitize=ON
    ;;
  *)
    echo "usage: $0 [--sanitize]" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAWBENCH_SANITIZE="$sanitize"
cmake --build "$build_dir" -j2

#!/usr/bin/env bash
# build.sh [--run | --sanitize]
# Configures and builds drawbench into build/: everything, tests included;
# with --run only the window program, without the tests (what run.sh needs);
# with --sanitize everything into build-san/ with AddressSanitizer and
# UndefinedBehaviorSanitizer. The build with tests and without sanitizers
# treats compiler warnings as errors. Safe to run again: only what changed
# is rebuilt.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_dir="$root/build"
sanitize=OFF
testing=ON
targets=()
case ${1-} in
  "") ;;
  --run)
    testing=OFF
    targets=(--target drawbench)
    ;;
  --sanitize)
    build_dir="$root/build-san"
    sanitize=ON
    ;;
  *)
    echo "usage: $0 [--run | --sanitize]" >&2
    exit 2
    ;;
esac

werror=OFF
[[ $testing == ON && $sanitize == OFF ]] && werror=ON
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAWBENCH_SANITIZE="$sanitize" -DBUILD_TESTING="$testing" \
  -DDRAWBENCH_WERROR="$werror"
cmake --build "$build_dir" -j2 "${targets[@]}"

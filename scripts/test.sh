#!/usr/bin/env bash
# test.sh [--quick]
# Installs what is missing, builds, and runs every test under a display
# (a private Xvfb when there is none). Then builds with the sanitizers and
# runs the unit and window tests and one end-to-end session again, with leak
# checking; --quick skips that second pass.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts="$root/scripts"

quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    *)
      echo "usage: $0 [--quick]" >&2
      exit 2
      ;;
  esac
done

pass() {
  echo
  echo "==== test.sh: $* ===="
}

pass "installing missing packages"
bash "$scripts/install-deps.sh"

failed=()

pass "building (build/)"
bash "$scripts/build.sh"
pass "running all tests (build/)"
bash "$scripts/with-display.sh" \
  ctest --test-dir "$root/build" --output-on-failure --no-tests=error ||
  failed+=("build/")

if ((quick == 0)); then
  pass "building with sanitizers (build-san/)"
  bash "$scripts/build.sh" --sanitize
  pass "running unit and window tests and one whole session with sanitizers (build-san/)"
  # Leaks checked at every exit; the suppressions say what is left out.
  ASAN_OPTIONS=detect_leaks=1 \
    LSAN_OPTIONS=suppressions="$scripts/lsan-suppressions.txt":print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    bash "$scripts/with-display.sh" \
    ctest --test-dir "$root/build-san" --output-on-failure --no-tests=error -L 'unit|window|sanitize' ||
    failed+=("build-san/")
else
  pass "skipping the sanitizer pass (--quick)"
fi

echo
if ((${#failed[@]} > 0)); then
  echo "==== test.sh: FAILED: tests failed in ${failed[*]} ====" >&2
  exit 1
fi
echo "==== test.sh: all passes succeeded ===="

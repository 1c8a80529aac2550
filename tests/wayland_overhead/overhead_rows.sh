#!/usr/bin/env bash
# overhead_rows.sh TOOL — run on a Wayland display (with-display.sh --wayland).
# The Wayland overhead tool runs every test beside its bare reference on the
# compositor and prints a header and one row per test, in button order, each
# with two positive costs per cycle and their ratio; bad input and a missing
# display end with status 2 and one line on stderr.
set -uo pipefail
tool=$1
fail=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

out=$("$tool" --cycles 300 --repeat 1 2>&1)
rc=$?
echo "$out"
check "exit status 0 (was $rc)" test "$rc" -eq 0
check "header" grep -qE '^test +ours us/cyc +ref us/cyc +ratio$' <<<"$out"
buttons=$(awk 'NR > 1 { print $1 }' <<<"$out" | tr '\n' ' ')
check "one row per test in button order" \
  test "$buttons" == "Button1 Button2 Button3 Button4 Button5 Button6 Button7 Button8 Button9 Button10 Button11 Button12 Button13 Button15 Button16 "
# With one timed pair the ratio is the two costs' own (to the printed digits).
bad=$(awk 'NR > 1 {
  ours = $(NF - 2); ref = $(NF - 1); ratio = $NF
  if (!(ours > 0 && ref > 0 && ratio > 0 && ours < 100000 && ref < 100000)) { print; next }
  want = ours / ref
  if (ratio < want * 0.97 - 0.01 || ratio > want * 1.03 + 0.01) print
}' <<<"$out")
check "every row: positive costs, ratio = ours / ref${bad:+ (not: $bad)}" test -z "$bad"

# A group and an id choose their tests.
out=$("$tool" --cycles 50 --repeat 1 bar counter.label.itoa 2>&1)
check "named tests only (bar, counter.label.itoa)" \
  test "$(awk 'NR > 1 { print $1 }' <<<"$out" | tr '\n' ' ')" == "Button15 Button16 Button5 "

out=$("$tool" --cycles 0 2>&1)
rc=$?
check "--cycles 0 refused with status 2: $out" test "$rc" -eq 2 -a "$out" == "drawbench-overhead-wayland: --cycles: 0 is out of range (1..100000000)"
out=$(env WAYLAND_DISPLAY=drawbench-none "$tool" 2>&1)
rc=$?
check "no display: status 2, one line: $out" test "$rc" -eq 2 -a "$out" == "drawbench-overhead-wayland: cannot connect to the Wayland display drawbench-none"
exit "$fail"

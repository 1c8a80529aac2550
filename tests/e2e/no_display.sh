#!/usr/bin/env bash
# Without a reachable X display, the program and scripts/run.sh each say so
# in one line on stderr and exit non-zero at once, instead of hanging.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
begin_test

[[ -n ${DRAWBENCH_BIN-} && -x $DRAWBENCH_BIN ]] || fail "DRAWBENCH_BIN is not set to the built program"

# A display number that nothing serves: no lock file, no socket.
dead=""
for ((n = 900; n < 1000; n++)); do
  if [[ ! -e /tmp/.X$n-lock && ! -e /tmp/.X11-unix/X$n ]]; then
    dead=":$n"
    break
  fi
done
[[ -n $dead ]] || fail "no free display number for an unreachable display"

# Runs the other arguments with at most 10 s, then checks: non-zero exit,
# nothing on stdout, exactly one line on stderr matching $1.
expect_one_line_and_failure() {
  local pattern=$1 what=$2
  shift 2
  local status=0
  timeout 10 "$@" >"$E2E_WORK/out" 2>"$E2E_WORK/err" </dev/null || status=$?
  ((status != 124)) || fail "$what: still running after 10 s"
  ((status != 0)) || fail "$what: exit code 0"
  [[ ! -s $E2E_WORK/out ]] || fail "$what: wrote to stdout: $(cat "$E2E_WORK/out")"
  local lines
  lines=$(wc -l <"$E2E_WORK/err")
  ((lines == 1)) || fail "$what: $lines lines on stderr, expected 1: $(cat "$E2E_WORK/err")"
  grep -Eq "$pattern" "$E2E_WORK/err" || fail "$what: unclear message: $(cat "$E2E_WORK/err")"
  echo "ok: $what: exit $status: $(cat "$E2E_WORK/err")" >&2
}

step "the program"
expect_one_line_and_failure 'DISPLAY is not set' "drawbench without DISPLAY" \
  env -u DISPLAY "$DRAWBENCH_BIN"
expect_one_line_and_failure "display.*$dead" "drawbench with DISPLAY=$dead" \
  env DISPLAY="$dead" "$DRAWBENCH_BIN"

# The options that are answered without a display, short and long as the
# batch runner takes them: option, what stdout begins with.
step "options answered without a display"
for row in "-h Usage:" "--help Usage:" "-V drawbench " "--version drawbench "; do
  read -r option start <<<"$row"
  status=0
  out=$(timeout 10 env -u DISPLAY "$DRAWBENCH_BIN" "$option" 2>"$E2E_WORK/err") || status=$?
  ((status == 0)) || fail "drawbench $option: exit $status: $(cat "$E2E_WORK/err")"
  [[ $out == "$start"* && ! -s $E2E_WORK/err ]] || fail "drawbench $option said: $out $(cat "$E2E_WORK/err")"
done

# run.sh installs and builds before it looks for a display. Those steps are
# stood in for here (they would reach the network or rebuild build/, which is
# neither quick nor this test's business), so that what is tested is run.sh's
# own display check. The stand-ins note that they ran.
step "scripts/run.sh"
stubs="$E2E_WORK/stubs"
mkdir -p "$stubs"
cat >"$stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
printf 'install ok installed'
EOF
cat >"$stubs/cmake" <<EOF
#!/usr/bin/env bash
echo "cmake \$*" >>"$E2E_WORK/cmake-calls"
EOF
chmod +x "$stubs/dpkg-query" "$stubs/cmake"

expect_one_line_and_failure 'DISPLAY is not set' "run.sh without DISPLAY" \
  env -u DISPLAY PATH="$stubs:$PATH" bash "$E2E_ROOT/scripts/run.sh"
[[ -s $E2E_WORK/cmake-calls ]] || fail "run.sh did not get as far as building"
expect_one_line_and_failure "display.*$dead" "run.sh with DISPLAY=$dead" \
  env DISPLAY="$dead" PATH="$stubs:$PATH" bash "$E2E_ROOT/scripts/run.sh"

echo "PASS: no_display" >&2

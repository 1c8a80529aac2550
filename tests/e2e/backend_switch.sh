#!/usr/bin/env bash
# The X11 builds hand over to the Wayland build beside them when Wayland is
# chosen: same arguments, same environment. Copies of the built programs sit
# in folders of their own, next to a stand-in Wayland build (a script that
# writes down how it was started) or next to nothing. Without the Wayland
# build, an explicit choice is refused in one line and the automatic one
# keeps X11: the window opens. A misnamed copy never makes the programs exec
# each other for ever.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
run_on_private_display "$@"
begin_test

[[ -x ${DRAWBENCH_BIN-} ]] || fail "DRAWBENCH_BIN is not set to the built program"
[[ -x ${DRAWBENCH_BATCH_BIN-} ]] || fail "DRAWBENCH_BATCH_BIN is not set to the built runner"

# The automatic choice must see no Wayland display unless a case gives one.
unset WAYLAND_DISPLAY WAYLAND_SOCKET DRAWBENCH_BACKEND
export XDG_RUNTIME_DIR="$E2E_WORK/run-empty"
mkdir -p "$XDG_RUNTIME_DIR"
with_socket="$E2E_WORK/run-wayland"
mkdir -p "$with_socket"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$with_socket/wayland-0"

paired="$E2E_WORK/paired" alone="$E2E_WORK/alone" misnamed="$E2E_WORK/misnamed"
mkdir -p "$paired" "$alone" "$misnamed"
for folder in "$paired" "$alone"; do
  cp "$DRAWBENCH_BIN" "$folder/drawbench"
  cp "$DRAWBENCH_BATCH_BIN" "$folder/drawbench-batch"
done
# The stand-in: its arguments one per line, then the environment, then exit 7.
for program in drawbench-wayland drawbench-batch-wayland; do
  cat >"$paired/$program" <<EOF
#!/usr/bin/env bash
{ printf '%s\n' "\$@"; echo ---; env; } >"$E2E_WORK/$program.started"
exit 7
EOF
  chmod +x "$paired/$program"
done
# An X11 build under the Wayland build's name.
cp "$DRAWBENCH_BIN" "$misnamed/drawbench"
cp "$DRAWBENCH_BIN" "$misnamed/drawbench-wayland"

# Runs the other arguments with at most 10 s; STATUS, OUT and ERR (files).
run() {
  STATUS=0
  timeout 10 "$@" >"$E2E_WORK/out" 2>"$E2E_WORK/err" </dev/null || STATUS=$?
  ((STATUS != 124)) || fail "still running after 10 s: $*"
}

# A refusal: exit 2, one line on stderr matching $1, for the command after it.
expect_refusal() {
  local pattern=$1
  shift
  run "$@"
  ((STATUS == 2)) || fail "$*: exit $STATUS, expected 2: $(cat "$E2E_WORK/err")"
  local lines
  lines=$(wc -l <"$E2E_WORK/err")
  ((lines == 1)) || fail "$*: $lines lines on stderr, expected 1: $(cat "$E2E_WORK/err")"
  grep -Eq -- "$pattern" "$E2E_WORK/err" || fail "$*: unclear refusal: $(cat "$E2E_WORK/err")"
  echo "ok: $*: $(cat "$E2E_WORK/err")" >&2
}

step "the Wayland build takes over with the same arguments and environment"
# command | program | the arguments it must see, one per line (\n-separated)
while IFS='|' read -r how program expected; do
  rm -f "$E2E_WORK/$program.started"
  read -ra words <<<"$how"
  run env E2E_PASSED="two words" "${words[@]}"
  ((STATUS == 7)) || fail "$how: exit $STATUS, not the stand-in's 7: $(cat "$E2E_WORK/err")"
  [[ -f $E2E_WORK/$program.started ]] || fail "$how: $program did not start"
  got=$(sed '/^---$/,$d' "$E2E_WORK/$program.started")
  [[ $got == "$(printf '%b' "$expected")" ]] || fail "$how: $program saw arguments [$got], not [$expected]"
  grep -qx 'E2E_PASSED=two words' "$E2E_WORK/$program.started" || fail "$how: the environment did not reach $program"
  grep -qx "DISPLAY=$DISPLAY" "$E2E_WORK/$program.started" || fail "$how: DISPLAY did not reach $program"
  echo "ok: $how" >&2
done <<EOF
$paired/drawbench --backend wayland|drawbench-wayland|--backend\nwayland
$paired/drawbench --backend=wayland|drawbench-wayland|--backend=wayland
env DRAWBENCH_BACKEND=wayland $paired/drawbench|drawbench-wayland|
env DRAWBENCH_BACKEND=x11 $paired/drawbench --backend wayland|drawbench-wayland|--backend\nwayland
env XDG_RUNTIME_DIR=$with_socket $paired/drawbench|drawbench-wayland|
$paired/drawbench-batch --backend wayland -r 2 counter|drawbench-batch-wayland|--backend\nwayland\n-r\n2\ncounter
env XDG_RUNTIME_DIR=$with_socket $paired/drawbench-batch serve --cpu free|drawbench-batch-wayland|serve\n--cpu\nfree
EOF

step "a session passes backend= to its configuration's process"
rm -f "$E2E_WORK/drawbench-batch-wayland.started"
run "$paired/drawbench-batch" -C name=A -C name=B,backend=wayland -r 1 --cpu free --no-save counter.label.inttostr
((STATUS == 2)) || fail "the session with a stand-in that says nothing: exit $STATUS: $(cat "$E2E_WORK/err")"
grep -q "configuration B" "$E2E_WORK/err" || fail "the session did not name configuration B: $(cat "$E2E_WORK/err")"
got=$(sed '/^---$/,$d' "$E2E_WORK/drawbench-batch-wayland.started" 2>/dev/null) || fail "configuration B's Wayland build did not start"
[[ $got == "$(printf 'serve\n--cpu\nfree\n--backend\nwayland')" ]] || fail "configuration B's process saw [$got]"

step "without the Wayland build, an explicit choice is refused"
expect_refusal "^drawbench: --backend wayland: this build has no wayland backend" "$alone/drawbench" --backend wayland
expect_refusal "^drawbench: DRAWBENCH_BACKEND=wayland: this build has no wayland backend" \
  env DRAWBENCH_BACKEND=wayland "$alone/drawbench"
expect_refusal "^drawbench-batch: --backend wayland: this build has no wayland backend" \
  "$alone/drawbench-batch" --backend wayland --no-save
expect_refusal "^drawbench: --backend: 'mir' is not one of x11, wayland$" "$alone/drawbench" --backend mir
expect_refusal "^drawbench: DRAWBENCH_BACKEND: 'mir' is not one of x11, wayland$" \
  env DRAWBENCH_BACKEND=mir "$alone/drawbench"
expect_refusal "^drawbench-batch: --backend: 'mir' is not one of x11, wayland$" "$alone/drawbench-batch" --backend mir
# serve tells the session in its protocol's error line.
run "$alone/drawbench-batch" serve --backend wayland
((STATUS == 2)) || fail "serve --backend wayland without the build: exit $STATUS"
grep -q '"type":"error".*no wayland backend' "$E2E_WORK/out" || fail "serve's error line: $(cat "$E2E_WORK/out")"
# And the session names the configuration with it.
expect_refusal "configuration B.*no wayland backend" \
  "$alone/drawbench-batch" -C name=A -C name=B,backend=wayland -r 1 --cpu free --no-save counter.label.inttostr

step "a misnamed copy does not make the builds exec each other for ever"
expect_refusal "^drawbench: started as drawbench-wayland, but this is drawbench \(the x11 build\)" \
  "$misnamed/drawbench" --backend wayland

step "without the Wayland build, the automatic choice keeps X11: the window opens"
DRAWBENCH_BIN="$alone/drawbench"
export XDG_RUNTIME_DIR=$with_socket
start_app
wait_for_window Form1
close_through_wm "$WINDOW"

echo "PASS: backend_switch" >&2

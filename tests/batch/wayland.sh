#!/usr/bin/env bash
# wayland.sh DRAWBENCH_BATCH: the runner on a native Wayland compositor, as
# scripts/with-display.sh --wayland NAME starts it, with no X display: the
# X11 build hands over to drawbench-batch-wayland beside it. Every test must
# give drawn figures and painted ones by presentation-time, none painted
# before the run began or later than the bound after it, and on weston none
# before it was drawn; the report must name the display server and the
# compositor, when the compositor gave the buffers back and each run's waits
# for one, and follow the schema.
set -euo pipefail
batch=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n ${WAYLAND_DISPLAY-} && -n ${WITH_DISPLAY_CM_PID-} ]] || fail "run me under with-display.sh --wayland NAME"
compositor=$(cat "/proc/$WITH_DISPLAY_CM_PID/comm")
work=$(mktemp -d "${TMPDIR:-/tmp}/wayland-batch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset DISPLAY DRAWBENCH_BACKEND

# A warm-up round: mutter animates a window it has just mapped.
args=(--no-save --repeat 2 --warmup 1)
"$batch" "${args[@]}" --format json --output "$work/run.json" >"$work/out" 2>&1 ||
  fail "drawbench-batch --format json: $(cat "$work/out")"
"$batch" "${args[@]}" --counter 20 --growing 30 --bar 22 Button1 Button15 >"$work/table" 2>&1 ||
  fail "drawbench-batch: $(cat "$work/table")"

# The header: the display server and compositor, the buffers' behaviour,
# and the compositor placed as the runner's peer.
grep -q "^# display: .* (wayland), compositor: $compositor, " "$work/table" || fail "display line: $(cat "$work/table")"
grep -q '^# painted figure by presentation-time; buffers given back [a-z ]*, [0-9]* waits for one in 4 runs (median [0-9.]* per run)$' \
  "$work/table" || fail "painted and buffers line: $(cat "$work/table")"
grep -q "^# CPU placement: same: runner on CPU [0-9]*, compositor ($compositor, pid $WITH_DISPLAY_CM_PID) on CPU [0-9]*$" \
  "$work/table" || fail "placement line: $(cat "$work/table")"

here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/validate_json.py" "$here/../../docs/batch-report.schema.json" "$work/run.json" ||
  fail "the JSON report does not follow its schema"
python3 - "$work/run.json" "$compositor" "$WITH_DISPLAY_CM_PID" <<'EOF' || fail "the JSON report (above)"
import json, sys

run = json.load(open(sys.argv[1]))
compositor = sys.argv[2]
machine, problems = run["machine"], []
if machine.get("display_server") != "wayland":
    problems.append(f"display_server {machine.get('display_server')!r}")
if machine.get("wayland_compositor") != compositor:
    problems.append(f"wayland_compositor {machine.get('wayland_compositor')!r}, not {compositor}")
if machine.get("buffer_release") not in ("at once", "on replace", "after repaint"):
    problems.append(f"buffer_release {machine.get('buffer_release')!r}")
if run["painted"]["method"] != "presentation-time":
    problems.append(f"painted.method {run['painted']['method']!r}")
if run["placement"]["server_pid"] != int(sys.argv[3]):
    problems.append(f"placement.server_pid {run['placement']['server_pid']}, not the compositor's {sys.argv[3]}")
tests = run["tests"]
if len(tests) != 15:
    problems.append(f"{len(tests)} tests")
for test in tests:
    name, samples = test["name"], test["samples"]
    if test["error"] or not test["valid"]:
        problems.append(f"{name}: {test['error'] or test['invalid_reason']}")
        continue
    if len(samples["us"]) != 2:
        problems.append(f"{name}: {len(samples['us'])} drawn samples")
    waits = samples.get("release_waits")
    if waits is None or len(waits) != len(samples["us"]) or any(w < 0 for w in waits):
        problems.append(f"{name}: release_waits {waits}")
    painted = test["painted"]
    if not painted or painted["method"] != "presentation-time":
        problems.append(f"{name}: painted {painted}")
        continue
    late = sum(p is None for p in painted["samples_us"])
    if late != painted["timeouts"] or late == len(painted["samples_us"]):
        problems.append(f"{name}: painted samples {painted['samples_us']}, timeouts {painted['timeouts']}")
    for drawn, shown in zip(samples["us"], painted["samples_us"]):
        if shown is None:
            continue
        # Shown within the bound after the run's end, and after its start. On
        # weston, which repaints on its own timer, never before the end-of-run
        # round trip came back; mutter may show the last commit before its
        # answer to the round trip reaches the program.
        if shown <= 0 or shown > drawn + 1_000_000:
            problems.append(f"{name}: painted {shown} µs, drawn {drawn} µs")
        if compositor == "weston" and shown < drawn:
            problems.append(f"{name}: painted {shown} µs before drawn {drawn} µs")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
echo "ok: $compositor, $(grep -m1 '^# painted' "$work/table")"

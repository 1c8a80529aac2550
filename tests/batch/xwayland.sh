#!/usr/bin/env bash
# xwayland.sh DRAWBENCH_BATCH METHOD: drawbench-batch on a Wayland
# compositor's XWayland, as scripts/with-display.sh --wayland NAME --xwayland
# starts it. The X server placed must be the Xwayland, named with the
# compositor it runs under (WITH_DISPLAY_CM_PID); the painted figure must be
# METHOD's: frame-sync where the compositor speaks it (mutter), none at all
# where nothing can see the compositor paint (weston), said in the header and
# never waited for run by run.
set -euo pipefail
batch=$1
method=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n ${DISPLAY-} && -n ${WAYLAND_DISPLAY-} && -n ${WITH_DISPLAY_CM_PID-} ]] ||
  fail "run me under with-display.sh --wayland NAME --xwayland"
compositor=$(cat "/proc/$WITH_DISPLAY_CM_PID/comm")
work=$(mktemp -d "${TMPDIR:-/tmp}/xwayland-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Few cycles and rounds; a warm-up round, since mutter animates a window it
# has just mapped and reports those frames late.
args=(--no-save --counter 20 --growing 300 --bar 22 --repeat 2 --warmup 1 Button1 Button9 Button15)
"$batch" "${args[@]}" --format json --output "$work/run.json" >"$work/out" 2>&1 ||
  fail "drawbench-batch --format json: $(cat "$work/out")"
"$batch" "${args[@]}" >"$work/table" 2>&1 || fail "drawbench-batch: $(cat "$work/table")"

# The placed server is the Xwayland, beside its compositor, on the runner's
# CPU (--cpu same, the default).
line=$(grep -m1 '^# CPU placement: ' "$work/table") || fail "no placement line: $(cat "$work/table")"
pattern="^# CPU placement: same: runner on CPU ([0-9]+), X server \\(Xwayland, pid ([0-9]+)\\) under $compositor \\(pid $WITH_DISPLAY_CM_PID\\) on CPU ([0-9]+)\$"
[[ $line =~ $pattern ]] || fail "placement line: $line"
[[ ${BASH_REMATCH[1]} == "${BASH_REMATCH[3]}" ]] || fail "not on one CPU: $line"
((BASH_REMATCH[2] != WITH_DISPLAY_CM_PID)) || fail "the compositor is named as the X server: $line"

here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/validate_json.py" "$here/../../docs/batch-report.schema.json" "$work/run.json" ||
  fail "the JSON report does not follow its schema"
python3 - "$work/run.json" "$method" "$compositor" "$WITH_DISPLAY_CM_PID" <<'EOF' || fail "the JSON report (above)"
import json, sys
doc = json.load(open(sys.argv[1]))
method, compositor, compositor_pid = sys.argv[2], sys.argv[3], int(sys.argv[4])
problems = []
p = doc["placement"]
if p["server_command"] != "Xwayland" or p.get("compositor_pid") != compositor_pid \
        or p.get("compositor_command") != compositor:
    problems.append(f"placement: {p}")
if doc["painted"]["method"] != method:
    problems.append(f"painted: {doc['painted']}")
unseen = [w for w in doc["warnings"] if "does not speak frame sync" in w]
for t in doc["tests"]:
    painted = t["painted"]
    if method == "none":
        # Nothing waited for: no method, no late runs, at once.
        if painted is not None:
            problems.append(f"{t['name']}: painted {painted}")
    elif painted is None or painted["method"] != method or not any(s is not None for s in painted["samples_us"]):
        problems.append(f"{t['name']}: painted {painted}")
if (method == "none") != bool(unseen):
    problems.append(f"warnings: {doc['warnings']}")
for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
if [[ $method == none ]]; then
  grep -q '^# .*no painted figure' "$work/table" || fail "the header does not say there is no painted figure"
  ! grep -q painted <(grep -m1 "^test " "$work/table") || fail "a painted column: $(cat "$work/table")"
else
  grep -q "painted figure by $method" "$work/table" || fail "the header does not name $method"
fi
echo "PASS: drawbench-batch on $compositor's XWayland" >&2

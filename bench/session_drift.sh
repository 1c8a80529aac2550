#!/usr/bin/env bash
# session_drift.sh [drift|change] [OPTION]... [-- BATCH-ARG...]
# Shows whether comparing two configurations in one interleaved session
# holds up where two runs made one after the other do not. Both modes start
# two private Xvfb servers of the same settings, each with openbox, and
# compare one display (B) with the other (A, the reference).
#
# drift (the default): A against A. In every session the machine's state
# changes halfway: a CPU hog goes on. An interleaved session should still
# find no change; each session is followed by the same experiment as two
# back-to-back runs (run A on the first display, then run B on the second
# with --compare against A), the hog going on at the same moment, which
# falls in run B. Prints per session and per pair the verdict counts and the
# sessions and pairs with at least --min-unchanged tests unchanged.
#
# change: a real difference. B's X server shares its CPU with a busy loop
# for the whole session (Xvfb B and the loop pinned to one CPU, Xvfb A to
# another, the session run with --cpu free so that nothing re-pins them).
# Every session should find B slower. Prints per session the verdict counts
# and whether every session had at least --min-slower tests slower.
#
# Every session and run is recorded with the load average (/proc/loadavg)
# at its start and end and with its placement: where the runners, the X
# servers and the hog were allowed to run (their affinity) and the CPUs
# they were seen on (sampled every second from /proc). The JSON reports are
# kept in --keep DIR (default: a new directory under /tmp, named at the end).
# Nothing is saved in the results store (--no-save).
# shellcheck disable=SC2317  # functions that run from traps
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  cat <<'EOF'
usage: session_drift.sh [drift|change] [OPTION]... [-- BATCH-ARG...]
  drift               A against A, a CPU hog going on halfway (the default)
  change              B's X server sharing its CPU with a busy loop throughout
  --sessions N        sessions (drift: default 10, each followed by one
                      back-to-back pair; change: default 3)
  -r, --repeat R      rounds of each session and run (default 15)
  --build PATH        the drawbench-batch to run (default: $DRAWBENCH_BATCH,
                      else build/batch/drawbench-batch of this tree)
  --cpu MODE          drift: the placement the runner applies, same, apart
                      or free (default same); change always runs free
  --hog each|N|none   drift: one busy process pinned to each CPU (the
                      default), one pinned to CPU N, or no hog at all
  --hog-at S          drift: switch the hog on S seconds after a session or
                      pair starts (default: half the length of a first
                      session, run without a hog and not counted)
  --pairs-only        drift: only the back-to-back pairs (no session)
  --no-pairs          drift: only the sessions
  --min-unchanged K   drift: the count a session must reach (default 14)
  --min-slower K      change: the count a session must reach (default 13)
  --busy-cpu N        change: the CPU of Xvfb B and the busy loop (default 1;
                      Xvfb A goes on the other one of the first two)
  --keep DIR          keep the JSON reports and logs in DIR
  -h, --help          this help
BATCH-ARG... go to every session and run as they are (tests, cycle counts).
EOF
}

mode=drift
sessions=""
repeat=15
build=${DRAWBENCH_BATCH:-$root/build/batch/drawbench-batch}
cpu=same
hog=each
hog_at=""
do_sessions=1
do_pairs=1
min_unchanged=14
min_slower=13
busy_cpu=1
keep=""
batch_args=()

need() { [[ -n ${2-} ]] || { echo "session_drift.sh: $1 needs a value" >&2; exit 2; }; }
while (($# > 0)); do
  case $1 in
    drift | change) mode=$1 ;;
    --sessions) need "$1" "${2-}"; sessions=$2; shift ;;
    -r | --repeat) need "$1" "${2-}"; repeat=$2; shift ;;
    --build) need "$1" "${2-}"; build=$2; shift ;;
    --cpu) need "$1" "${2-}"; cpu=$2; shift ;;
    --hog) need "$1" "${2-}"; hog=$2; shift ;;
    --hog-at) need "$1" "${2-}"; hog_at=$2; shift ;;
    --pairs-only) do_sessions=0 ;;
    --no-pairs) do_pairs=0 ;;
    --min-unchanged) need "$1" "${2-}"; min_unchanged=$2; shift ;;
    --min-slower) need "$1" "${2-}"; min_slower=$2; shift ;;
    --busy-cpu) need "$1" "${2-}"; busy_cpu=$2; shift ;;
    --keep) need "$1" "${2-}"; keep=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; batch_args=("$@"); break ;;
    *) echo "session_drift.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[[ -n $sessions ]] || { [[ $mode == drift ]] && sessions=10 || sessions=3; }
for n in "$sessions" "$repeat" "$min_unchanged" "$min_slower" "$busy_cpu"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "session_drift.sh: not a count: $n" >&2; exit 2; }
done
[[ $cpu == same || $cpu == apart || $cpu == free ]] || { echo "session_drift.sh: --cpu same|apart|free" >&2; exit 2; }
[[ $hog == each || $hog == none || $hog =~ ^[0-9]+$ ]] || { echo "session_drift.sh: --hog each|N|none" >&2; exit 2; }
[[ -z $hog_at || $hog_at =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "session_drift.sh: --hog-at takes seconds" >&2; exit 2; }
[[ -x $build ]] || { echo "session_drift.sh: no drawbench-batch at $build (build it, or --build PATH)" >&2; exit 2; }
((do_sessions + do_pairs > 0)) || { echo "session_drift.sh: --pairs-only and --no-pairs leave nothing" >&2; exit 2; }
ncpu=$(nproc)
if [[ $mode == change ]]; then
  ((ncpu >= 2)) || { echo "session_drift.sh: change needs 2 CPUs" >&2; exit 2; }
  ((busy_cpu < ncpu)) || { echo "session_drift.sh: no CPU $busy_cpu" >&2; exit 2; }
  do_sessions=1 do_pairs=0
fi
if ((do_sessions == 1)) && ! "$build" --help 2>/dev/null | grep -q -- --config; then
  echo "session_drift.sh: $build has no comparison session (--config); --pairs-only runs without one" >&2
  exit 2
fi

if [[ -n $keep ]]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/session_drift.XXXXXX")
fi

# Everything started here, ended on every way out.
server_pids=()
wm_pids=()
hog_pids=()
busy_pids=()
job_pid=""
sampler_pid=""
stop_hog() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  hog_pids=()
  rm -f "$work/hog.pids"
}
# The job and all it started, deepest first: a bash function run in the
# background does not pass a signal on to the command it waits for.
stop_job() {
  local pid
  [[ -n $job_pid ]] || return 0
  for pid in $(descendants "$job_pid" | tac); do kill "$pid" 2>/dev/null || true; done
  wait "$job_pid" 2>/dev/null || true
  job_pid=""
}
stop_sampler() {
  if [[ -n $sampler_pid ]]; then
    kill "$sampler_pid" 2>/dev/null || true
    wait "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
  fi
}
cleanup() {
  local status=$? pid
  trap - EXIT INT TERM HUP
  stop_job
  stop_sampler
  stop_hog
  for pid in "${busy_pids[@]}" "${wm_pids[@]}" "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "reports and logs: $work" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# A private Xvfb with openbox; the server picks a free display number
# itself and writes it to fd 3 once it accepts connections, so two servers
# (or other helpers' servers) cannot race for a number. Sets display and
# server_pid.
start_display() {
  local tag=$1 numfile="$work/display-$1" i
  : >"$numfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset \
    3>"$numfile" >"$work/xvfb-$tag.log" 2>&1 &
  server_pid=$!
  server_pids+=("$server_pid")
  for ((i = 0; i < 200; i++)); do
    (($(wc -l <"$numfile") > 0)) && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  (($(wc -l <"$numfile") > 0)) || { echo "session_drift.sh: Xvfb $tag did not start" >&2; cat "$work/xvfb-$tag.log" >&2; exit 1; }
  display=":$(tr -d ' \n' <"$numfile")"
  DISPLAY=$display openbox --sm-disable >"$work/openbox-$tag.log" 2>&1 &
  wm_pids+=("$!")
  for ((i = 0; i < 100; i++)); do
    [[ $(DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]] && return 0
    sleep 0.1
  done
  echo "session_drift.sh: openbox did not start on $display" >&2
  cat "$work/openbox-$tag.log" >&2
  exit 1
}

# Busy processes pinned to the CPUs of --hog.
start_hog() {
  local cpus=() c
  case $hog in
    none) return 0 ;;
    each) for ((c = 0; c < ncpu; c++)); do cpus+=("$c"); done ;;
    *) cpus=("$hog") ;;
  esac
  for c in "${cpus[@]}"; do
    taskset -c "$c" yes >/dev/null &
    hog_pids+=("$!")
  done
  # For the placement sampler, which runs in a process of its own.
  echo "${hog_pids[*]}" >"$work/hog.pids"
}

# PID...: the processes and every descendant, one a line.
descendants() {
  local pid
  for pid in "$@"; do
    [[ -d /proc/$pid ]] || continue
    echo "$pid"
    # shellcheck disable=SC2046
    descendants $(cat /proc/"$pid"/task/*/children 2>/dev/null)
  done
}
# Every second, for each process of interest: "label pid comm affinity
# last-cpu" (the CPU it last ran on, field 39 of /proc/PID/stat). Labels:
# xvfb-A, xvfb-B, runner (the session or run and all it started), hog, busy.
sample_placement() {
  local out=$1 pid stat aff
  while :; do
    {
      echo "xvfb-A ${server_pids[0]}"
      echo "xvfb-B ${server_pids[1]}"
      [[ -z $job_pid ]] || for pid in $(descendants "$job_pid"); do echo "runner $pid"; done
      # shellcheck disable=SC2013  # one line of numbers
      for pid in $(cat "$work/hog.pids" 2>/dev/null); do echo "hog $pid"; done
      for pid in "${busy_pids[@]}"; do echo "busy $pid"; done
    } | while read -r label pid; do
      stat=$(cat /proc/"$pid"/stat 2>/dev/null) || continue
      aff=$(taskset -cp "$pid" 2>/dev/null) || continue
      # shellcheck disable=SC2086
      set -- ${stat##*) }
      echo "$label $pid $(cat /proc/"$pid"/comm 2>/dev/null) ${aff##*: } ${37}"
    done
    sleep 1
  done >>"$out"
}
# One line per process: the CPUs it was allowed (each change in the order
# seen) and the CPUs it was seen on. The script's own helpers are left out.
placement_summary() {
  awk 'NF == 5 && $3 != "bash" && $3 != "taskset" && $3 != "sleep" && $3 != "cat" {
         key = $1 " " $3 " (pid " $2 ")"
         if (!((key, $4) in affs)) { affs[key, $4] = 1; aff[key] = aff[key] (aff[key] == "" ? "" : " then ") $4 }
         seen[key, $5] = 1; keys[key] = 1; cpus[$5] = 1
       }
       END {
         n = 0
         for (k in keys) {
           s = ""
           for (c in cpus) if ((k, c) in seen) s = s (s == "" ? "" : ",") c
           line[n++] = k " affinity " aff[k] " seen on " s
         }
         for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (line[j] < line[i]) { t = line[i]; line[i] = line[j]; line[j] = t }
         for (i = 0; i < n; i++) print "    " line[i]
       }' "$1"
}

# Runs "$@" as the job of interest with the hog going on at $hog_at
# seconds (or, with a file name in $2 of hog_gate, not before that file
# exists); records when it went on. Sets job_status, job_seconds, hog_on.
run_job() {
  local log=$1 gate=$2 start t
  shift 2
  start=$(now)
  "$@" >"$log.out" 2>"$log.err" &
  job_pid=$!
  : >"$log.placement"
  sample_placement "$log.placement" &
  sampler_pid=$!
  hog_on="never"
  if [[ $mode == drift && $hog != none && -n $hog_at ]]; then
    while kill -0 "$job_pid" 2>/dev/null; do
      t=$(elapsed "$start" "$(now)")
      if awk -v t="$t" -v h="$hog_at" 'BEGIN { exit !(t >= h) }' && [[ -z $gate || -e $gate ]]; then
        start_hog
        hog_on="${t}s"
        break
      fi
      sleep 0.2
    done
  fi
  job_status=0
  wait "$job_pid" || job_status=$?
  job_pid=""
  job_seconds=$(elapsed "$start" "$(now)")
  stop_hog
  stop_sampler
}

# The verdict counts of a report: a session's summary (B against A) or a
# single run's per-test comparisons (KIND session or run). Prints
# "unchanged faster slower unknown total complete"; fails on a report of
# the other kind, so that a runner that ignored --config is not read as a
# session of nothing but unknowns.
counts() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
if sys.argv[2] == "session":
    if "summary" not in d:
        sys.exit("%s is not a session's report (no summary)" % sys.argv[1])
    s = d["summary"][0]
    complete = d.get("session", {}).get("complete", False)
    u, f, sl, k = s["unchanged"], s["faster"], s["slower"], s.get("unknown", 0)
else:
    if "summary" in d or not all("comparison" in t for t in d["tests"]):
        sys.exit("%s is not a compared run's report" % sys.argv[1])
    v = [(t.get("comparison") or {}).get("verdict", "unknown") for t in d["tests"]]
    u, f, sl = v.count("no significant change"), v.count("faster"), v.count("slower")
    k = len(v) - u - f - sl
    complete = True
print(u, f, sl, k, u + f + sl + k, "complete" if complete else "incomplete")
EOF
}

# Per test, the verdict and ratio with its interval, for a session or run
# that missed the mark: enough to judge the minimum effect.
details() {
  python3 - "$1" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
def line(name, c, extra=""):
    c = c or {}
    r, lo, hi = c.get("ratio"), c.get("ratio_ci_low"), c.get("ratio_ci_high")
    fmt = lambda x: "-" if x is None else "%.3f" % x
    print("      %-10s ratio %s  95%% %s-%s  %s%s" % (name, fmt(r), fmt(lo), fmt(hi), c.get("verdict", "unknown"), extra))
if "summary" not in d:
    for t in d["tests"]:
        line(t["name"], t.get("comparison"))
else:
    # A session: per test, the first other configuration against the reference.
    names = {t["id"]: t["name"] for t in d["configurations"][0]["run"]["tests"]}
    for t in d["comparisons"]:
        c = dict(t["against"][0])
        c["ratio_ci_low"], c["ratio_ci_high"] = c.get("ratio_low"), c.get("ratio_high")
        line(names.get(t["id"], t["id"]), c, " (%s pairs, p %.3g)" % (c.get("pairs"), c.get("p_value", 1)))
EOF
}

start_display A
display_a=$display
start_display B
display_b=$display
if [[ $mode == change ]]; then
  other_cpu=$((busy_cpu == 0 ? 1 : 0))
  taskset -cp "$other_cpu" "${server_pids[0]}" >/dev/null
  taskset -cp "$busy_cpu" "${server_pids[1]}" >/dev/null
  taskset -c "$busy_cpu" yes >/dev/null &
  busy_pids+=("$!")
fi

echo "# session_drift.sh $mode: $build"
echo "# displays: A $display_a (Xvfb pid ${server_pids[0]}), B $display_b (Xvfb pid ${server_pids[1]}), both Xvfb 1024x768x24 with openbox"
echo "# $(nproc) CPUs; load average at the start: $(loadavg)"

session_cmd() {
  local out=$1 placement=$2
  "$build" --config "name=A,display=$display_a" --config "name=B,display=$display_b" \
    -r "$repeat" --cpu "$placement" --no-save -f json -o "$out" "${batch_args[@]}"
}
pair_cmd() {
  local dir=$1
  DISPLAY=$display_a "$build" -r "$repeat" --cpu "$cpu" --no-save -f json -o "$dir/a.json" "${batch_args[@]}" &&
    : >"$dir/a.done" &&
    DISPLAY=$display_b "$build" -r "$repeat" --cpu "$cpu" --no-save -f json -o "$dir/b.json" \
      --compare "$dir/a.json" "${batch_args[@]}"
}
if [[ $mode == change ]]; then
  echo "# placement set here: Xvfb A pinned to CPU $other_cpu; Xvfb B and a busy loop (yes, pid ${busy_pids[0]}) pinned to CPU $busy_cpu; runners unpinned (--cpu free)"
  echo "# command: $build --config name=A,display=$display_a --config name=B,display=$display_b -r $repeat --cpu free --no-save -f json -o FILE ${batch_args[*]}"
else
  case $hog in
    each) echo "# hog: one 'yes >/dev/null' pinned to each CPU" ;;
    none) echo "# hog: none" ;;
    *) echo "# hog: one 'yes >/dev/null' pinned to CPU $hog" ;;
  esac
  ((do_sessions == 0)) ||
    echo "# session: $build --config name=A,display=$display_a --config name=B,display=$display_b -r $repeat --cpu $cpu --no-save -f json -o FILE ${batch_args[*]}"
  ((do_pairs == 0)) ||
    echo "# pair: DISPLAY=$display_a $build -r $repeat --cpu $cpu --no-save -f json -o a.json ${batch_args[*]}; then DISPLAY=$display_b ... -o b.json --compare a.json"
fi

# Halfway: half the length of a first session (or pair, with --pairs-only)
# run without the hog and left out of the counts.
if [[ $mode == drift && $hog != none && -z $hog_at ]]; then
  mkdir -p "$work/calibration"
  saved_hog=$hog hog=none
  if ((do_sessions == 1)); then
    run_job "$work/calibration/session" "" session_cmd "$work/calibration/session.json" "$cpu"
    what=session
  else
    run_job "$work/calibration/pair" "" pair_cmd "$work/calibration"
    what="back-to-back pair"
  fi
  hog=$saved_hog
  ((job_status == 0)) || { echo "session_drift.sh: the calibration $what failed ($job_status):" >&2; tail -5 "$work/calibration/"*.err >&2; exit 1; }
  if ((do_sessions == 1)) && ! counts "$work/calibration/session.json" session >/dev/null; then
    echo "session_drift.sh: the calibration session gave no session report" >&2
    exit 1
  fi
  hog_at=$(awk -v s="$job_seconds" 'BEGIN { printf "%.1f", s / 2 }')
  echo "# halfway: a first $what without the hog (not counted) took ${job_seconds}s; the hog goes on ${hog_at}s after each start$( ((do_pairs == 1)) && echo ", in a pair not before run B has started")"
fi

# One line per session or pair; the details of those that miss the mark.
report_line() {
  local kind=$1 i=$2 json=$3 load0=$4 load1=$5
  local u f s k total complete
  if ((job_status != 0)) || [[ ! -s $json ]]; then
    echo "$kind $i: FAILED (exit $job_status): $(tail -1 "$6.err" 2>/dev/null)"
    return 1
  fi
  counts "$json" "$7" >"$json.counts" 2>"$json.counts.err" || {
    echo "$kind $i: FAILED: $(tail -1 "$json.counts.err")"
    return 1
  }
  read -r u f s k total complete <"$json.counts"
  if [[ $mode == change ]]; then
    echo "$kind $i: slower $s/$total, faster $f, unchanged $u$( ((k > 0)) && echo ", unknown $k")$([[ $complete == complete ]] || echo ", INCOMPLETE"); ${job_seconds}s, load $load0 -> $load1"
  else
    echo "$kind $i: unchanged $u/$total, faster $f, slower $s$( ((k > 0)) && echo ", unknown $k")$([[ $complete == complete ]] || echo ", INCOMPLETE"); ${job_seconds}s, hog on at $hog_on, load $load0 -> $load1"
  fi
  placement_summary "$6.placement"
}

t0=$(now)
session_hits=0 session_done=0 pair_hits=0 pair_done=0
session_lines=() pair_lines=()
for ((i = 1; i <= sessions; i++)); do
  if ((do_sessions == 1)); then
    dir="$work/session-$i"
    mkdir -p "$dir"
    load0=$(loadavg)
    run_job "$dir/session" "" session_cmd "$dir/session.json" "$([[ $mode == change ]] && echo free || echo "$cpu")"
    load1=$(loadavg)
    if report_line session "$i" "$dir/session.json" "$load0" "$load1" "$dir/session" session | tee "$dir/line"; then
      read -r u f s k total complete <"$dir/session.json.counts"
      last_total=$total
      session_done=$((session_done + 1))
      if [[ $mode == change ]]; then
        ((s >= min_slower)) && [[ $complete == complete ]] && session_hits=$((session_hits + 1))
        ((s >= min_slower)) || details "$dir/session.json"
      else
        ((u >= min_unchanged)) && [[ $complete == complete ]] && session_hits=$((session_hits + 1))
        ((u >= min_unchanged)) || details "$dir/session.json"
      fi
    fi
    session_lines+=("$(head -1 "$dir/line")")
  fi
  if ((do_pairs == 1)); then
    dir="$work/pair-$i"
    mkdir -p "$dir"
    load0=$(loadavg)
    run_job "$dir/pair" "$dir/a.done" pair_cmd "$dir"
    load1=$(loadavg)
    if report_line pair "$i" "$dir/b.json" "$load0" "$load1" "$dir/pair" run | tee "$dir/line"; then
      read -r u f s k total complete <"$dir/b.json.counts"
      last_total=$total
      pair_done=$((pair_done + 1))
      ((u >= min_unchanged)) && pair_hits=$((pair_hits + 1))
      ((u >= min_unchanged)) || details "$dir/b.json"
    fi
    pair_lines+=("$(head -1 "$dir/line")")
  fi
done

echo
echo "# load average at the end: $(loadavg); took $(elapsed "$t0" "$(now)")s"
if [[ $mode == change ]]; then
  echo "sessions with >= $min_slower/${last_total:-15} slower: $session_hits of $sessions$( ((session_done < sessions)) && echo " ($((sessions - session_done)) failed)")"
  echo "every session had >= $min_slower slower: $( ((session_hits == sessions)) && echo yes || echo no)"
  exit 0
fi
if ((do_sessions == 1 && do_pairs == 1)); then
  echo
  printf '%-72s | %s\n' "interleaved session (A against A)" "back-to-back runs (A, then B --compare A)"
  for ((i = 0; i < sessions; i++)); do
    printf '%-72s | %s\n' "${session_lines[i]%%; *}" "${pair_lines[i]%%; *}"
  done
fi
((do_sessions == 0)) ||
  echo "sessions with >= $min_unchanged/${last_total:-15} unchanged: $session_hits of $sessions$( ((session_done < sessions)) && echo " ($((sessions - session_done)) failed)")"
((do_pairs == 0)) ||
  echo "back-to-back pairs with >= $min_unchanged/${last_total:-15} unchanged: $pair_hits of $sessions$( ((pair_done < sessions)) && echo " ($((sessions - pair_done)) failed)")"

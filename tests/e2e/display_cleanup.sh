#!/usr/bin/env bash
# scripts/with-display.sh ends every process it starts (the X server, the
# window manager, the compositing manager, the Wayland compositor and what
# they start, such as mutter's session bus and XWayland, and sway run as
# another user), whether the command exits or the script is stopped
# by a signal, and passes on the command's exit status.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
begin_test

with_display=$E2E_ROOT/scripts/with-display.sh

# The processes below the command's parent (with-display.sh), the command
# itself left out, as "pid:start" lines; the start time tells a process from
# a later one given the same number. Run as the command on the display.
# shellcheck disable=SC2016  # expanded by the inner shell
snapshot='
tree() {
  local pid stat
  for pid in "$@"; do
    stat=$(cat /proc/$pid/stat 2>/dev/null) || continue
    stat=${stat##*) }
    set -- $stat
    [[ $pid != "$$" ]] || continue
    echo "$pid:${20}"
    tree $(cat /proc/$pid/task/*/children 2>/dev/null)
  done
}
tree $(cat /proc/$PPID/task/*/children) >"$1.tmp" && mv "$1.tmp" "$1"
case $2 in
  exit) exit 3 ;;
  wait) exec sleep 100 ;;
esac'

# pid:start: does that process still run (a zombie has ended)?
still_runs() {
  local entry=$1 stat
  stat=$(cat /proc/"${entry%%:*}"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  [[ $1 != Z && ${20} == "${entry#*:}" ]]
}

# options | way out (exit: the command exits 3; TERM: the script gets
# SIGTERM while the command runs) | the script's exit status
cases=(
  "--private|exit|3"
  "--private|TERM|143"
  "--wm picom|exit|3"
  "--wm mutter|exit|3"
  "--wm mutter|TERM|143"
  "--wayland weston|exit|3"
  "--wayland weston --xwayland|TERM|143"
  "--wayland mutter|TERM|143"
  "--wayland mutter --xwayland|exit|3"
  "--wayland sway|exit|3"
  "--wayland sway|TERM|143"
)
failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r options way want <<<"$row"
  step "with-display.sh $options, the command's way out: $way"
  tree=$E2E_WORK/tree
  rm -f "$tree"
  # shellcheck disable=SC2086  # the options are words
  env -u DISPLAY bash "$with_display" $options bash -c "$snapshot" snapshot "$tree" \
    "$([[ $way == exit ]] && echo exit || echo wait)" >"$E2E_WORK/log" 2>&1 &
  pid=$!
  if [[ $way != exit ]]; then
    wait_until 60 test -s "$tree" || fail "$options: the command never ran: $(cat "$E2E_WORK/log")"
    kill "-$way" "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  [[ -s $tree ]] || fail "$options: no processes seen: $(cat "$E2E_WORK/log")"
  started=$(wc -l <"$tree")
  ((status == want)) || {
    echo "FAIL: $options, $way: exit status $status, not $want: $(cat "$E2E_WORK/log")" >&2
    failures=$((failures + 1))
  }
  # Its last resort, killing what outlived the display, must not be needed.
  if grep -q 'still ran after the display ended' "$E2E_WORK/log"; then
    echo "FAIL: $options, $way: $(grep 'still ran after the display ended' "$E2E_WORK/log")" >&2
    failures=$((failures + 1))
  fi
  while read -r entry; do
    still_runs "$entry" || continue
    echo "FAIL: $options, $way: left running: $(tr '\0' ' ' <"/proc/${entry%%:*}/cmdline")" >&2
    failures=$((failures + 1))
    kill -KILL "${entry%%:*}" 2>/dev/null || true
  done <"$tree"
  echo "$started processes started by with-display.sh" >&2
done
((failures == 0)) || fail "$failures check(s) failed"
echo "PASS: display_cleanup" >&2

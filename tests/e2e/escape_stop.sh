#!/usr/bin/env bash
# A runaway count ($7FFFFFFF, hours of cycles) in each edit in turn, the
# run-all or bar test that uses it started by a click, and Escape about a
# second later: the window answers within a second, the result label shows
# the time so far with the stop mark, and the run-all's next test never
# starts. A second Escape, with no test running, changes nothing. At the end
# the window closes through the window manager with exit code 0.
set -euo pipefail
# shellcheck source=lib/x11.sh
source "$(dirname "$0")/lib/x11.sh"
run_on_private_display "$@"
begin_test

FACE='#D4D0C8'
# The mark "…" ends the label: at 96 dpi its last 10 pixels hold three dots
# on the baseline (rows 8-11 of the 13) and nothing above them, where a
# bare time would end in a digit as tall as the text.
MARK_W=10

# name, edit centre, button centre, result label's right edge and top, and
# the next result of a run-all (right edge, top) that must keep "čas v ms"
CASES=(
  "Button70  156 170  428 172  114  24  210  24"
  "Button14  436 314  437 420  140 296  236 296"
  "Button15  568 394  537 420  564 352  -    -"
  "Button16  568 394  587 420  612 352  -    -"
)

now_ms() { echo $(($(date +%s%N) / 1000000)); }

start_painted

for row in "${CASES[@]}"; do
  read -r name edit_x edit_y button_x button_y right top next_right next_top <<<"$row"
  step "$name: \$7FFFFFFF, click, Escape after a second"
  # The label grows to the left from its right edge; take room for the mark.
  left=$((right - 60))
  shoot before_$name
  crop before_$name result_before_$name "$left" "$top" 60 13
  type_into_edit "$edit_x" "$edit_y" '$7FFFFFFF'
  sleep 0.3
  click_at "$button_x" "$button_y"
  sleep 1
  shoot running_$name
  crop running_$name result_running_$name "$left" "$top" 60 13
  (($(differing_pixels result_before_$name result_running_$name) == 0)) ||
    fail "$name: the result label changed before Escape (the run ended by itself?)"

  # Screenshots are slow on a busy machine, so the answer's time is known
  # only between two of them: it came after the last shot that still showed
  # the old label began, and before the first that showed the new one ended.
  # Too late only when a shot begun more than a second after Escape still
  # showed the old label.
  pressed=$(now_ms)
  xdotool key Escape
  unchanged_at=$pressed
  answered() {
    local began
    began=$(now_ms)
    shoot after_$name
    crop after_$name result_after_$name "$left" "$top" 60 13
    if (($(differing_pixels result_before_$name result_after_$name) > 0)); then
      seen_by=$(now_ms)
      return 0
    fi
    unchanged_at=$began
    return 1
  }
  wait_until 5 answered || fail "$name: no time in the result label 5 s after Escape"
  echo "$name: the label changed between $((unchanged_at - pressed)) and $((seen_by - pressed)) ms after Escape" >&2
  ((unchanged_at - pressed < 1000)) ||
    fail "$name: the label still showed no time $((unchanged_at - pressed)) ms after Escape"

  # Marked: the label ends in the dots, not in a digit, and the same way in
  # every case.
  crop after_$name mark_$name $((right - MARK_W)) "$top" "$MARK_W" 13
  crop after_$name mark_top_$name $((right - MARK_W)) "$top" "$MARK_W" 8
  crop after_$name mark_dots_$name $((right - MARK_W)) $((top + 8)) "$MARK_W" 4
  plain mark_top_$name "$FACE" || fail "$name: the label ends in a digit: a bare time, not a marked one"
  plain mark_dots_$name "$FACE" && fail "$name: nothing marks the time as stopped"
  if [[ -n ${first_mark-} ]]; then
    (($(differing_pixels "$first_mark" mark_$name) == 0)) || fail "$name: the label ends otherwise than $first_mark"
  else
    first_mark=mark_$name
  fi
  if [[ $next_right != - ]]; then
    crop before_$name next_before_$name $((next_right - 42)) "$next_top" 42 13
    crop after_$name next_after_$name $((next_right - 42)) "$next_top" 42 13
    (($(differing_pixels next_before_$name next_after_$name) == 0)) ||
      fail "$name: the run-all went on to its next test after Escape"
  fi

  step "$name: a second Escape, with no test running, changes nothing"
  sleep 0.3
  shoot stopped_$name
  xdotool key Escape
  sleep 0.5
  app_running || fail "$name: drawbench ended on the second Escape"
  [[ -n $(window_named Form1) ]] || fail "$name: the window went away on the second Escape"
  shoot again_$name
  crop stopped_$name whole_stopped_$name 0 0 620 440
  crop again_$name whole_again_$name 0 0 620 440
  (($(differing_pixels whole_stopped_$name whole_again_$name) == 0)) ||
    fail "$name: the window changed on the second Escape"
done

step "close through the window manager"
close_through_wm "$WINDOW"
echo "PASS: escape_stop" >&2

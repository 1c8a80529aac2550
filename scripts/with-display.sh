#!/usr/bin/env bash
# with-display.sh [--private] [--xorg] [--screen WxH] [--dpi N] [--no-wm] [--wm mutter|picom] [--tcp] CMD...
# with-display.sh --wayland weston|mutter [--xwayland] [--debug] [--screen WxH] [--scale N] CMD...
# with-display.sh --wayland sway [--screen WxH] CMD...
# Runs CMD on the current X display when it answers. Otherwise, or with
# --private, starts a private Xvfb (1024x768, 96 dpi unless told otherwise)
# with the openbox window manager (window frames and closing through the
# window manager need one; --no-wm leaves it out), runs CMD there, stops both
# again and exits with CMD's exit code.
# --xorg starts Xorg with the dummy video driver instead of Xvfb (always
# private): a real Xorg that advertises DRI2, GLX and Present and still draws
# in software. Needs the Debian packages xserver-xorg-core and
# xserver-xorg-video-dummy; runs as root or not, with or without a console.
# --wm mutter runs mutter (window manager and compositing manager, in its
# own D-Bus session) instead of openbox; --wm picom runs the picom
# compositing manager (xrender backend) beside openbox. Both private;
# CMD finds the compositing manager's process id in WITH_DISPLAY_CM_PID.
# --tcp has the private Xvfb listen on TCP as well and gives CMD the display
# as localhost:N: a client the server takes for a remote one (it refuses it
# shared memory, for one).
# CMD runs on X in all these: WAYLAND_DISPLAY is unset and
# DRAWBENCH_BACKEND=x11 set for it, so that a test started from a Wayland
# desktop stays on the X display it was given. --wayland starts a private
# headless Wayland compositor instead (weston with its pixman renderer, or
# mutter with a virtual monitor in its own D-Bus session) on a socket of its
# own, and runs CMD with WAYLAND_DISPLAY and XDG_RUNTIME_DIR set and DISPLAY
# and DRAWBENCH_BACKEND unset; with --xwayland, DISPLAY (and XAUTHORITY
# where the compositor asks for it) name the compositor's XWayland instead,
# and DRAWBENCH_BACKEND=x11 has drawbench measure it. WITH_DISPLAY_CM_PID is
# the compositor's process id. --debug starts weston with its debugging
# protocols on: weston_screenshooter then takes the output for
# weston-screenshooter (a PNG), which it refuses otherwise. --screen sizes
# its output; --scale gives weston's output an integer scale (1 unless told
# otherwise), the size staying in surface coordinates (its mode is the size
# times the scale).
# --wayland sway runs headless sway, whose seat takes virtual pointers and
# keyboards (real input for the end-to-end tests), with every window
# floating at the size it asks for; CMD also gets SWAYSOCK for swaymsg. sway
# refuses to run as root: started by root, it runs as the system user
# drawbench-test (created on first use), and CMD stays root, which reaches
# that user's sockets as root reaches any file.
# shellcheck disable=SC2317  # functions that run from traps and wait_for
set -euo pipefail

usage() {
  echo "usage: $0 [--private] [--xorg] [--screen WxH] [--dpi N] [--no-wm] [--wm mutter|picom] [--tcp] COMMAND [ARG...]" >&2
  echo "       $0 --wayland weston|mutter [--xwayland] [--debug] [--screen WxH] [--scale N] COMMAND [ARG...]" >&2
  echo "       $0 --wayland sway [--screen WxH] COMMAND [ARG...]" >&2
  exit 2
}

private=0
xorg=0
screen=1024x768
dpi=96
wm=1
compositor=""
listen=(-nolisten tcp)
tcp=0
wayland=""
xwayland=0
scale=1
debug=0
x_only=0  # an option that only an X server of ours can follow
while (($# > 0)); do
  case $1 in
    --private) private=1 ;;
    --xorg) xorg=1 private=1 x_only=1 ;;
    --screen)
      [[ ${2-} =~ ^[0-9]+x[0-9]+$ ]] || usage
      screen=$2 private=1
      shift
      ;;
    --dpi)
      [[ ${2-} =~ ^[0-9]+$ ]] || usage
      dpi=$2 private=1 x_only=1
      shift
      ;;
    --no-wm) wm=0 private=1 x_only=1 ;;
    --tcp) tcp=1 private=1 x_only=1 listen=(-listen tcp) ;;
    --wm)
      [[ ${2-} == mutter || ${2-} == picom ]] || usage
      compositor=$2 private=1 x_only=1
      shift
      ;;
    --wayland)
      [[ ${2-} == weston || ${2-} == mutter || ${2-} == sway ]] || usage
      wayland=$2
      shift
      ;;
    --xwayland) xwayland=1 ;;
    --scale)
      [[ ${2-} =~ ^[1-9]$ ]] || usage
      scale=$2
      shift
      ;;
    --debug) debug=1 ;;
    --) shift && break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
(($# > 0)) || usage
if [[ -n $wayland ]]; then
  ((x_only == 0)) || usage
  [[ $wayland != sway ]] || ((xwayland == 0)) || usage
  [[ $wayland == weston || ($scale == 1 && $debug == 0) ]] || usage
else
  ((xwayland == 0 && scale == 1 && debug == 0)) || usage
  unset WAYLAND_DISPLAY
  export DRAWBENCH_BACKEND=x11
fi

display_answers() {
  timeout 5 xdpyinfo -display "$1" >/dev/null 2>&1
}

if [[ -z $wayland ]] && ((private == 0)) && [[ -n ${DISPLAY-} ]] && display_answers "$DISPLAY"; then
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX")
server_pid=""
wm_pid=""
cm_pid=""
cmd_pid=""

# PID...: each process and all it started that still runs, as "pid:start"
# (the start time tells a process from a later one given the same number).
process_tree() {
  local pid stat
  for pid in "$@"; do
    [[ -n $pid ]] || continue
    stat=$(cat /proc/"$pid"/stat 2>/dev/null) || continue
    stat=${stat##*) }
    # shellcheck disable=SC2086  # the fields after the command's name
    set -- $stat
    echo "$pid:${20}"
    # shellcheck disable=SC2046
    process_tree $(cat /proc/"$pid"/task/*/children 2>/dev/null)
  done
}
# pid:start: does that process still run (a zombie has ended)?
still_runs() {
  local entry=$1 stat
  stat=$(cat /proc/"${entry%%:*}"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  [[ $1 != Z && ${20} == "${entry#*:}" ]]
}

stop() {
  local status=$? pid entry left=() i
  if [[ -n $cmd_pid ]]; then
    kill "$cmd_pid" 2>/dev/null || true
  fi
  # Everything started here, looked up before anything ends: a process whose
  # parent ends first is still known (mutter's session bus, for one).
  local started
  started=$(process_tree "$cm_pid" "$wm_pid" "$server_pid")
  # mutter first: dbus-run-session then ends the session bus it started for
  # it. Ended itself, dbus-run-session would leave the bus running.
  if [[ -n ${WITH_DISPLAY_CM_PID-} && $compositor == mutter ]]; then
    kill "$WITH_DISPLAY_CM_PID" 2>/dev/null || true
    for ((i = 0; i < 30; i++)); do
      alive "$cm_pid" || break
      sleep 0.1
    done
  fi
  for pid in "$cm_pid" "$wm_pid" "$server_pid"; do
    if [[ -n $pid ]]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
  # Nothing of it may outlive this script: what still runs after 3 s is
  # named, killed, and fails the run.
  for ((i = 0; i < 30; i++)); do
    left=()
    for entry in $started; do
      still_runs "$entry" && left+=("$entry")
    done
    ((${#left[@]} > 0)) || break
    sleep 0.1
  done
  if ((${#left[@]} > 0)); then
    for entry in "${left[@]}"; do
      pid=${entry%%:*}
      echo "with-display: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)(pid $pid) still ran after the display ended; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    done
    ((status != 0)) || status=1
  fi
  exit "$status"
}
trap stop EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

alive() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }

# PID's child called NAME, if any (no procps on a bare machine).
child_named() {
  local child
  # shellcheck disable=SC2013  # one number a word
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [[ $(cat /proc/"$child"/comm 2>/dev/null) == "$2" ]] && echo "$child" && return 0
  done
  return 1
}

# Waits up to $1 tenths of a second for the command in the other arguments
# to succeed; gives up early when the X server has died.
wait_for() {
  local tenths=$1
  shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    alive "$server_pid" || return 1
    sleep 0.1
  done
  return 1
}

# Runs CMD and exits with its status.
# In the background so that a signal to this script is handled at once, not
# after CMD ends; <&0 keeps our stdin, which a background job would lose.
# A background job also starts with SIGINT and SIGQUIT ignored, which CMD
# and its children would inherit: give them back their defaults, so that CMD
# meets signals as it would when run directly.
run_command() {
  (
    trap - INT QUIT
    exec "$@"
  ) <&0 &
  cmd_pid=$!
  local status=0
  wait "$cmd_pid" || status=$?
  cmd_pid=""
  exit "$status"
}

# The dummy driver's screen: one mode of the asked size at about 60 Hz with
# reduced blanking, the pixel clock held under the driver's 300 MHz limit (a
# slower refresh changes nothing for a screen nobody watches), and memory for
# a 32-bit frame buffer with room to spare. No input devices: the server
# keeps its virtual core and XTEST devices, which is all xdotool needs.
write_xorg_conf() {
  local width=${screen%x*} height=${screen#*x}
  local htotal=$((width + 160)) vtotal=$((height + 30))
  local khz=$((htotal * vtotal * 60 / 1000))
  ((khz <= 290000)) || khz=290000
  local video_kib=$((width * height * 4 * 2 / 1024))
  ((video_kib >= 16384)) || video_kib=16384
  cat >"$work/xorg.conf" <<EOF
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam $video_kib
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 1.0-1000.0
  VertRefresh 1.0-200.0
  Option "ReducedBlanking" "true"
  Modeline "$screen" $((khz / 1000)).$(printf %03d $((khz % 1000))) $width $((width + 48)) $((width + 80)) $htotal $height $((height + 3)) $((height + 9)) $vtotal +hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "$screen"
    Virtual $width $height
  EndSubSection
EndSection
EOF
}

# ---- Wayland

# The X displays whose listening socket the process PID holds, one number a
# line: a Wayland compositor listens for its XWayland and hands the
# connections on, so the socket, not a child, tells its display at once.
listened_displays() {
  local fd link inodes=""
  for fd in /proc/"$1"/fd/*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    [[ $link =~ ^socket:\[([0-9]+)\]$ ]] && inodes+=" ${BASH_REMATCH[1]}"
  done
  [[ -n $inodes ]] || return 0
  awk -v inodes="$inodes" 'BEGIN { n = split(inodes, list, " "); for (i = 1; i <= n; i++) ours[list[i]] = 1 }
    NR > 1 && ($7 in ours) && match($8, /X11-unix\/X[0-9]+$/) { print substr($8, RSTART + 10) }' /proc/net/unix | sort -un
}

wayland_answers() { WAYLAND_DISPLAY=$1 timeout 5 weston-info >/dev/null 2>&1; }

# Finds the compositor's XWayland display (and its authority file) and
# waits until it answers. weston starts Xwayland on the first connection,
# with no authority: the one display it listens on is the one. mutter
# starts it at once, on two displays (one for its own services), with an
# authority file: its Xwayland's arguments name the public display and the
# file.
xwayland_answers() {
  local args display="" auth=""
  case $wayland in
    weston)
      display=$(listened_displays "$WITH_DISPLAY_CM_PID")
      [[ $display =~ ^[0-9]+$ ]] || return 1
      display=":$display"
      ;;
    mutter)
      args=$(child_named "$WITH_DISPLAY_CM_PID" Xwayland) || return 1
      args=$(tr '\0' '\n' <"/proc/$args/cmdline") || return 1
      display=$(grep -m1 '^:[0-9]\+$' <<<"$args") || return 1
      auth=$(grep -A1 '^-auth$' <<<"$args" | tail -n +2)
      ;;
  esac
  XAUTHORITY=${auth:-${XAUTHORITY-}} display_answers "$display" || return 1
  DISPLAY=$display
  [[ -z $auth ]] || export XAUTHORITY=$auth
}

# sway names its socket itself; its runtime directory is this run's own,
# so that the one socket there is its.
start_sway() {
  local as_user=() user=drawbench-test
  XDG_RUNTIME_DIR=$work/sway
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  if ((EUID == 0)); then
    if ! id "$user" >/dev/null 2>&1; then
      echo "with-display: creating the system user $user for sway" >&2
      # Another run may have made it meanwhile.
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
        id "$user" >/dev/null
    fi
    chmod 711 "$work"
    chown "$user:" "$XDG_RUNTIME_DIR"
    as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  fi
  # No Xwayland, no bar, no message bar (swaynag): sway itself is all that
  # runs. Windows float, at the size they ask for, as under openbox.
  printf '%s\n' "output HEADLESS-1 resolution $screen" "xwayland disable" "swaynag_command -" \
    'for_window [app_id=".*"] floating enable' >"$work/sway.conf"
  chmod 644 "$work/sway.conf"
  HOME=$XDG_RUNTIME_DIR WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_user[@]}" sway -c "$work/sway.conf" >"$work/compositor.log" 2>&1 &
  server_pid=$!
  WITH_DISPLAY_CM_PID=$server_pid
  sway_socket() {
    local found
    found=$(cd "$XDG_RUNTIME_DIR" && compgen -G 'wayland-[0-9]*' | grep -v '\.lock$' | head -n 1) || return 1
    [[ -S $XDG_RUNTIME_DIR/$found ]] && socket=$found
  }
  wait_for 300 sway_socket || true
  SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n 1) || true
  export SWAYSOCK
}

if [[ -n $wayland ]]; then
  # Compositors want a runtime directory, which a bare CI machine (root, no
  # login session) lacks. The socket's name is this run's own either way.
  if [[ -z ${XDG_RUNTIME_DIR-} || ! -w ${XDG_RUNTIME_DIR-} ]]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
  socket=with-display-${work##*.}
  # An X11 choice from an outer with-display.sh has no X display here.
  unset DISPLAY WAYLAND_DISPLAY DRAWBENCH_BACKEND
  case $wayland in
    weston)
      # --idle-time=0: an idle screen must not blank in the middle of a run.
      extra=()
      ((xwayland == 0)) || extra=(--xwayland)
      ((debug == 0)) || extra+=(--debug)
      weston --backend=headless-backend.so --use-pixman --no-config --socket="$socket" \
        --width="${screen%x*}" --height="${screen#*x}" --scale="$scale" --idle-time=0 "${extra[@]}" >"$work/compositor.log" 2>&1 &
      server_pid=$!
      WITH_DISPLAY_CM_PID=$server_pid
      ;;
    mutter)
      compositor=mutter  # ended first, as in the X mode, so that its bus ends with it
      extra=()
      ((xwayland == 1)) || extra=(--no-x11)
      dbus-run-session -- mutter --headless --wayland "${extra[@]}" \
        --wayland-display="$socket" --virtual-monitor "$screen" --sm-disable >"$work/compositor.log" 2>&1 &
      server_pid=$! cm_pid=$!
      WITH_DISPLAY_CM_PID=""
      ;;
    sway)
      start_sway
      ;;
  esac
  if ! wait_for 300 wayland_answers "$socket"; then
    echo "with-display: $wayland did not start on Wayland display $socket" >&2
    cat "$work/compositor.log" >&2
    exit 1
  fi
  # mutter itself, not the session around it.
  [[ $wayland != mutter ]] || WITH_DISPLAY_CM_PID=$(child_named "$cm_pid" mutter) || true
  export WITH_DISPLAY_CM_PID
  if ((xwayland == 1)); then
    if ! wait_for 300 xwayland_answers; then
      echo "with-display: $wayland's XWayland does not answer" >&2
      cat "$work/compositor.log" >&2
      exit 1
    fi
    export DISPLAY DRAWBENCH_BACKEND=x11
  fi
  export WAYLAND_DISPLAY=$socket
  run_command "$@"
fi

# ---- X

# The server picks a free display number itself (it takes the number whose
# socket it can bind, atomically) and writes it to fd 3 once it accepts
# connections: parallel runs cannot race for a number. -noreset keeps it from
# resetting between the last client leaving and the next one connecting.
number_written() { (($(wc -l <"$work/display") > 0)); }
: >"$work/display"
if ((xorg == 1)); then
  # -sharevts and -novtswitch: the machine may have a console, and the
  # server must neither take it over nor switch it, or two servers started
  # side by side would switch each other off.
  server=Xorg
  write_xorg_conf
  Xorg -displayfd 3 -config "$work/xorg.conf" -logfile "$work/xorg.log" -dpi "$dpi" \
    "${listen[@]}" -noreset -sharevts -novtswitch \
    3>"$work/display" >"$work/server.log" 2>&1 &
else
  server=Xvfb
  Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi "$dpi" "${listen[@]}" -noreset \
    3>"$work/display" >"$work/server.log" 2>&1 &
fi
server_pid=$!
if ! wait_for 200 number_written; then
  echo "with-display: could not start $server" >&2
  cat "$work/server.log" >&2 2>/dev/null || true
  exit 1
fi
DISPLAY=":$(tr -d ' \n' <"$work/display")"
export DISPLAY
export WITH_DISPLAY_SERVER_PID=$server_pid  # for a test of the server going away
display_answers "$DISPLAY" || {
  echo "with-display: $server on $DISPLAY does not answer" >&2
  exit 1
}

# Does the compositing manager run? mutter lists the frame-drawn protocol
# once it manages the screen; picom's selection window is called picom.
cm_running() {
  case $compositor in
    mutter) [[ $(xprop -root _NET_SUPPORTED 2>/dev/null) == *_NET_WM_FRAME_DRAWN* ]] ;;
    picom) xwininfo -root -children 2>/dev/null | grep -q '"picom"' ;;
  esac
}
if [[ $compositor == mutter ]]; then
  wm=0
  # mutter wants a session bus and a runtime directory, which a bare CI
  # machine (root, no login session) lacks.
  if [[ -z ${XDG_RUNTIME_DIR-} || ! -w ${XDG_RUNTIME_DIR-} ]]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
  dbus-run-session -- mutter --x11 --replace --sm-disable >"$work/mutter.log" 2>&1 &
  cm_pid=$!
  wait_for 300 cm_running || {
    echo "with-display: mutter did not start on $DISPLAY" >&2
    cat "$work/mutter.log" >&2
    exit 1
  }
  # mutter itself, not the session around it.
  WITH_DISPLAY_CM_PID=$(child_named "$cm_pid" mutter) || true
  export WITH_DISPLAY_CM_PID
fi

if ((wm == 1)); then
  wm_running() {
    [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]
  }
  # Waits for openbox to announce itself; fails at once when it has exited.
  wm_up() {
    local i
    for ((i = 0; i < 50; i++)); do
      wm_running && return 0
      alive "$wm_pid" && alive "$server_pid" || return 1
      sleep 0.1
    done
    return 1
  }
  # A loaded machine has been seen to refuse openbox's first connection
  # once; a second start is cheap, a failed run is not.
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    wm_up && break
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
    wm_pid=""
    echo "with-display: openbox did not start on $DISPLAY (attempt $attempt of 3):" >&2
    cat "$work/openbox.log" >&2
    alive "$server_pid" || break
    sleep 0.5
  done
  [[ -n $wm_pid ]] || exit 1
fi
if [[ $compositor == picom ]]; then
  picom --backend xrender --config /dev/null >"$work/picom.log" 2>&1 &
  cm_pid=$!
  wait_for 100 cm_running || {
    echo "with-display: picom did not start on $DISPLAY" >&2
    cat "$work/picom.log" >&2
    exit 1
  }
  export WITH_DISPLAY_CM_PID=$cm_pid
fi

((tcp == 0)) || export DISPLAY="localhost$DISPLAY"

run_command "$@"

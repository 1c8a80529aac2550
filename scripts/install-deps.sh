#!/usr/bin/env bash
# install-deps.sh [--run]
# Installs the Debian packages drawbench needs to build, run and test, or
# with --run only those it needs to build and open the window.
# Does nothing (and never touches the network) when all are present.
set -euo pipefail

# What building and running the window needs; the first is what
# `install-deps.sh --run` installs, so that the first window comes quickly.
run_packages=(
  build-essential cmake pkg-config
  libfltk1.3-dev libxft-dev libfontconfig-dev libx11-dev
  libxrandr-dev libxres-dev libxdamage-dev nlohmann-json3-dev libsqlite3-dev
  fluid librsvg2-bin fonts-liberation x11-utils
)
# What the tests and the packaging checks need on top.
test_packages=(
  libxtst-dev libgtest-dev libbenchmark-dev libxml2-utils python3-jsonschema chromium
  libgl1 libglx-mesa0 libgl1-mesa-dri
  xvfb xserver-xorg-core xserver-xorg-video-dummy openbox xdotool imagemagick
  dpkg-dev file desktop-file-utils appstream man-db groff-base bash-completion lintian
  mutter dbus-x11 picom poppler-utils
  weston xwayland sway wtype wl-clipboard grim jq
  libwayland-dev wayland-protocols libwayland-bin libcairo2-dev libpango1.0-dev libxkbcommon-dev libdecor-0-dev
)

case ${1-} in
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --run) packages=("${run_packages[@]}") ;;
  *)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
as_root=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: run as root (or install sudo) to install them" >&2
    exit 1
  fi
  as_root=(sudo)
fi
# Through env, because sudo drops the caller's environment.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"

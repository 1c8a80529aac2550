#!/usr/bin/env bash
# Installs the Debian packages drawbench needs to build, run and test.
# Does nothing (and never touches the network) when all are present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libfltk1.3-dev libxft-dev libfontconfig-dev libx11-dev libxtst-dev
  libxrandr-dev libxres-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev libsqlite3-dev libxml2-utils python3-jsonschema chromium
  fonts-liberation
  libgl1 libglx-mesa0 libgl1-mesa-dri
  xvfb xserver-xorg-core xserver-xorg-video-dummy openbox xdotool imagemagick x11-utils
  fluid librsvg2-bin dpkg-dev file desktop-file-utils appstream man-db groff-base bash-completion
  libxdamage-dev mutter dbus-x11 picom
)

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

#!/usr/bin/env bash
# Installs the Debian packages Kavrel needs to build and run, and only those
# that are missing, with any further packages named as arguments: the test,
# packaging, fuzzing and benchmark commands name what they need on top. Safe
# to run again and again.
#   scripts/setup.sh [--list] [package...]
# --list prints the packages that would be checked, one a line, and installs
# nothing.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # libraries; zlib (zlib1g-dev) inflates compressed answers in net/ and
  # libbrotli (libbrotli-dev) decodes those in br, which the download headers
  # ask for (its encoder half makes the tests' br answers);
  # libxkbcommon-dev is the keyboard library Qt's CMake files look for
  # (without it the configure step prints "Could NOT find XKB"); the window
  # talks to the X server through libxcb (libxcb1-dev) to drop input
  libcurl4-openssl-dev libxml2-dev zlib1g-dev libbrotli-dev qt6-base-dev libxkbcommon-dev libxcb1-dev
  # run time: the window's platform plugins (X11 and Wayland), Qt's SVG
  # plugin that draws the window's icon, the joiner, a CJK font for the window
  # texts, and the certificates that HTTPS answers are checked against
  qt6-qpa-plugins qt6-wayland libqt6svg6 ffmpeg fonts-wqy-microhei ca-certificates
)

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi
packages+=("$@")

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      # Nothing here may install packages: say what to run, and stop.
      echo "setup: missing packages: ${missing[*]}" >&2
      echo "setup: neither root nor sudo is available; run this as root, then run this script again:" >&2
      echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Several builds may share a machine: wait for another apt run to finish.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

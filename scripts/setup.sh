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
  # libraries; libxkbcommon-dev is the keyboard library Qt's CMake files look
  # for (without it the configure step prints "Could NOT find XKB"); the
  # window talks to the X server through libxcb (libxcb1-dev) to drop input
  libcurl4-openssl-dev libxml2-dev qt6-base-dev libxkbcommon-dev libxcb1-dev
  # run time: the window's platform plugins, the joiner, a CJK font for the
  # window texts, and the certificates that HTTPS answers are checked against
  qt6-qpa-plugins ffmpeg fonts-wqy-microhei ca-certificates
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
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # Several builds may share a machine: wait for another apt run to finish.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

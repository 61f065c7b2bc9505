#!/usr/bin/env bash
# Installs the Debian packages Kavrel needs to build, run and test, and only
# those that are missing, with any further packages named as arguments. Safe
# to run again and again.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config
  # fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer run times
  clang libclang-rt-14-dev
  # libraries
  libcurl4-openssl-dev libxml2-dev zlib1g-dev qt6-base-dev qt6-qpa-plugins libgtest-dev
  # run time: the joiner, and a CJK font for the window texts
  ffmpeg fonts-wqy-microhei
  # certificates that HTTPS answers are checked against; openssl for the TLS tests
  ca-certificates openssl
)

packages+=("$@")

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
  # Wait for another install on this machine to end instead of failing.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock_wait[@]}" update -q
  $sudo apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

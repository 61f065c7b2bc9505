#!/usr/bin/env bash
# Builds the native Windows window alone (no curl, libxml2 or Qt) with
# Debian's mingw-w64 into build/win32-dev, and runs its test under Wine on a
# virtual display, at 100 % and at 150 % display scale. Installs what is
# missing first. Safe to run again and again.
#
#   scripts/win32-window.sh [--no-test]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build python3
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # GoogleTest's sources, compiled for Windows into the test
  googletest
  # running and looking at the window: Wine, a virtual display, the CJK font
  # that stands in for Microsoft YaHei, Wine's own fonts (the title bar's
  # buttons), and screenshot tools
  wine wine64 fonts-wine xvfb x11-utils imagemagick fonts-wqy-microhei
)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "win32-window: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/win32-dev -G Ninja \
  -DCMAKE_SYSTEM_NAME=Windows \
  -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
  -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres \
  -DCMAKE_FIND_ROOT_PATH=/usr/x86_64-w64-mingw32 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DKAVREL_WIN32_WINDOW_ONLY=ON \
  -DKAVREL_WARNINGS_AS_ERRORS=ON
cmake --build build/win32-dev -j 2

if [ "${1:-}" != "--no-test" ]; then
  ctest --test-dir build/win32-dev --output-on-failure
fi

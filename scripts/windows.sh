#!/usr/bin/env bash
# The Windows build in one command, on Debian 12 from Debian's own packages:
# installs what is missing (mingw-w64, Wine, the tools for source packages),
# adds a deb-src entry when there is none, builds libxml2, libcurl, GoogleTest
# and a small ffmpeg.exe for Windows once into build/windows-deps/, cross-builds
# Kavrel with the `windows` preset into build/windows/ (the program:
# build/windows/app/win32/kavrel.exe), packs dist/kavrel-windows-x64.zip, makes
# the installer dist/kavrel-windows-x64.msi from it, and
# runs the tests under Wine (one prefix for all, in build/windows-wine/; the
# window's tests on a virtual display of their own).
#   scripts/windows.sh            everything
#   scripts/windows.sh --no-test  all but the test run
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=1
case "${1:-}" in
  --no-test) run_tests=0 ;;
  "") ;;
  *) echo "windows: unknown option $1" >&2; exit 2 ;;
esac

step() { echo "windows: $* ($((SECONDS / 60)) min $((SECONDS % 60)) s so far)" >&2; }

step "installing what is missing"
# libgnutls30 is only recommended by Wine, but Wine's Schannel (the TLS that
# libcurl uses on Windows) is GnuTLS underneath. dpkg-dev unpacks source
# packages. The tests use the Linux ffmpeg and ffprobe (in the base set) and
# openssl beside the Windows programs; the window's tests run on a virtual
# display (Xvfb) with Wine's own fonts. python3 draws the icon and makes the
# zip; the zip's test unpacks it with unzip; wixl makes the installer.
bash scripts/setup.sh \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  libz-mingw-w64-dev googletest python3 \
  wine wine64 libgnutls30 fonts-wine xvfb x11-utils \
  dpkg-dev make xz-utils openssl unzip wixl
bash scripts/windows-sources.sh

step "readying the Wine prefix"
# One prefix for every test; older trees also had one for the window's tests
# in build/windows/wine-prefix, some 700 MB.
rm -rf build/windows/wine-prefix
bash scripts/wine.sh --init

step "building the libraries and ffmpeg.exe (once per version)"
bash scripts/windows-deps.sh

step "building Kavrel for Windows"
# Afresh, so that libraries of newer versions are found in their new folders.
cmake --preset windows --fresh >/dev/null
cmake --build --preset windows

step "the DLLs the programs need (all Windows' own)"
ffmpeg_exe=$(sed -n 's/^set(KAVREL_WINDOWS_FFMPEG "\(.*\)")$/\1/p' build/windows-deps/prefixes.cmake)
bash tests/windows/dll_check.sh build/windows/app/win32/kavrel.exe "$ffmpeg_exe"

step "packing dist/kavrel-windows-x64.zip"
bash scripts/windows-package.sh --kavrel build/windows/app/win32/kavrel.exe --ffmpeg "$ffmpeg_exe" \
  --sources build/windows-deps/current \
  --ffmpeg-configuration build/windows-deps/current/ffmpeg-configuration.txt

step "making the installer dist/kavrel-windows-x64.msi"
bash scripts/windows-msi.sh

if ((run_tests)); then
  step "running the Windows tests under Wine"
  status=0
  ctest --preset windows || status=$?
  # Let the Wine server go now instead of lingering after the last test.
  WINEPREFIX="$PWD/build/windows-wine" wineserver -k 2>/dev/null || true
  ((status == 0)) || exit "$status"
fi
step "done"

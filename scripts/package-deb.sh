#!/usr/bin/env bash
# Builds the Debian package dist/kavrel_<version>_amd64.deb: the optimised
# program (release preset), stripped, with its menu entry, icon and manual
# page; then checks it as the package test does (contents, Depends, lintian,
# a start on Qt's offscreen platform).
#   scripts/package-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg-dev's dpkg-shlibdeps works out the library Depends; the other two check.
bash scripts/setup.sh dpkg-dev lintian desktop-file-utils
cmake --preset release >/dev/null
cmake --build --preset release --target kavrel
out=build/release/deb
rm -rf "$out"
cpack --config build/release/CPackConfig.cmake -B "$out"
packages=("$out"/kavrel_*_amd64.deb)
mkdir -p dist
cp "${packages[0]}" dist/
deb=dist/$(basename "${packages[0]}")
bash tests/linux/check_deb.sh "$deb"
echo "package-deb: made $deb"

#!/usr/bin/env bash
# Takes docs/window.png: a picture of the Linux window as Qt draws it without
# a display (its client area, no frame). Run on purpose when the window
# changes; the tests never write it.
#
#   scripts/window-screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
picture="${1:-$root/docs/window.png}"

cmake --preset ci >/dev/null
cmake --build --preset ci --target window_picture
mkdir -p "$(dirname "$picture")"
QT_QPA_PLATFORM=offscreen build/ci/tests/app/qt/window_picture "$picture"
echo "wrote $picture"

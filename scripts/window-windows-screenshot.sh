#!/usr/bin/env bash
# Takes docs/window-windows.png: a screenshot of the Windows window, frame and
# title bar included, as Wine shows it on a virtual display.
#
#   scripts/window-windows-screenshot.sh [preview.exe] [out.png]
#
# preview.exe is the window with stand-in commands (win32_window_preview.exe,
# built by scripts/windows.sh, which is run first when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
preview="${1:-$root/build/windows/tests/win32/win32_window_preview.exe}"
picture="${2:-$root/docs/window-windows.png}"

if [ ! -f "$preview" ]; then
  bash scripts/windows.sh --no-test
fi
# import (ImageMagick) takes the picture; xwininfo finds the desktop window.
bash scripts/setup.sh imagemagick x11-utils

export WINEPREFIX="${WINEPREFIX:-$root/build/windows-wine}"
export KAVREL_WINE_DPI="${KAVREL_WINE_DPI:-96}" KAVREL_WINE_DESKTOP="${KAVREL_WINE_DESKTOP:-1280x800}"
# shellcheck source=scripts/wine-lib.sh
source scripts/wine-lib.sh
wine_setup
trap wine_finish EXIT
wine_start_display
wine_prepare_prefix

# The window stays up long enough to be seen, then closes itself.
output="$wine_run_dir/preview.out"
wine "$preview" --close-after 15000 >"$output" &
preview_pid=$!
place=""
for _ in $(seq 300); do
  place="$(grep -m1 '^window ' "$output" || true)"
  [ -n "$place" ] && break
  sleep 0.1
done
if [ -z "$place" ]; then
  echo "$0: the window did not appear" >&2
  exit 1
fi
read -r _ x y width height <<<"$place"
sleep 2  # let it paint

# Where the Wine desktop, in whose coordinates the window said where it is,
# lies on the display.
desktop_x=0 desktop_y=0
if desktop_id="$(xwininfo -root -tree | awk '/"Wine desktop"/ {print $1; exit}')" &&
  [ -n "$desktop_id" ]; then
  desktop_x="$(xwininfo -id "$desktop_id" | awk '/Absolute upper-left X/ {print $NF}')"
  desktop_y="$(xwininfo -id "$desktop_id" | awk '/Absolute upper-left Y/ {print $NF}')"
fi

mkdir -p "$(dirname "$picture")"
# No dates or other chunks that change from run to run.
import -window root -crop "${width}x${height}+$((desktop_x + x))+$((desktop_y + y))" +repage \
  -strip -define png:exclude-chunks=date,time "$picture"
wait "$preview_pid"
echo "wrote $picture (${width}x${height})"

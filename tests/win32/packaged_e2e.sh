#!/usr/bin/env bash
# The zip as a Windows user gets it, end to end: unpacked into an empty
# folder, its kavrel.exe (swapped for the test build, whose site origin
# points at a stand-in site on 127.0.0.1) started under Wine on a virtual
# display, a number typed into the window's entry and its button pressed
# through the window, and the finished file checked with ffprobe. The
# ffmpeg.exe that joins is the one in the zip, found beside kavrel.exe.
#
#   WINEPREFIX=prefix packaged_e2e.sh ZIP STAND_IN_EXE PRESS_DOWNLOAD_EXE
set -euo pipefail

zip=$1 stand_in=$2 press=$3
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$zip" ]; then
  echo "no $zip: scripts/windows.sh makes it before the tests run" >&2
  exit 77
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wine_finish
  rm -rf "$work"
}
# shellcheck source=scripts/wine-lib.sh
source "$here/../../scripts/wine-lib.sh"
wine_setup
trap cleanup EXIT

# The stand-in site: a page and two short streams made by the Linux ffmpeg.
site=$work/site
mkdir -p "$site/video"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 "$site/video.m4s"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -c:a aac -f mp4 "$site/audio.m4s"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
origin="http://127.0.0.1:$port"
title="端到端 测试 & 100%"
cat >"$site/video/av170001" <<PAGE
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<h1><span class="tit">端到端 测试 &amp; 100%</span></h1>
<script>window.__playinfo__={"data":{"dash":{"video":[{"id":80,"baseUrl":"$origin/video.m4s","bandwidth":1}],"audio":[{"id":30280,"baseUrl":"$origin/audio.m4s","bandwidth":1}]}}}</script>
</body></html>
PAGE
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('$origin/video.m4s')" 2>/dev/null && break
  sleep 0.1
done

# The package, unpacked into an empty folder.
app=$work/unpacked
mkdir -p "$app"
unzip -q "$zip" -d "$app"
[ -f "$app/kavrel.exe" ] && [ -f "$app/ffmpeg.exe" ] || { echo "the zip lacks kavrel.exe or ffmpeg.exe" >&2; exit 1; }
grep -q "Permission is hereby granted" "$app/licenses/kavrel.txt" 2>/dev/null ||
  { echo "the zip lacks Kavrel's own licence, licenses/kavrel.txt" >&2; exit 1; }
cp "$stand_in" "$app/kavrel.exe"

wine_start_display
wine_prepare_prefix
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
(cd "$app" && KAVREL_STAND_IN_ORIGIN="$origin" wine kavrel.exe >"$work/console.txt" 2>"$work/errors.txt") &
wine "$press" 170001 60

finished="$app/Sorvane/$title.mp4"
for _ in $(seq 600); do
  grep -q "下载完成！用时" "$work/console.txt" 2>/dev/null && break
  grep -q "出错了\|失败" "$work/console.txt" "$work/errors.txt" 2>/dev/null && break
  sleep 0.2
done
status=0
if ! grep -q "下载完成！用时" "$work/console.txt"; then
  echo "the download did not finish; console:" >&2
  cat "$work/console.txt" "$work/errors.txt" >&2
  status=1
elif [ ! -s "$finished" ]; then
  echo "no finished file $finished" >&2
  ls -laR "$app/Sorvane" >&2
  status=1
else
  streams="$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$finished" | sort | tr '\n' ' ')"
  if [ "$streams" != "audio video " ]; then
    echo "the finished file holds: $streams" >&2
    status=1
  fi
  if [ -n "$(ls -A "$app/Sorvane/temp")" ]; then
    echo "stream files were left in Sorvane/temp" >&2
    status=1
  fi
fi
[ "$status" -eq 0 ] && echo "packaged kavrel.exe downloaded $(basename "$finished") through its window"
exit "$status"

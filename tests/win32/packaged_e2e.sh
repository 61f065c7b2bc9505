#!/usr/bin/env bash
# The zip as a Windows user gets it, end to end: unpacked into an empty
# folder, its kavrel.exe (swapped for the test build, whose site origin
# points at a stand-in site on 127.0.0.1) started under Wine on a virtual
# display, a number typed into the window's entry and its button pressed
# through the window, and the finished file checked with ffprobe. The
# ffmpeg.exe that joins is the one in the zip, found beside kavrel.exe.
#
#   WINEPREFIX=prefix packaged_e2e.sh ZIP STAND_IN_EXE PRESS_DOWNLOAD_EXE
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "packaged_e2e: \"$BASH_COMMAND\" failed with status $?" >&2' ERR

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
# The server takes a free port itself and names it ("Serving HTTP on
# 127.0.0.1 port N ...") once it listens; the page, which names the port, is
# written after, and read from disk at each request.
python3 -u -m http.server --bind 127.0.0.1 --directory "$site" 0 >"$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 600); do
  port="$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9][0-9]*\) .*/\1/p' "$work/server.log")"
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the stand-in site ended before it listened; its output:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the stand-in site named no port within a minute; its output:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
origin="http://127.0.0.1:$port"
title="端到端 测试 & 100%"
cat >"$site/video/av170001" <<PAGE
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<h1><span class="tit">端到端 测试 &amp; 100%</span></h1>
<script>window.__playinfo__={"data":{"dash":{"video":[{"id":80,"baseUrl":"$origin/video.m4s","bandwidth":1}],"audio":[{"id":30280,"baseUrl":"$origin/audio.m4s","bandwidth":1}]}}}</script>
</body></html>
PAGE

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
if ! wine "$press" 170001 60; then
  # What kavrel.exe said, if anything, tells a failed start from a slow one.
  echo "kavrel.exe showed no window to press; its output so far:" >&2
  cat "$work/console.txt" "$work/errors.txt" >&2
  echo "Windows programs still running:" >&2
  ps -eo pid,etime,args | grep -i '[.]exe' >&2 || true
  exit 1
fi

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

#!/usr/bin/env bash
# The installer as a Windows user meets it, in a Wine prefix of its own made
# afresh: an older version installed first, then this one over it (one entry
# in Apps afterwards); kavrel.exe, ffmpeg.exe, the guides and the licences in
# %LOCALAPPDATA%\Programs\Kavrel; a Start-menu shortcut whose working folder
# is Documents; a download started through that shortcut (kavrel.exe swapped
# for the test build, whose site origin is a stand-in site on 127.0.0.1)
# landing in Documents\Sorvane; then removal, after which nothing of Kavrel
# is left but the video.
#
#   msi_e2e.sh MSI ZIP STAND_IN_EXE PRESS_DOWNLOAD_EXE
set -euo pipefail

msi=$1 zip=$2 stand_in=$3 press=$4
here="$(cd "$(dirname "$0")" && pwd)"
if [ ! -f "$msi" ] || [ ! -f "$zip" ]; then
  echo "no $msi or $zip: scripts/windows.sh makes them before the tests run" >&2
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
export WINEPREFIX=$work/prefix
# Wine would add the shortcut to this machine's own menus under $HOME.
export HOME=$work/home
mkdir -p "$HOME"
# shellcheck source=scripts/wine-lib.sh
source "$here/../../scripts/wine-lib.sh"
wine_setup
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
trap cleanup EXIT

failures=0
fail() {
  echo "msi_e2e: $*" >&2
  failures=$((failures + 1))
}

wine_start_display
wine_prepare_prefix
windows_path() { winepath -w "$1" 2>/dev/null; }
unix_path() { winepath -u "$1" 2>/dev/null; }
folder_of() { unix_path "$(wine cmd.exe /c echo "%$1%" | tr -d '\r')"; }
local_app_data=$(folder_of LOCALAPPDATA)
app_data=$(folder_of APPDATA)
documents=$(realpath "$(unix_path "$(wine cmd.exe /c echo %USERPROFILE%\\Documents | tr -d '\r')")")
installed=$local_app_data/Programs/Kavrel
shortcut=$app_data/Microsoft/Windows/Start\ Menu/Programs/Kavrel.lnk
apps() { wine uninstaller --list | tr -d '\r' | grep '|||Kavrel$' || true; }

# --- install over an older version -------------------------------------------
older=$work/kavrel-older.msi
bash "$here/../../scripts/windows-msi.sh" --zip "$zip" --output "$older" --version 0.0.1 >/dev/null
wine msiexec /i "$(windows_path "$older")" /qn || fail "the older installer failed ($?)"
wine msiexec /i "$(windows_path "$msi")" /qn || fail "the installer failed ($?)"
wineserver -w
[ "$(apps | wc -l)" = 1 ] || fail "Apps lists Kavrel $(apps | wc -l) times, not once: $(apps)"

for file in kavrel.exe ffmpeg.exe README.txt README.zh-CN.txt licenses/kavrel.txt; do
  [ -s "$installed/$file" ] || fail "no $file in $installed"
done
if [ -f "$shortcut" ]; then
  working_folder=$(python3 "$here/shortcut_folder.py" "$shortcut")
  [ "$(unix_path "$working_folder")" -ef "$documents" ] ||
    fail "the shortcut starts in '$working_folder', not in Documents"
else
  fail "no Start-menu shortcut $shortcut"
fi

# --- a download started through the shortcut ----------------------------------
site=$work/site
mkdir -p "$site/video"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4 "$site/video.m4s"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -c:a aac -f mp4 "$site/audio.m4s"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
origin="http://127.0.0.1:$port"
cat >"$site/video/av170001" <<PAGE
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<h1><span class="tit">安装包 测试</span></h1>
<script>window.__playinfo__={"data":{"dash":{"video":[{"id":80,"baseUrl":"$origin/video.m4s","bandwidth":1}],"audio":[{"id":30280,"baseUrl":"$origin/audio.m4s","bandwidth":1}]}}}</script>
</body></html>
PAGE
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
until python3 -c "import urllib.request; urllib.request.urlopen('$origin/video.m4s')" 2>/dev/null; do
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.1
done

finished="$documents/Sorvane/安装包 测试.mp4"
downloaded=0
if [ -f "$installed/kavrel.exe" ] && [ -f "$shortcut" ]; then
  cp "$stand_in" "$installed/kavrel.exe"
  export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
  (cd "$work" && KAVREL_STAND_IN_ORIGIN="$origin" wine start "$(windows_path "$shortcut")") ||
    fail "the shortcut did not start"
  wine "$press" 170001 60 || fail "no Kavrel window came up"
  # The finished file is put in place only once whole.
  for _ in $(seq 600); do
    [ -f "$finished" ] && break
    sleep 0.2
  done
  if [ -s "$finished" ]; then
    streams="$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$finished" | sort | tr '\n' ' ')"
    [ "$streams" = "audio video " ] || fail "the finished file holds: $streams"
    downloaded=1
  else
    fail "no finished file $finished"
  fi
fi
# Kavrel's window stays open; end it as a person closing it would not be
# asked to: the prefix's programs all go.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

# --- removal ------------------------------------------------------------------
wine msiexec /x "$(windows_path "$msi")" /qn || fail "removal failed ($?)"
wineserver -w
[ ! -e "$installed" ] || fail "removal left $installed: $(ls -A "$installed")"
[ ! -e "$shortcut" ] || fail "removal left the shortcut"
[ -z "$(apps)" ] || fail "Apps still lists Kavrel: $(apps)"
if wine reg query 'HKCU\Software\Kavrel' >/dev/null 2>&1; then
  fail "removal left HKCU\\Software\\Kavrel"
fi
left=$(find "$(realpath "$WINEPREFIX/drive_c")" -iname '*kavrel*' ! -path "$documents/*" -print)
[ -z "$left" ] || fail "removal left: $left"
if ((downloaded)) && [ ! -s "$finished" ]; then fail "removal took the video away"; fi

if ((failures)); then
  echo "msi_e2e: $failures check(s) failed" >&2
  exit 1
fi
echo "msi_e2e: installed, downloaded through the shortcut into Documents, upgraded and removed cleanly"

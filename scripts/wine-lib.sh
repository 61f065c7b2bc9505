# shellcheck shell=bash
# Functions for running Windows programs under Wine on a virtual display of
# their own; sourced by wine-display.sh and window-windows-screenshot.sh.
#
# Settings, from the environment:
#   WINEPREFIX           the Wine prefix to use (made on first use); required
#   KAVREL_WINE_DPI      the prefix's display scale in dots per inch (default 96 = 100 %)
#   KAVREL_WINE_DESKTOP  WIDTHxHEIGHT of the Wine desktop programs run in
#                        (default 1920x1200). Wine draws windows' frames and
#                        title bars there as Windows does, and needs no window
#                        manager, which the bare display lacks.
#
# The prefix maps "微软雅黑" (Microsoft YaHei, on every Windows) to
# WenQuanYi Micro Hei from Debian, so Chinese texts show as text, not boxes,
# and holds Wine's own fonts from fonts-wine.

wine_setup() {
  : "${WINEPREFIX:?set WINEPREFIX to the Wine prefix to use}"
  export WINEPREFIX
  export WINEARCH=win64
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installers: nothing here needs .NET or a browser engine.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine turns command-line arguments and file names into UTF-16 by the locale.
  export LC_ALL=C.UTF-8
  wine_dpi="${KAVREL_WINE_DPI:-96}"
  wine_desktop="${KAVREL_WINE_DESKTOP:-1920x1200}"
  if ! [[ "$wine_dpi" =~ ^[0-9]+$ && "$wine_desktop" =~ ^([0-9]+)x([0-9]+)$ ]]; then
    echo "KAVREL_WINE_DPI must be a number and KAVREL_WINE_DESKTOP WIDTHxHEIGHT" >&2
    return 2
  fi
  wine_screen="$((BASH_REMATCH[1] + 64))x$((BASH_REMATCH[2] + 64))x24"
  local tool
  for tool in wine wineboot wineserver Xvfb; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is missing (scripts/windows.sh installs it)" >&2
      return 2
    fi
  done
  wine_run_dir="$(mktemp -d)"
  wine_xvfb_pid=""
}

# Starts Xvfb on a free display and exports DISPLAY.
wine_start_display() {
  # Xvfb picks the display number and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 "$wine_screen" -nolisten tcp \
    3>"$wine_run_dir/display" 2>"$wine_run_dir/xvfb.log" &
  wine_xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$wine_run_dir/display" ] && break
    if ! kill -0 "$wine_xvfb_pid" 2>/dev/null; then
      cat "$wine_run_dir/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  local display
  display="$(tr -d '[:space:]' <"$wine_run_dir/display")"
  if [ -z "$display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

# Sets one registry value of the prefix: wine_reg_set KEY NAME TYPE DATA.
# What reg says is kept and shown when it fails. Once in a long while reg
# has failed here on a prefix and a server that were fine (status 1, on a
# value it had just set in an earlier run), so a failed setting is tried
# once more, saying so, before the run gives up.
wine_reg_set() {
  # Into a file, not a pipe: the services the first program of a server
  # starts keep its output open, and a pipe's reader would wait for them.
  local said="$wine_run_dir/reg.txt" attempt
  for attempt in 1 2; do
    if wine reg add "$1" /v "$2" /t "$3" /d "$4" /f </dev/null >"$said" 2>&1; then
      return 0
    fi
    echo "wine-lib: setting $1\\$2 to $4 failed (try $attempt of 2); reg said: $(cat "$said")" >&2
    wineserver -w 2>/dev/null || true
  done
  return 1
}

# Makes the prefix once; applies each setting when it differs from what the
# prefix was last given, so that repeated runs cost nothing. The prefix is
# the one console programs run in (scripts/wine.sh), whose server lingers
# after them without a display: it is ended first, so that these programs
# get a server, and a desktop, on this display. The tests take the prefix
# one at a time (ctest's RESOURCE_LOCK wine_prefix).
wine_prepare_prefix() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  local settings="fonts=2 dpi=$wine_dpi desktop=$wine_desktop"
  if [ "$(cat "$WINEPREFIX/.kavrel-settings" 2>/dev/null)" != "$settings" ]; then
    # Debian's Wine does not look in the folder where fonts-wine puts Wine's
    # own fonts; the title bar's buttons are drawn in one of them (Marlett).
    local font
    for font in /usr/share/wine/fonts/*.ttf; do
      [ -f "$font" ] && cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    done
    local face
    for face in "微软雅黑" "Microsoft YaHei"; do
      wine_reg_set 'HKCU\Software\Wine\Fonts\Replacements' "$face" REG_SZ "WenQuanYi Micro Hei"
    done
    wine_reg_set 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$wine_dpi"
    wine_reg_set 'HKCU\Software\Wine\Explorer' Desktop REG_SZ Default
    wine_reg_set 'HKCU\Software\Wine\Explorer\Desktops' Default REG_SZ "$wine_desktop"
    wineserver -w
    echo "$settings" >"$WINEPREFIX/.kavrel-settings"
  fi
}

# Waits for every Wine process of the prefix to end, then stops the display.
wine_finish() {
  wineserver -w 2>/dev/null || true
  if [ -n "${wine_xvfb_pid:-}" ]; then
    kill "$wine_xvfb_pid" 2>/dev/null || true
    wait "$wine_xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "${wine_run_dir:-}"
}

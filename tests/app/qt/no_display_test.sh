#!/usr/bin/env bash
# Starts kavrel where there is no display, and where one is set but nothing
# listens there: each time it must say so in one line on standard error
# (naming the display it could not open) and exit with status 1, not abort.
#   tests/app/qt/no_display_test.sh KAVREL
set -uo pipefail
kavrel=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-no-display.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# An X display number with no server behind it on this machine.
x=55
while [ -e "/tmp/.X11-unix/X$x" ]; do x=$((x + 1)); done

# start WANTED_LINE VARIABLE=VALUE...: runs kavrel in an empty folder with
# only PATH and the variables given.
start() {
  local wanted=$1
  shift
  local run=$work/run
  rm -rf "$run"
  mkdir -p "$run/runtime"
  chmod 700 "$run/runtime"
  (cd "$run" && exec env -i PATH="$PATH" "$@" "$kavrel" >"$work/out" 2>"$work/err")
  local status=$?
  if ((status != 1)); then
    echo "with $*: exit status $status, wanted 1" >&2
    failed=1
  fi
  if [ "$(cat "$work/err")" != "$wanted" ] || [ "$(wc -l <"$work/err")" != 1 ]; then
    echo "with $*: standard error is not the one line wanted:" >&2
    cat "$work/err" >&2
    failed=1
  fi
  if [ -s "$work/out" ] || [ -n "$(ls -A "$run" | grep -vxF runtime)" ] ||
    [ -n "$(ls -A "$run/runtime")" ]; then
    echo "with $*: it wrote to standard output or left files behind" >&2
    failed=1
  fi
}

start "没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置），Kavrel 的窗口无法打开，请在桌面会话中启动。 No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kavrel's window cannot open; start it from a desktop session."

start "无法打开图形显示（DISPLAY=:$x），Kavrel 的窗口无法打开，请确认这个显示还在运行，或在桌面会话中启动。 Cannot open the display (DISPLAY=:$x): Kavrel's window cannot open; check that this display is running, or start it from a desktop session." \
  DISPLAY=":$x"

start "无法打开图形显示（WAYLAND_DISPLAY=kavrel-nothing-here），Kavrel 的窗口无法打开，请确认这个显示还在运行，或在桌面会话中启动。 Cannot open the display (WAYLAND_DISPLAY=kavrel-nothing-here): Kavrel's window cannot open; check that this display is running, or start it from a desktop session." \
  WAYLAND_DISPLAY=kavrel-nothing-here XDG_RUNTIME_DIR="$work/run/runtime"

start "无法打开图形显示（DISPLAY=:$x, WAYLAND_DISPLAY=kavrel-nothing-here），Kavrel 的窗口无法打开，请确认这个显示还在运行，或在桌面会话中启动。 Cannot open the display (DISPLAY=:$x, WAYLAND_DISPLAY=kavrel-nothing-here): Kavrel's window cannot open; check that this display is running, or start it from a desktop session." \
  DISPLAY=":$x" WAYLAND_DISPLAY=kavrel-nothing-here XDG_RUNTIME_DIR="$work/run/runtime"

exit "$failed"

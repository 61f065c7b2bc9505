#!/usr/bin/env bash
# Starts kavrel where there is no display: it must say so in one line on
# standard error and exit with status 1, not abort.
#   tests/app/no_display_test.sh KAVREL
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-no-display.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
env -i PATH="$PATH" "$1" >"$work/out" 2>"$work/err"
status=$?
failed=0
if ((status != 1)); then
  echo "exit status $status, wanted 1" >&2
  failed=1
fi
expected="没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置），Kavrel 的窗口无法打开，请在桌面会话中启动。 No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kavrel's window cannot open; start it from a desktop session."
if [ "$(cat "$work/err")" != "$expected" ] || [ "$(wc -l <"$work/err")" != 1 ]; then
  echo "standard error is not the one line wanted:" >&2
  cat "$work/err" >&2
  failed=1
fi
if [ -s "$work/out" ] || [ -n "$(ls -A "$work" | grep -vxE 'out|err')" ]; then
  echo "it wrote to standard output or left files behind" >&2
  failed=1
fi
exit "$failed"

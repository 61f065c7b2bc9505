#!/usr/bin/env bash
# Runs a Windows console program under Wine, in the project's own Wine prefix
# (build/windows-wine unless WINEPREFIX is set), with no display and no Wine
# messages, passing the program's standard streams and exit code through.
#   scripts/wine.sh program.exe [arguments...]
#   scripts/wine.sh --init      creates the prefix if it is missing
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$repo/build/windows-wine}"
export WINEDEBUG=-all
# No Mono or Gecko install prompts: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns command-line arguments and file names into UTF-16 by the locale:
# without a UTF-8 one (a fresh root, a login with no LANG) Chinese names fail.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

if [ "${1:-}" = "--init" ]; then
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wine wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1 || {
      cat "$WINEPREFIX.log" >&2
      exit 1
    }
    # wineboot returns before its server has written the registry files.
    wineserver -w
  fi
  exit 0
fi
# A server that outlives each program by half a minute: started afresh for
# every program, Wine would start its services again each time, seconds of
# every test. (A second start while one runs ends at once.) The services,
# which the first program of a server starts, would keep that program's
# output open as long as they live: whoever reads it would wait for them,
# for as long as programs keep coming (a test suite), and a test would hang
# until CTest stopped it. A program of our own, with no output, starts them
# instead, under a lock: a second program that finds the server already
# running must not start before the services are up, or it could be the
# first program of the server after all. (-o: the server started here does
# not hold the lock.)
flock -o "$WINEPREFIX.lock" bash -c '
  if wineserver -p30 </dev/null >/dev/null 2>&1; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  fi'
exec wine "$@"

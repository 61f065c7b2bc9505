#!/usr/bin/env bash
# Runs a Qt test program on a real X server of its own (Xvfb, started here on
# a free display and stopped when the program ends), through Qt's xcb
# platform. Exits with the program's status.
#   tests/app/qt/on_x11.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-x11.XXXXXX")
xvfb=""
finish() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

# Xvfb picks the display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "on_x11: Xvfb ended before it took clients; its log:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display=$(tr -d '[:space:]' <"$work/display")
if [ -z "$display" ]; then
  echo "on_x11: Xvfb named no display within 30 s; its log:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
if ((status != 0)); then
  echo "on_x11: $1 exited with status $status on display :$display" >&2
fi
exit "$status"

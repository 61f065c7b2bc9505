#!/usr/bin/env bash
# Starts kavrel under a real Wayland compositor, Weston on its headless
# backend (no screen needed), with WAYLAND_DISPLAY the only display set: its
# window must come up on Wayland and it must print nothing.
#   tests/app/qt/wayland_test.sh KAVREL
set -uo pipefail
kavrel=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-wayland.XXXXXX")
weston_pid=""
kavrel_pid=""
cleanup() {
  for pid in $kavrel_pid $weston_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
runtime=$work/runtime
mkdir -p "$runtime" "$work/home" "$work/run"
chmod 700 "$runtime"

# The kiosk shell starts no helper programs of its own, and without an input
# method nothing else talks to the compositor: every window it hears of is
# kavrel's. It logs every request its clients send (WAYLAND_DEBUG=server).
printf '[core]\nshell=kiosk-shell.so\n[input-method]\npath=\n' >"$work/weston.ini"
env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$runtime" WAYLAND_DEBUG=server \
  weston --backend=headless-backend.so --socket=kavrel-test --config="$work/weston.ini" \
  --idle-time=0 >"$work/weston.out" 2>"$work/weston.log" &
weston_pid=$!

# wait_for WHAT TEST...: until the test holds, or a program it needs ended.
wait_for() {
  local what=$1
  shift
  until "$@"; do
    if ! kill -0 "$weston_pid" 2>/dev/null; then
      echo "weston ended while waiting for $what; its log:" >&2
      tail -n 20 "$work/weston.log" >&2
      exit 1
    fi
    if [ -n "$kavrel_pid" ] && ! kill -0 "$kavrel_pid" 2>/dev/null; then
      echo "kavrel ended while waiting for $what; its standard error:" >&2
      cat "$work/err" >&2
      exit 1
    fi
    sleep 0.05
  done
}

wait_for "Weston's socket" test -S "$runtime/kavrel-test"

(cd "$work/run" && exec env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$runtime" \
  WAYLAND_DISPLAY=kavrel-test "$kavrel" >"$work/out" 2>"$work/err") &
kavrel_pid=$!

# The window is up once it has its title and a first picture of it reached
# the compositor.
window_shown() {
  awk '/xdg_toplevel@[0-9]+\.set_title\("Kavrel"\)/ { titled = 1 }
       titled && /wl_surface@[0-9]+\.attach\(wl_buffer@/ { found = 1 }
       END { exit !found }' "$work/weston.log"
}
wait_for "kavrel's window" window_shown

failed=0
# Qt's platform plugin is the one loaded into the program.
plugins=$(grep -o 'libq[a-z-]*\.so' "/proc/$kavrel_pid/maps" | sort -u | tr '\n' ' ')
if ! grep -q 'libqwayland-[a-z]*\.so' <<<"$plugins" || grep -q libqxcb <<<"$plugins"; then
  echo "kavrel's window is not on Qt's Wayland platform; plugins loaded: $plugins" >&2
  failed=1
fi

kill -TERM "$kavrel_pid"
status=0
wait "$kavrel_pid" || status=$?
kavrel_pid=""
if ((status != 143)); then
  echo "kavrel ended with status $status, not by our SIGTERM" >&2
  failed=1
fi
if [ -s "$work/out" ] || [ -s "$work/err" ]; then
  echo "kavrel printed something; standard output:" >&2
  cat "$work/out" >&2
  echo "standard error:" >&2
  cat "$work/err" >&2
  failed=1
fi
exit "$failed"

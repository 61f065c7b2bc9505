#!/usr/bin/env bash
# Runs a Windows test program (the command given) beside a runner of Linux
# programs for it: under Wine a Windows program can start a Linux program but
# cannot wait for it or learn how it ended, so tests that use the Linux
# ffmpeg, ffprobe or openssl ask this runner instead
# (tests/support/run_windows.cpp). A request is a file "<id>.request" of
# arguments, each followed by a zero byte, in the folder KAVREL_HOST_RUNNER;
# the answer is "<id>.out", "<id>.err" and, written last, "<id>.status".
#   host_runner.sh command [arguments...]
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "host_runner: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
folder=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-runner.XXXXXX")
runner=""
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  if [ -n "$runner" ]; then
    kill "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

serve() {
  shopt -s nullglob
  while :; do
    for request in "$folder"/*.request; do
      local id=${request%.request} status=0 argv=()
      mapfile -d '' -t argv <"$request"
      rm -f "$request"
      if ((${#argv[@]})) && command -v "${argv[0]}" >/dev/null; then
        "${argv[@]}" </dev/null >"$id.out" 2>"$id.err" || status=$?
      else
        : >"$id.out"
        echo "no such program: ${argv[0]:-}" >"$id.err"
        status=cannot-start
      fi
      echo "$status" >"$id.status.part"
      mv "$id.status.part" "$id.status"
    done
    sleep 0.05
  done
}
serve &
runner=$!

export KAVREL_HOST_RUNNER="$folder"
status=0
"$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Run by scripts/bench.sh inside a fresh xterm, which closes when this ends.
# Notes the exit status in STATUS either way.
#
#   in-xterm.sh STATUS job DIR ERR PROGRAM ARGS...
#       PROGRAM in DIR, its standard error into ERR, its console on the
#       terminal.
#   in-xterm.sh STATUS curl TIMES HEADERS CA OUTPUT URL [OUTPUT URL...]
#       curl with its progress meter on the terminal, one call per stream,
#       the headers read from the file HEADERS, trusting the authority in the
#       file CA; writes "t0=S t1=S" (the start and end, in seconds) to TIMES.
status=$1 mode=$2
shift 2
rc=1
trap 'echo "$rc" >"$status"' EXIT
case $mode in
  job)
    dir=$1 err=$2
    shift 2
    cd "$dir" || exit 1
    "$@" 2>"$err"
    rc=$?
    ;;
  curl)
    times=$1 headers=$2 ca=$3
    shift 3
    t0=$EPOCHREALTIME
    rc=0
    while (($#)); do
      curl -S -f --cacert "$ca" -H "@$headers" -o "$1" "$2" || rc=$?
      shift 2
    done
    echo "t0=$t0 t1=$EPOCHREALTIME" >"$times"
    ;;
esac

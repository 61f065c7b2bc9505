#!/usr/bin/env bash
# Runs a command beside an HTTPS server on 127.0.0.1 whose certificate is
# made here and trusted by no one (openssl s_server, a Linux process), with
# its address in KAVREL_UNTRUSTED_HTTPS. Windows tests under Wine cannot start
# a Linux program themselves; this does it for them.
#   with_untrusted_https.sh command [arguments...]
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-tls.XXXXXX")
server=""
# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>"$dir/req.log" || {
  cat "$dir/req.log" >&2
  exit 1
}
openssl s_server -www -accept 127.0.0.1:0 -cert "$dir/cert.pem" -key "$dir/key.pem" \
  </dev/null >"$dir/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/server.log")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "with_untrusted_https: openssl s_server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export KAVREL_UNTRUSTED_HTTPS="https://127.0.0.1:$port/"
status=0
"$@" || status=$?
exit "$status"

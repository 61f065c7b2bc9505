#!/usr/bin/env bash
# Runs a command beside an HTTPS server on 127.0.0.1 whose certificate is
# made here and trusted by no one (openssl s_server, a Linux process), with
# its address in KAVREL_UNTRUSTED_HTTPS. Windows tests under Wine cannot start
# a Linux program themselves; this does it for them.
#   with_untrusted_https.sh command [arguments...]
# Exits with the command's status; when the server cannot be had, says what
# it was doing and what it saw, and exits 1 without running the command.
set -euo pipefail
doing="starting"
# shellcheck disable=SC2317  # run by the trap below
said_why() {
  echo "with_untrusted_https: failed while $doing: '$BASH_COMMAND' ended with status $1" >&2
}
trap 'said_why $?' ERR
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

doing="making the certificate"
if ! openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>"$dir/req.log"; then
  echo "with_untrusted_https: openssl req failed:" >&2
  cat "$dir/req.log" >&2
  exit 1
fi

# The server takes a free port itself and names it on its output, in a line
# "ACCEPT 127.0.0.1:PORT", once it listens. Until the server has started, its
# output file may not even exist yet: that is waited out, not an error. Only a
# server that ends, or says nothing for a minute, is one.
doing="starting openssl s_server"
openssl s_server -www -accept 127.0.0.1:0 -cert "$dir/cert.pem" -key "$dir/key.pem" \
  </dev/null >"$dir/server.log" 2>&1 &
server=$!
port=""
seen=""
for _ in $(seq 1200); do
  if [ -f "$dir/server.log" ]; then
    seen=$(cat "$dir/server.log")
    port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' <<<"$seen")
    [ -n "$port" ] && break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    wait "$server" && status=0 || status=$?
    server=""
    echo "with_untrusted_https: openssl s_server ended (status $status) before it listened;" \
      "its output:" >&2
    cat "$dir/server.log" >&2 2>/dev/null || echo "(none)" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "with_untrusted_https: openssl s_server named no port within a minute; its output:" >&2
  printf '%s\n' "${seen:-(none)}" >&2
  exit 1
fi

export KAVREL_UNTRUSTED_HTTPS="https://127.0.0.1:$port/"
doing="running $*"
trap - ERR
status=0
"$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# Installs the Debian packages the throughput benchmark needs, and only those
# that are missing: a web server for the stand-in site, ffmpeg for the media,
# curl for the reference, aria2 (aria2c, many connections a stream) for the
# capped measure, gnuplot for the plots, GNU time for CPU time and peak
# memory, and xterm on a virtual display (with the fixed fonts that xterm
# draws UTF-8 text with) for the terminal measure, python3 for the report,
# openssl for the stand-in's test authority and certificate, and strace to
# count how often a job reads the authorities, on top of what
# scripts/setup.sh installs. Safe to run again and again.
set -euo pipefail

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

extra=(gnuplot-nox time ffmpeg curl aria2 xterm xvfb xfonts-base python3 openssl strace)
# Any nginx flavour will do.
new_nginx=0
if ! command -v nginx >/dev/null && ! installed nginx-light && ! installed nginx; then
  extra+=(nginx-light)
  new_nginx=1
fi

bash "$(dirname "$0")/setup.sh" "${extra[@]}"

# On a machine with systemd the package starts and enables a system-wide nginx.
# The benchmark runs a private one of its own and leaves no server behind.
if ((new_nginx)) && command -v systemctl >/dev/null &&
  systemctl is-active --quiet nginx 2>/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo systemctl disable --now nginx || true
fi

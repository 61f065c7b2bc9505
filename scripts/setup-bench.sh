#!/usr/bin/env bash
# Installs the Debian packages the throughput benchmark needs, and only those
# that are missing: a web server for the stand-in site, ffmpeg for the media,
# curl for the reference, gnuplot for the plot and GNU time for CPU time and
# peak memory. Safe to run again and again.
set -euo pipefail

packages=(nginx-light gnuplot-nox time ffmpeg curl)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for package in "${packages[@]}"; do
  case "$package" in
    # Any nginx flavour will do.
    nginx-light)
      if ! command -v nginx >/dev/null && ! installed nginx-light && ! installed nginx; then
        missing+=("$package")
      fi
      ;;
    *) installed "$package" || missing+=("$package") ;;
  esac
done

if ((${#missing[@]} == 0)); then exit 0; fi

echo "setup-bench: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

# On a machine with systemd the package starts and enables a system-wide nginx.
# The benchmark runs a private one of its own and leaves no server behind.
if [[ " ${missing[*]} " == *" nginx-light "* ]] && command -v systemctl >/dev/null &&
  systemctl is-active --quiet nginx 2>/dev/null; then
  $sudo systemctl disable --now nginx || true
fi

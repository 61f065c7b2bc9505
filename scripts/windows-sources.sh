#!/usr/bin/env bash
# Makes Debian's source packages reachable with `apt-get source`: when no
# deb-src entry exists, adds one for each archive the machine already installs
# binary packages from (same addresses, suites, components and key), then
# reads the package lists. Safe to run again and again.
set -euo pipefail

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

shopt -s nullglob
lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
stanzas=(/etc/apt/sources.list.d/*.sources)

has_deb_src() {
  local file
  for file in "${lists[@]}"; do
    [ -f "$file" ] && grep -qE '^[[:space:]]*deb-src[[:space:]]' "$file" && return 0
  done
  for file in "${stanzas[@]}"; do
    grep -qiE '^Types:(.*[[:space:]])?deb-src([[:space:]]|$)' "$file" && return 0
  done
  return 1
}

# deb822 stanzas whose Types hold "deb" and that are not switched off, with
# Types set to deb-src.
deb822_entries() {
  awk '
    function flush() {
      if (text != "" && binary && !off) { printf "%s%s", sep, text; sep = "\n" }
      text = ""; binary = 0; off = 0
    }
    /^[[:space:]]*$/ { flush(); next }
    tolower($1) == "types:" {
      for (i = 2; i <= NF; i++) if ($i == "deb") binary = 1
      text = text "Types: deb-src\n"; next
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { off = 1 }
    { text = text $0 "\n" }
    END { flush() }' "$@"
}

if ! has_deb_src; then
  target=/etc/apt/sources.list.d/kavrel-deb-src.sources
  entries=""
  ((${#stanzas[@]})) && entries=$(deb822_entries "${stanzas[@]}")
  if [ -z "$entries" ]; then
    target=/etc/apt/sources.list.d/kavrel-deb-src.list
    entries=$(for file in "${lists[@]}"; do
      [ ! -f "$file" ] || sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file"
    done)
  fi
  if [ -z "$entries" ]; then
    echo "windows-sources: found no Debian archive in /etc/apt to take sources from" >&2
    exit 1
  fi
  echo "windows-sources: adding $target"
  printf '%s\n' "$entries" | $sudo tee "$target" >/dev/null
fi

# `apt-get update` reads the source lists; until then apt-get source finds nothing.
if ! apt-cache showsrc libxml2 2>/dev/null | grep '^Package:' >/dev/null; then
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
fi

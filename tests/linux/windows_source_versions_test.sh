#!/usr/bin/env bash
# The Windows build's choice of source versions, fed lists and refusals in
# place of the archive: which version is built, in which order the others are
# tried, and the lines that say so.
#   tests/linux/windows_source_versions_test.sh SCRIPTS_DIR
# The refusals and try_source are called by name.
# shellcheck disable=SC2317
set -uo pipefail
# shellcheck source=scripts/windows-source-versions.sh
source "$1/windows-source-versions.sh"

printed=$(mktemp)
trap 'rm -f "$printed"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
expect() {  # expect WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: got \"$2\", wanted \"$3\""
}

# What apt-get says when it refuses, word for word as it says it.
not_served() {
  local address="http://deb.debian.org/debian-security/pool/updates/main/${1:0:1}/$1" version=${2#*:}
  cat <<EOF
Err:1 http://deb.debian.org/debian-security bookworm-security/main $1 $2 (dsc)
  404  Not Found [IP: 203.0.113.80 80]
E: Failed to fetch $address/${1}_${version//+/%2b}.dsc  404  Not Found [IP: 203.0.113.80 80]
E: Failed to fetch $address/${1}_${version%-*}.orig.tar.gz  404  Not Found [IP: 203.0.113.80 80]
E: Failed to fetch some archives.
EOF
}
not_listed() {
  printf "Reading package lists...\nE: Can not find version '%s' of package '%s'\nE: Unable to find a source package for %s\n" "$2" "$1" "$1"
}
corrupt() {
  local version=${2#*:}
  cat <<EOF
Get:1 http://deb.debian.org/debian bookworm/main $1 $2 (tar)
E: Failed to fetch http://deb.debian.org/debian/pool/main/${1:0:1}/$1/${1}_${version%-*}.orig.tar.xz  Hash Sum mismatch
   Hashes of expected file:
    - SHA256:2b5a2d1c0b0b4b5e0d6e39f9f0d1e5f4d8f4a0f0e6c7d8a9b0c1d2e3f4a5b6c7
E: Failed to fetch some archives.
EOF
}
disk_full() {
  printf "Need to get 10.1 MB of source archives.\nE: Write error - write (28: No space left on device)\n"
}

# The stand-in for the archive and the cache: refusals[VERSION] names how
# that version is refused; any other is ready. tried records the order.
declare -A refusals
tried=()
try_source() {
  tried+=("$2")
  [ -n "${refusals[$2]:-}" ] || return 0
  "${refusals[$2]}" "$1" "$2" >"$3"
  return 1
}

# case NAME WANTED "LISTED..." "VERSION=REFUSAL..." CHOSEN "TRIED..." FALLBACK_LINE
# (CHOSEN empty: none can be had, and FALLBACK_LINE is then the line that
# stops the build).
case_of() {
  local what=$1 name=$2 wanted=$3 listing=$4 refusing=$5 want_chosen=$6 want_tried=$7 want_line=$8
  refusals=()
  tried=()
  local pair status line
  for pair in $refusing; do refusals[${pair%%=*}]=${pair#*=}; done
  # shellcheck disable=SC2086  # the lists are words
  choose_source_version "$name" "$wanted" $listing 2>"$printed"
  status=$?
  line=$(cat "$printed")
  expect "$what: chosen" "$chosen" "$want_chosen"
  expect "$what: tried" "${tried[*]}" "$want_tried"
  if [ -n "$want_chosen" ]; then
    expect "$what: status" "$status" 0
    expect "$what: printed" "$line" ""
    if [ "$chosen" != "$wanted" ]; then line=$(fallback_line "$name" built); fi
  else
    expect "$what: status" "$status" 1
  fi
  expect "$what: line" "$line" "$want_line"
}

case_of "the version wanted is served" \
  libxml2 2.9.14+dfsg-1.3~deb12u6 "2.9.14+dfsg-1.3~deb12u4 2.9.14+dfsg-1.3~deb12u6" "" \
  2.9.14+dfsg-1.3~deb12u6 "2.9.14+dfsg-1.3~deb12u6" ""

# The case met on the archive: the security update listed, its files not yet
# served, the release's revision served.
case_of "a security update listed but not served" \
  brotli 1.0.9-2+deb12u1 "1.0.9-2 1.0.9-2+deb12u1" "1.0.9-2+deb12u1=not_served" \
  1.0.9-2 "1.0.9-2+deb12u1 1.0.9-2" \
  "windows-deps: brotli 1.0.9-2+deb12u1 could not be fetched (brotli_1.0.9-2+deb12u1.dsc: 404 Not Found); built brotli 1.0.9-2 instead"

# Epochs count first, a version listed twice (two suites) is tried once, and
# every refusal is named in the one line.
case_of "newest first past two refusals" \
  ffmpeg 7:5.1.9-0+deb12u1 "7:5.1.8-0+deb12u1 7:5.1.9-0+deb12u1 5.2-1 7:5.1.9-0+deb12u1 7:5.1.7-0+deb12u1" \
  "7:5.1.9-0+deb12u1=not_served 7:5.1.8-0+deb12u1=corrupt 7:5.1.7-0+deb12u1=disk_full" \
  5.2-1 "7:5.1.9-0+deb12u1 7:5.1.8-0+deb12u1 7:5.1.7-0+deb12u1 5.2-1" \
  "windows-deps: ffmpeg 7:5.1.9-0+deb12u1 could not be fetched (ffmpeg_5.1.9-0+deb12u1.dsc: 404 Not Found), nor could 7:5.1.8-0+deb12u1 (ffmpeg_5.1.8.orig.tar.xz: Hash Sum mismatch), 7:5.1.7-0+deb12u1 (Write error - write (28: No space left on device)); built ffmpeg 5.2-1 instead"

# A pinned version that the archive no longer lists: the revisions below it
# first, nearest first, then those above it.
case_of "a pinned version not listed" \
  brotli 1.0.9-2 "1.0.9-2+deb12u1 1.0.9-1 1.0.9-3 1.0.8-1" "1.0.9-2=not_listed 1.0.9-1=not_served" \
  1.0.8-1 "1.0.9-2 1.0.9-1 1.0.8-1" \
  "windows-deps: brotli 1.0.9-2 could not be fetched (the archive does not list it), nor could 1.0.9-1 (brotli_1.0.9-1.dsc: 404 Not Found); built brotli 1.0.8-1 instead"
case_of "newer revisions last, nearest first" \
  brotli 1.0.9-2 "1.0.9-3 1.0.9-2+deb12u1" "1.0.9-2=not_listed" \
  1.0.9-2+deb12u1 "1.0.9-2 1.0.9-2+deb12u1" \
  "windows-deps: brotli 1.0.9-2 could not be fetched (the archive does not list it); built brotli 1.0.9-2+deb12u1 instead"

case_of "nothing can be fetched" \
  curl 7.88.1-10+deb12u15 "7.88.1-10+deb12u15 7.88.1-10+deb12u5" \
  "7.88.1-10+deb12u15=not_served 7.88.1-10+deb12u5=not_served" \
  "" "7.88.1-10+deb12u15 7.88.1-10+deb12u5" \
  "windows-deps: no version of curl could be fetched; tried 7.88.1-10+deb12u15 (curl_7.88.1-10+deb12u15.dsc: 404 Not Found), 7.88.1-10+deb12u5 (curl_7.88.1-10+deb12u5.dsc: 404 Not Found)"
# No deb-src entry: nothing listed. A pinned version still comes from the
# cache when it is there, and is otherwise named with the hint.
case_of "nothing listed, a pinned version in the cache" \
  brotli 1.0.9-2 "" "" 1.0.9-2 "1.0.9-2" ""
case_of "nothing listed, a pinned version not in the cache" \
  brotli 1.0.9-2 "" "1.0.9-2=not_listed" "" "1.0.9-2" \
  "windows-deps: no version of brotli could be fetched; tried 1.0.9-2 (the archive does not list it); the archive lists none (is there a deb-src entry? see scripts/windows-sources.sh)"
case_of "nothing listed, nothing wanted" \
  libxml2 "" "" "" "" "" \
  "windows-deps: no version of libxml2 is listed (is there a deb-src entry? see scripts/windows-sources.sh)"

# A build taken from the cache says so rather than "built".
refusals=([1.0.9-2+deb12u1]=not_served)
choose_source_version brotli 1.0.9-2+deb12u1 1.0.9-2 1.0.9-2+deb12u1
expect "from the cache" "$(fallback_line brotli cached)" \
  "windows-deps: brotli 1.0.9-2+deb12u1 could not be fetched (brotli_1.0.9-2+deb12u1.dsc: 404 Not Found); used the cached build of brotli 1.0.9-2 instead"

exit "$failed"

# shellcheck shell=bash
# Which version of a Debian source package the Windows build takes, sourced
# by scripts/windows-deps.sh. The archive may list a version whose files it
# does not serve (a security update is listed before its files reach the
# mirror), so the version wanted is tried first, then the other listed
# versions, and the first one that can be had is built. Whether a version can
# be had is asked of try_source, which the sourcing script defines:
#   try_source NAME VERSION LOG   status 0 when VERSION is ready to build (or
#                                 built already), else apt-get's words in LOG
# Everything here decides from its arguments and try_source alone, so a test
# can feed it lists and refusals.

# The versions given, each once, newest first by Debian's ordering.
newest_first() {
  local sorted=() version placed i
  for version; do
    placed=()
    for ((i = 0; i < ${#sorted[@]}; i++)); do
      if dpkg --compare-versions "$version" eq "${sorted[i]}"; then
        continue 2
      fi
      if dpkg --compare-versions "$version" gt "${sorted[i]}"; then
        break
      fi
      placed+=("${sorted[i]}")
    done
    sorted=("${placed[@]}" "$version" "${sorted[@]:i}")
  done
  ((${#sorted[@]} == 0)) || printf '%s\n' "${sorted[@]}"
}

# versions_to_try WANTED LISTED...: WANTED, then the listed versions below it,
# newest first, then those above it, nearest first: for a library pinned to
# the Linux build's version, an older revision stays closest to it.
versions_to_try() {
  local wanted=$1 version
  shift
  local listed below=() above=()
  mapfile -t listed < <(newest_first "$@")
  [ -z "$wanted" ] || echo "$wanted"
  for version in "${listed[@]}"; do
    if [ -z "$wanted" ] || dpkg --compare-versions "$version" lt "$wanted"; then
      below+=("$version")
    elif dpkg --compare-versions "$version" gt "$wanted"; then
      above=("$version" "${above[@]}")
    fi
  done
  ((${#below[@]} + ${#above[@]} == 0)) || printf '%s\n' "${below[@]}" "${above[@]}"
}

# Why apt-get could not fetch a source, from its output on standard input, in
# a few words: the first file refused and the server's answer, or apt's own
# first error.
fetch_refusal() {
  local output line file
  output=$(cat)
  line=$(grep -m1 -E '^E: Failed to fetch [a-z]+://' <<<"$output" || true)
  if [ -n "$line" ]; then
    line=${line#E: Failed to fetch }
    file=${line%% *}
    file=${file##*/}
    # The address is percent-encoded ("+" is %2b); the name is not.
    file=$(printf '%b' "${file//%/\\x}")
    line=${line#* }
    line=${line%% \[*}
    echo "$file: $(tr -s ' ' <<<"${line# }")"
    return
  fi
  if grep -q "^E: Can not find version " <<<"$output"; then
    echo "the archive does not list it"
    return
  fi
  line=$(grep -m1 '^E: ' <<<"$output" || true)
  if [ -n "$line" ]; then
    echo "${line#E: }"
  else
    echo "apt-get gave no reason"
  fi
}

# choose_source_version NAME WANTED LISTED...: sets chosen to the first
# version in versions_to_try's order that try_source has ready, and refused to
# "VERSION (why)" for each one before it that could not be had. Without one,
# prints the line that stops the build and returns 1.
choose_source_version() {
  local name=$1 wanted=$2 version log candidates
  shift 2
  chosen=""
  refused=()
  mapfile -t candidates < <(versions_to_try "$wanted" "$@")
  if ((${#candidates[@]} == 0)); then
    echo "windows-deps: no version of $name is listed (is there a deb-src entry? see scripts/windows-sources.sh)" >&2
    return 1
  fi
  log=$(mktemp)
  for version in "${candidates[@]}"; do
    : >"$log"
    if try_source "$name" "$version" "$log"; then
      chosen=$version
      break
    fi
    refused+=("$version ($(fetch_refusal <"$log"))")
  done
  rm -f "$log"
  if [ -z "$chosen" ]; then
    local hint=""
    (($#)) || hint="; the archive lists none (is there a deb-src entry? see scripts/windows-sources.sh)"
    echo "windows-deps: no version of $name could be fetched; tried $(joined ", " "${refused[@]}")$hint" >&2
    return 1
  fi
}

# fallback_line NAME HOW: the line saying that chosen was taken in place of
# the version wanted (refused's first), and why; HOW is "built" or "cached".
fallback_line() {
  local name=$1 how=$2 taken
  if [ "$how" = cached ]; then
    taken="used the cached build of $name $chosen instead"
  else
    taken="built $name $chosen instead"
  fi
  local others=""
  ((${#refused[@]} < 2)) || others=", nor could $(joined ", " "${refused[@]:1}")"
  echo "windows-deps: $name ${refused[0]%% (*} could not be fetched (${refused[0]#* (}$others; $taken"
}

joined() {
  local separator=$1 text=$2 item
  shift 2
  for item; do text+="$separator$item"; done
  echo "$text"
}

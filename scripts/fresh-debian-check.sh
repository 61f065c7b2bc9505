#!/usr/bin/env bash
# Follows the README on a truly fresh machine: makes a throw-away Debian 12
# (bookworm) minbase root with debootstrap, from the package sources this
# machine's apt already uses, and in it, as root and with no display:
# installs git, clones the committed HEAD of this clone into /root/kavrel,
# runs scripts/run.sh (it must end in the one no-display line on standard
# error, with status 1) and then scripts/test.sh (it must pass), and checks
# that the tests left no /tmp/kavrel-* behind and no untracked file in the
# clone. With --extras it then also runs scripts/fuzz.sh 5 and
# scripts/bench.sh --help there; with --windows, scripts/windows.sh (the
# Windows build from an empty cache and its tests under Wine, on the root's
# current packages: slow). The root is removed at the end, also when a
# step fails, unless --keep is given. Prints how long each step took and what
# apt fetched. Needs root; the only network it uses is the apt mirror.
#   scripts/fresh-debian-check.sh [--extras] [--windows] [--keep]
# The root goes in ${TMPDIR:-/var/tmp}; it takes about 3 GB while it lives
# (about 9 GB with --windows);
# the logs stay in ${TMPDIR:-/var/tmp}/kavrel-fresh-logs.*, named at the end.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
self="$repo/scripts/fresh-debian-check.sh"
say() { echo "fresh-debian-check: $*"; }

# The part that runs inside a private mount namespace (see the end): the
# mounts it makes are never seen by the rest of the machine, and they go with
# the namespace, so removing the root can never reach through them.
if [ "${1:-}" = --inside ]; then
  root=$2
  extras=$3
  windows=$4
  pid_file=$5  # so that an interrupted check can stop this part
  echo $$ >"$pid_file"
  mounted=()
  # shellcheck disable=SC2317  # run by the trap below
  unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
    done
    rm -f "$pid_file"
  }
  trap unmount_all EXIT
  mount_at() {  # mount_at PATH mount-arguments...
    local at=$root$1
    shift
    mkdir -p "$at"
    mount "$@" "$at"
    mounted+=("$at")
  }
  # What the window tests need of a machine: processes, devices, the
  # pseudo-terminals, shared memory (Xvfb, weston) and /sys (udev's view of
  # the devices, read by the graphics libraries).
  mount_at /proc -t proc proc
  mount_at /sys -t sysfs -o ro sysfs 2>/dev/null || mount_at /sys --bind /sys
  mount_at /dev --bind /dev
  mount_at /dev/pts --bind /dev/pts
  mount_at /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs

  # in_root COMMAND: runs a shell command in the root as root would at a
  # fresh login on a text console: in /root, with no display.
  in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd /root && $1"
  }
  failed=0
  timings=()
  # step NAME WANTED_STATUS COMMAND
  step() {
    local name=$1 wanted=$2 command=$3 started status
    say "=== $name: $command"
    started=$(date +%s)
    # Standard error is shown as it comes and kept for the checks after.
    set +e
    exec 3>&1
    in_root "$command" </dev/null 2>&1 1>&3 3>&- | tee "$root/root/.step-err" >&2
    status=${PIPESTATUS[0]}
    exec 3>&-
    set -e
    local took=$(($(date +%s) - started))
    timings+=("$(printf '%-34s %3dm%02ds  status %d' "$name" $((took / 60)) $((took % 60)) "$status")")
    say "=== $name took $((took / 60))m$((took % 60))s, status $status (wanted $wanted)"
    if [ "$status" != "$wanted" ]; then
      say "FAILED: $name ended with status $status, wanted $wanted"
      failed=1
      return 1
    fi
  }
  no_display="没有图形显示（DISPLAY 和 WAYLAND_DISPLAY 都没有设置），Kavrel 的窗口无法打开，请在桌面会话中启动。 No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Kavrel's window cannot open; start it from a desktop session."
  leftovers() {  # fails if the tests left anything of theirs in /tmp
    local left
    left=$(find "$root/tmp" -mindepth 1 -maxdepth 1 -name 'kavrel-*' -printf '%f ')
    if [ -n "$left" ]; then
      say "FAILED: left in /tmp after $1: $left"
      failed=1
    fi
  }

  # The README's steps, word for word but for the address to clone.
  if step "apt-get update, install git" 0 \
      "apt-get update && apt-get install -y git && git clone -q /root/kavrel.bundle kavrel" &&
    step "scripts/run.sh (no display)" 1 "cd kavrel && scripts/run.sh"; then
    if [ "$(tail -n 1 "$root/root/.step-err")" != "$no_display" ]; then
      say "FAILED: scripts/run.sh did not end in the no-display line; it ended in:"
      tail -n 3 "$root/root/.step-err"
      failed=1
    fi
    step "scripts/test.sh" 0 "cd kavrel && scripts/test.sh" || true
    leftovers scripts/test.sh
    if ((extras)); then
      step "scripts/fuzz.sh 5" 0 "cd kavrel && scripts/fuzz.sh 5" || true
      step "scripts/bench.sh --help" 0 "cd kavrel && scripts/bench.sh --help" || true
      leftovers "the extras"
    fi
    if ((windows)); then
      step "scripts/windows.sh" 0 "cd kavrel && scripts/windows.sh" || true
      leftovers scripts/windows.sh
    fi
    untracked=$(in_root "cd kavrel && git status --porcelain")
    if [ -n "$untracked" ]; then
      say "FAILED: the clone holds files git does not know or that changed:"
      echo "$untracked"
      failed=1
    fi
    say "sizes in the root:"
    in_root "du -sh /root/kavrel/build/* /root/kavrel/dist /root/.cache/kavrel 2>/dev/null; du -sh /root/kavrel/build /var/cache/apt/archives" || true
  fi
  printf '%s\n' "${timings[@]}" >>"$root/root/.timings"
  exit "$failed"
fi

extras=0
windows=0
keep=0
for argument in "$@"; do
  case $argument in
    --extras) extras=1 ;;
    --windows) windows=1 ;;
    --keep) keep=1 ;;
    *) echo "usage: scripts/fresh-debian-check.sh [--extras] [--windows] [--keep]" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian-check: run this as root: debootstrap, chroot and mount need it" >&2
  exit 1
fi
command -v debootstrap >/dev/null || bash "$repo/scripts/setup.sh" debootstrap

# The host's apt sources, one "URI SUITE COMPONENTS SIGNED-BY" line each, from
# both the one-line and the deb822 forms; only binary ("deb") entries.
sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' "$file" | awk '
      $1 == "deb" {
        signed = "-"; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /signed-by=/) { signed = $i; sub(/.*signed-by=/, "", signed); sub(/\]$/, "", signed) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        uri = $i; suite = $(i + 1); components = ""
        for (j = i + 2; j <= NF; j++) components = components (components == "" ? "" : ",") $j
        print uri, suite, components, signed
      }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # A comment line is no blank line: it does not end a stanza.
    sed -e '/^[[:space:]]*#/d' "$file" | awk '
      function flush(   u, s, n, m, us, ss, c) {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
          n = split(uris, us, /[ \t]+/); m = split(suites, ss, /[ \t]+/)
          c = components; gsub(/[ \t]+/, ",", c)
          for (u = 1; u <= n; u++) for (s = 1; s <= m; s++)
            if (us[u] != "" && ss[s] != "") print us[u], ss[s], c, (signed == "" ? "-" : signed)
        }
        types = uris = suites = components = signed = enabled = ""
      }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
        if (field == "types:") types = value
        else if (field == "uris:") uris = value
        else if (field == "suites:") suites = value
        else if (field == "components:") components = value
        else if (field == "signed-by:") signed = value
        else if (field == "enabled:") enabled = tolower(value)
      }
      END { flush() }'
  done
}
mapfile -t entries < <(sources)
mirror="" components="" keyring=""
for entry in "${entries[@]}"; do
  read -r uri suite comps signed <<<"$entry"
  if [ "$suite" = bookworm ]; then
    mirror=$uri components=$comps
    [ "$signed" != - ] && [ -f "$signed" ] && keyring=$signed
    break
  fi
done
if [ -z "$mirror" ]; then
  echo "fresh-debian-check: this machine's apt sources hold no Debian 12 (bookworm) archive to build the root from" >&2
  exit 1
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/kavrel-fresh-root.XXXXXX")
chmod 755 "$root"
logs=$(mktemp -d "${TMPDIR:-/var/tmp}/kavrel-fresh-logs.XXXXXX")

# Removes the root: first whatever still runs in it (only processes this
# check started can have it as their root), then, once nothing on this
# machine is mounted below it, the files, never crossing into another file
# system.
cleanup() {
  local status=$? process pid left
  # The part in the namespace first, so that it starts no further step.
  if [ -s "$logs/inside.pid" ]; then
    pid=$(cat "$logs/inside.pid")
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "--inside $root "; then
      kill "$pid" 2>/dev/null || true
    fi
  fi
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    left=0
    for process in /proc/[0-9]*; do
      if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
        kill -KILL "${process#/proc/}" 2>/dev/null || true
        left=1
      fi
    done
    ((left)) || break
    sleep 0.5  # for the killed processes to be gone
  done
  if ((keep)); then
    say "the root is kept in $root (rm -rf it when done: nothing is mounted in it)"
  elif awk -v root="$root" '$5 == root || index($5, root "/") == 1 { found = 1 } END { exit !found }' \
      /proc/self/mountinfo; then
    say "NOT removing $root: something is still mounted below it (see findmnt -R $root)" >&2
    status=1
  else
    rm -rf --one-file-system "$root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

started_all=$(date +%s)
say "making a Debian 12 minbase root in $root from $mirror ($components)"
started=$(date +%s)
keyring_option=()
[ -n "$keyring" ] && keyring_option=(--keyring="$keyring")
# debootstrap mounts /proc and /sys in the root while it works: in a private
# mount namespace, so that no mount of it outlives it, even if it is killed.
nice unshare --mount --propagation private debootstrap --variant=minbase --components="$components" "${keyring_option[@]}" \
  bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 || {
  tail -n 20 "$logs/debootstrap.log" >&2
  say "FAILED: debootstrap (its log: $logs/debootstrap.log)"
  exit 1
}
took_debootstrap=$(($(date +%s) - started))
say "debootstrap took $((took_debootstrap / 60))m$((took_debootstrap % 60))s"

# The same sources as this machine, keyrings included where the root lacks them.
: >"$root/etc/apt/sources.list"
for entry in "${entries[@]}"; do
  read -r uri suite comps signed <<<"$entry"
  options=""
  if [ "$signed" != - ]; then
    options="[signed-by=$signed] "
    if [ -f "$signed" ] && [ ! -e "$root$signed" ]; then
      mkdir -p "$(dirname "$root$signed")"
      cp "$signed" "$root$signed"
    fi
  fi
  echo "deb $options$uri $suite ${comps//,/ }" >>"$root/etc/apt/sources.list"
done
# D-Bus, which Qt's libraries link, wants the machine's identity.
if [ ! -s "$root/etc/machine-id" ]; then
  tr -d '-' </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
fi
git -C "$repo" bundle create -q "$root/root/kavrel.bundle" HEAD
say "the clone will be at $(git -C "$repo" rev-parse --short HEAD): $(git -C "$repo" log -1 --format=%s)"
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  say "note: changes not committed here are not in the check"
fi

# In the background, so that an interrupt is acted on at once, not when the
# step running ends; with the interrupt signals a background job would
# otherwise ignore given back, as the tests in the root expect them.
set +e
nice env --default-signal=INT,QUIT unshare --mount --propagation private \
  "$self" --inside "$root" "$extras" "$windows" "$logs/inside.pid" 2>&1 | tee "$logs/steps.log" &
wait $!
status=$?
set -e
say "what apt fetched and unpacked in each install after debootstrap's:"
grep -h "^Need to get\|disk space will be used" "$logs/steps.log" | sed 's/^/  /' || true
took_all=$(($(date +%s) - started_all))
say "timings:"
printf '  %-34s %3dm%02ds\n' debootstrap $((took_debootstrap / 60)) $((took_debootstrap % 60))
sed 's/^/  /' "$root/root/.timings" 2>/dev/null || true
printf '  %-34s %3dm%02ds\n' "all (before removing the root)" $((took_all / 60)) $((took_all % 60))
say "logs: $logs"
if ((status)); then
  say "FAILED"
  exit 1
fi
say "passed"

#!/usr/bin/env bash
# Checks a Kavrel Debian package as a user's machine would meet it: its
# control fields and Depends; what it unpacks (the program, stripped; the menu
# entry; the icon; the manual page; the copyright file and its licence);
# lintian's verdict (no errors, and with --pedantic no hardening tag and no
# needless section); and that the unpacked program comes up on Qt's
# offscreen platform.
#   tests/linux/check_deb.sh PACKAGE.deb
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "check_deb: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
deb=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-deb.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check_deb: $*" >&2
  failures=$((failures + 1))
}

# --- control fields -----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kavrel ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
version=$(field Version)
[ "$(basename "$deb")" = "kavrel_${version}_amd64.deb" ] ||
  fail "file name $(basename "$deb") does not match version $version"
for name in Maintainer Section Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
depends=$(field Depends)
# The package names in Depends, alternatives included, without versions.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for package in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins qt6-wayland libqt6svg6 \
  libcurl4 libxml2 libbrotli1 libc6 libstdc++6 ffmpeg fonts-wqy-microhei; do
  grep -qxF "$package" <<<"$depends_names" || fail "Depends lacks $package: $depends"
done

# --- contents -----------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/kavrel
if [ ! -x "$program" ]; then
  fail "no executable usr/bin/kavrel"
elif readelf -S "$program" | grep -qE '\.(symtab|debug_info)'; then
  fail "usr/bin/kavrel is not stripped"
fi

desktop=$root/usr/share/applications/kavrel.desktop
if [ -f "$desktop" ]; then
  # Hints count too: they flag entries that menus may file wrongly.
  if ! desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 || [ -s "$work/desktop.txt" ]; then
    fail "kavrel.desktop does not validate cleanly: $(cat "$work/desktop.txt")"
  fi
  for line in Name=Kavrel Exec=kavrel Icon=kavrel Terminal=true; do
    grep -qxF "$line" "$desktop" || fail "kavrel.desktop lacks $line"
  done
  grep -q '^GenericName\[zh_CN\]=' "$desktop" || fail "kavrel.desktop has no Chinese generic name"
else
  fail "no usr/share/applications/kavrel.desktop"
fi

icon=$root/usr/share/icons/hicolor/scalable/apps/kavrel.svg
if [ -f "$icon" ]; then
  grep -q '<svg' "$icon" && grep -q '</svg>' "$icon" || fail "kavrel.svg is no SVG"
else
  fail "no usr/share/icons/hicolor/scalable/apps/kavrel.svg"
fi

manual=$root/usr/share/man/man1/kavrel.1.gz
if gzip -t "$manual" 2>/dev/null; then
  for text in '^\.TH KAVREL 1' 'Sorvane/temp/' 'ffmpeg'; do
    zcat "$manual" | grep -q -- "$text" || fail "the manual page lacks $text"
  done
else
  fail "no readable usr/share/man/man1/kavrel.1.gz"
fi

copyright=$root/usr/share/doc/kavrel/copyright
if [ -s "$copyright" ]; then
  grep -qxF 'License: Expat' "$copyright" || fail "the copyright file does not give the MIT licence"
  grep -q 'Permission is hereby granted' "$copyright" || fail "the copyright file lacks the licence text"
  ! grep -qi 'all rights reserved' "$copyright" || fail "the copyright file still reserves all rights"
else
  fail "no usr/share/doc/kavrel/copyright"
fi

# --- lintian ------------------------------------------------------------------
# It exits non-zero both for error tags and when it cannot run at all.
lintian_status=0
# lintian keeps a cache of its own in the temporary folder and leaves it there:
# here it goes with the work folder.
TMPDIR="$work" lintian --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" ||
  lintian_status=$?
echo "lintian on $(basename "$deb"):"
sed 's/^/  /' "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors"
elif grep -qE ': (hardening-[a-z-]+|binary-has-unneeded-section)' "$work/lintian.txt"; then
  fail "lintian finds the program built without hardening or with a needless section"
elif ((lintian_status != 0)); then
  cat "$work/lintian.err" >&2
  fail "lintian failed (status $lintian_status)"
fi

# --- start --------------------------------------------------------------------
# It has come up once Qt has loaded the offscreen platform plugin and it is
# still running a second later, the window built and the event loop running.
if [ -x "$program" ]; then
  run=$work/run
  mkdir -p "$run"
  (cd "$run" && exec env -i PATH="$PATH" HOME="$run" QT_QPA_PLATFORM=offscreen "$program" \
    >"$work/out" 2>"$work/err") &
  pid=$!
  loaded=0
  for _ in $(seq 200); do
    if grep -q libqoffscreen "/proc/$pid/maps" 2>/dev/null; then
      loaded=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 1
  if ((loaded == 0)); then
    fail "the unpacked kavrel did not load Qt's offscreen platform"
  elif ! kill -0 "$pid" 2>/dev/null; then
    fail "the unpacked kavrel ended within a second of starting"
  else
    kill -TERM "$pid"
  fi
  status=0
  wait "$pid" || status=$?
  pid=""
  if ((status != 143)); then
    fail "the unpacked kavrel ended with status $status, not by our SIGTERM; its standard error:"
    cat "$work/err" >&2
  fi
fi

if ((failures)); then
  echo "check_deb: $failures check(s) failed" >&2
  exit 1
fi
echo "check_deb: $(basename "$deb") is sound"

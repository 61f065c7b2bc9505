#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test, then builds and runs them all again under the address and
# undefined-behaviour sanitizers (asan preset). No display is needed: window
# tests use Qt's offscreen platform, or an X server of their own (Xvfb).
# The sanitizer suite runs even when the first one failed, so that one run
# shows every fault; the status is then 1 and the last lines name each
# suite's result.
set -euo pipefail
cd "$(dirname "$0")/.."
# On top of what building and running need: GoogleTest; openssl for the TLS
# tests; dpkg-dev, lintian and desktop-file-utils for the package test; xvfb
# for the window on a real X server; weston, a Wayland compositor that runs
# without a screen, for the test of the window on Wayland; python3 for the
# test of the benchmark report.
bash scripts/setup.sh libgtest-dev openssl dpkg-dev lintian desktop-file-utils xvfb weston python3

# One suite: configure, build, test, each step only if the one before passed.
# (Joined by && because set -e does not act inside an if's condition.)
suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

results=()
failed=0
for preset in ci asan; do
  if suite "$preset"; then
    results+=("test: the $preset suite passed")
  else
    results+=("test: the $preset suite FAILED (status $?)")
    failed=1
  fi
done
printf '%s\n' "${results[@]}"
exit "$failed"

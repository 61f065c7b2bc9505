#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs
# every test, then builds and runs them all again under the address and
# undefined-behaviour sanitizers (asan preset). No display is needed: window
# tests use Qt's offscreen platform, or an X server of their own (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
# On top of what building and running need: GoogleTest; zlib for the stand-in
# site's compressed answers; openssl for the TLS tests; dpkg-dev, lintian and
# desktop-file-utils for the package test; xvfb for the window on a real X
# server; weston, a Wayland compositor that runs without a screen, for the
# test of the window on Wayland; python3 for the test of the benchmark report.
bash scripts/setup.sh libgtest-dev zlib1g-dev openssl dpkg-dev lintian desktop-file-utils xvfb weston python3
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

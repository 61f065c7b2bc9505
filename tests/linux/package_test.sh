#!/usr/bin/env bash
# Makes the Debian package from a build tree with CPack, into a folder of its
# own, and checks it with check_deb.sh.
#   tests/linux/package_test.sh CPACK BUILD_DIR
set -Eeuo pipefail
# A step that fails says which.
trap 'echo "package_test: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
cpack=$1
build=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-cpack.XXXXXX")
trap 'rm -rf "$out"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
packages=("$out"/kavrel_*_amd64.deb)
bash "$(dirname "$0")/check_deb.sh" "${packages[0]}"

#!/usr/bin/env bash
# Runs scripts/setup.sh as a user who is neither root nor has sudo, with a
# package that is not installed: it must install nothing, print the exact
# apt-get line to run as root, and stop with status 1.
#   tests/linux/setup_test.sh SETUP_SCRIPT
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/kavrel-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
missing=kavrel-no-such-package
# The user the script runs as may not enter the clone (root's home is mode
# 700): it runs from a copy here, which anyone may read.
setup="$work/setup.sh"
cp "$1" "$setup"
chmod 644 "$setup"

# Only the tools the script needs: no sudo, no apt-get.
mkdir "$work/bin"
for tool in bash dpkg-query grep id; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=("$(command -v setpriv)" --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd "$work" && exec env -i PATH="$work/bin" HOME="$work" "${as_user[@]}" \
  "$work/bin/bash" "$setup" "$missing" >"$work/out" 2>"$work/err")
status=$?

failed=0
if ((status != 1)); then
  echo "exit status $status, wanted 1" >&2
  failed=1
fi
# The last line is the command, the missing package at its end (with any of
# the base packages that this machine lacks before it).
command_line=$(tail -n 1 "$work/err")
if ! [[ "$command_line" =~ ^\ \ apt-get\ install\ --no-install-recommends\ ([a-z0-9.+-]+\ )*$missing$ ]]; then
  echo "the last line is not the apt-get line wanted: $command_line" >&2
  failed=1
fi
if ! grep -q "neither root nor sudo" "$work/err"; then
  echo "it does not say why it cannot install" >&2
  failed=1
fi
if [ -s "$work/out" ]; then
  echo "it printed to standard output (as if installing):" >&2
  cat "$work/out" >&2
  failed=1
fi
((failed)) && cat "$work/err" >&2
exit "$failed"

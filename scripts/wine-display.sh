#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual display of its own, started
# here and stopped when the program ends, in the Wine prefix $WINEPREFIX
# (made on first use; settings in wine-lib.sh). Exits with the program's
# exit status.
#
#   WINEPREFIX=/path/to/prefix scripts/wine-display.sh program.exe [arguments...]
set -Eeuo pipefail
# A step that fails says which, so that a test run under this script never
# ends with nothing to show for it.
trap 'echo "wine-display: \"$BASH_COMMAND\" failed with status $?" >&2' ERR

if (($# < 1)); then
  echo "usage: WINEPREFIX=prefix $0 program.exe [arguments...]" >&2
  exit 2
fi
# shellcheck source=scripts/wine-lib.sh
source "$(dirname "$0")/wine-lib.sh"
wine_setup
trap wine_finish EXIT
wine_start_display
wine_prepare_prefix

status=0
wine "$@" || status=$?
if ((status != 0)); then
  echo "wine-display: $(basename "$1") ended with status $status" >&2
fi
exit "$status"

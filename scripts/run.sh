#!/usr/bin/env bash
# Installs what is missing, builds Kavrel and starts it. Videos are saved
# under ./Sorvane in the folder this command is run from.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/setup.sh"
(cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release --target kavrel)
exec "$repo/build/release/app/qt/kavrel" "$@"

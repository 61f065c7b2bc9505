#!/usr/bin/env bash
# Installs what is missing, builds Kavrel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kavrel
exec build/release/app/kavrel "$@"

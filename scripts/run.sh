#!/usr/bin/env bash
# Builds, installs the bundle into ~/Applications and starts the product.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
app="$HOME/Applications/Tavolune.app"
mkdir -p "$HOME/Applications"
bash scripts/install_bundle.sh build/release "$app"

# Only the desktop program starts: its launch check opens the supervisor from the bundle (or finds
# it running), and the supervisor sets up and starts the engine. Quitting the window leaves the
# supervisor and its engine running; its menu quits them.
exec "$app/Contents/MacOS/tavolune"

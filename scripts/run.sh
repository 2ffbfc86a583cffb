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

helper="$app/Contents/Library/LoginItems/Tavolune Engine.app/Contents/MacOS/morvant"
# The supervisor sets up and starts the engine itself; SIGTERM stops it together with its engine.
"$helper" --login-item dry &
helper_pid=$!
trap 'kill $helper_pid 2>/dev/null || true' EXIT
"$app/Contents/MacOS/tavolune"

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
engine="$app/Contents/Resources/engine-package/backend/bin/tavolune-engine-standin"
"$helper" &
helper_pid=$!
# Until the supervisor launches the engine itself, start the stand-in engine beside it.
if ! (exec 3<>/dev/tcp/127.0.0.1/6789) 2>/dev/null; then
    "$engine" --port 6789 --image-port 6790 &
    engine_pid=$!
fi
trap 'kill $helper_pid ${engine_pid:-} 2>/dev/null || true' EXIT
"$app/Contents/MacOS/tavolune"

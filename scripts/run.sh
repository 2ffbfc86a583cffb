#!/usr/bin/env bash
# Builds, installs the bundle into ~/Applications and starts the product, with the pack service
# stand-in on loopback as its pack service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null

# The pack index is signed by the stand-in with a key pair made on first use and kept outside the
# source tree (private half readable by this user only); the product pins the public half.
standins="${XDG_DATA_HOME:-$HOME/.local/share}/tavolune-standins"
key="$standins/pack-index.pem"
port_file="$standins/pack-service.port"
cmake --build --preset release -j "$(nproc)" --target tavolune-pack-standin
standin=build/release/tools/service-standins/pack-service/tavolune-pack-standin
public_key="$("$standin" --key "$key" --print-public-key)"

# The service address is compiled in, so the stand-in keeps the port it had last time when it can.
start_standin() {
    standin_out="$(mktemp)"
    "$standin" --key "$key" --port "$1" >"$standin_out" &
    standin_pid=$!
    for _ in $(seq 100); do
        [[ -s "$standin_out" ]] && return 0
        kill -0 "$standin_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
port="$(cat "$port_file" 2>/dev/null || echo 0)"
if ! start_standin "$port"; then
    kill "$standin_pid" 2>/dev/null || true
    start_standin 0 || { echo "the pack service stand-in did not start" >&2; exit 1; }
fi
trap 'kill "$standin_pid" 2>/dev/null || true; rm -f "$standin_out"' EXIT
service_base="$(head -n 1 "$standin_out")"
echo "${service_base##*:}" >"$port_file"
echo "pack service stand-in at $service_base"

cmake --preset release -DCOLLECTIONS_INDEX_PUBLIC_KEY="$public_key" -DTAVOLUNE_SERVICE_API_BASE="$service_base" >/dev/null
cmake --build --preset release -j "$(nproc)"
app="$HOME/Applications/Tavolune.app"
mkdir -p "$HOME/Applications"
bash scripts/install_bundle.sh build/release "$app"

# Only the desktop program starts: its launch check opens the supervisor from the bundle (or finds
# it running), and the supervisor sets up and starts the engine. Quitting the window leaves the
# supervisor and its engine running; its menu quits them. The pack stand-in stops with the window.
"$app/Contents/MacOS/tavolune"

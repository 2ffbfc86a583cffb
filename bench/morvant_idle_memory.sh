#!/usr/bin/env bash
# Runs the supervisor with the stand-in package in a temporary home, waits until its engine runs,
# idles a minute in "running" and prints the supervisor's VmRSS and VmHWM.
# Usage: bench/morvant_idle_memory.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -R tools/engine-package "$work/package"
mkdir -p "$work/package/backend/bin"
ln -s "$PWD/$build/tools/engine-standin/tavolune-engine-standin" "$work/package/backend/bin/"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
control=$(free_port); port=$(free_port); image=$(free_port); audio=$(free_port)
QT_QPA_PLATFORM=offscreen "$build/app/desktop/morvant/morvant" --home "$work/home" --data-root "$work/data" \
    --package "$work/package" --login-item dry --control-port "$control" --port "$port" \
    --image-port "$image" --audio-engine-port "$audio" 2>/dev/null &
pid=$!
for _ in $(seq 1 600); do
    grep -q "phase running (running)" "$work/data/Logs/morvant.log" 2>/dev/null && break
    sleep 0.1
done
grep -q "phase running (running)" "$work/data/Logs/morvant.log" || { echo "the engine never ran" >&2; exit 1; }
sleep 60
grep -q "phase running (running)" "$work/data/Logs/morvant.log"
grep -E '^(VmRSS|VmHWM)' "/proc/$pid/status"

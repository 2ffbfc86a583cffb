#!/usr/bin/env bash
# Builds, installs the bundle into ~/Applications and starts the product, with stand-ins of the
# maker's services on loopback: the pack service, which takes the log uploads too, at the services
# address, and the account service at its own address. The engine stand-in signs in against the
# account stand-in, which prints every sign-in code it mails here and plays Google's sign-in page.
# Both keep what they hold (accounts, the engine's session, settings, packs, mixes, its setlists and
# recordings) in folders under $XDG_DATA_HOME/tavolune-standins between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null

# The pack index is signed by the stand-in with a key pair made on first use and kept outside the
# source tree (private half readable by this user only); the product pins the public half.
standins="${XDG_DATA_HOME:-$HOME/.local/share}/tavolune-standins"
mkdir -p "$standins"
key="$standins/pack-index.pem"
cmake --build --preset release -j "$(nproc)" --target tavolune-pack-standin tavolune-account-standin
pack_standin=build/release/tools/service-standins/pack-service/tavolune-pack-standin
account_standin=build/release/tools/service-standins/account-service/tavolune-account-standin
public_key="$("$pack_standin" --key "$key" --print-public-key)"

standin_pids=()
stop_standins() {
    for pid in "${standin_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap stop_standins EXIT

# start_standin PORT_FILE COMMAND...: starts a stand-in that prints its address first, on the port
# it had last time when it can (the addresses are compiled in), else on a free one. Sets `base`;
# what the stand-in prints later goes on to this terminal.
start_standin() {
    local port_file=$1
    shift
    local port fd pid
    for port in "$(cat "$port_file" 2>/dev/null || echo 0)" 0; do
        exec {fd}< <(exec "$@" --port "$port")
        pid=$!
        if read -r -t 30 -u "$fd" base && [[ $base == http://* ]]; then
            standin_pids+=("$pid")
            echo "${base##*:}" >"$port_file"
            cat <&"$fd" &
            standin_pids+=("$!")
            exec {fd}<&-
            return 0
        fi
        kill "$pid" 2>/dev/null || true
        exec {fd}<&-
    done
    echo "$1 did not start" >&2
    return 1
}
start_standin "$standins/pack-service.port" "$pack_standin" --key "$key"
service_base=$base
start_standin "$standins/account-service.port" "$account_standin" --data-dir "$standins/account-service"
account_base=$base
echo "pack and log service stand-in at $service_base"
echo "account service stand-in at $account_base (sign in with any email; its code appears here;"
echo "  \"Continue with Google\" opens its sign-in page in your browser, which takes any email too)"

cmake --preset release -DCOLLECTIONS_INDEX_PUBLIC_KEY="$public_key" -DTAVOLUNE_SERVICE_API_BASE="$service_base" \
    -DTAVOLUNE_ACCOUNT_API_BASE="$account_base" -DTAVOLUNE_GOOGLE_AUTH_ENDPOINT="$account_base/o/oauth2/v2/auth" >/dev/null
cmake --build --preset release -j "$(nproc)"
app="$HOME/Applications/Tavolune.app"
mkdir -p "$HOME/Applications"
bash scripts/install_bundle.sh build/release "$app" "$account_base" "$standins/engine"

# Only the desktop program starts: its launch check opens the supervisor from the bundle (or finds
# it running), and the supervisor sets up and starts the engine. Quitting the window leaves the
# supervisor and its engine running; its menu quits them. The service stand-ins stop with the window.
"$app/Contents/MacOS/tavolune"

#!/usr/bin/env bash
# Installs what the build, the tests and the run need on Debian 12; only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config lld
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev libqt6opengl6-dev
    qcoro-qt6-dev qtkeychain-qt6-dev
    libboost-json1.81-dev
    libssl-dev libqrencode-dev libavahi-client-dev zlib1g-dev
    libzbar-dev
    # the diagnostic bundle tests check their zips with a standard reader
    unzip
    libgtest-dev libgmock-dev libbenchmark-dev
    # the engine link benchmark's reference parser (linked by that benchmark only)
    libsimdjson-dev
    clang python3
    # libFuzzer and the sanitizer runtimes the fuzz preset links (only recommended by clang)
    libclang-rt-dev
    xvfb xauth
    # the token vault loads libsecret at run time; its test starts a keyring on a private bus
    libsecret-1-0 gnome-keyring dbus-daemon libglib2.0-dev
    # the local network browser's test runs an mDNS daemon on a private bus in a network namespace
    avahi-daemon avahi-utils iproute2
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

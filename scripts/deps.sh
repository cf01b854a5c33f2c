#!/usr/bin/env bash
# Installs the Debian packages the launcher and its tests need (run as root; skips what is there).
set -euo pipefail

packages=(
    cmake ninja-build g++ mold pkg-config git ca-certificates
    libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
    libarchive-dev libbrotli-dev libsecret-1-dev libwebkit2gtk-4.1-dev
)
if [[ "${1:-}" == "--test" ]]; then
    packages+=(libgtest-dev libgmock-dev default-jdk-headless xvfb xauth x11-utils imagemagick xdotool curl chromium)
    # The credential-store tests: a private session bus (dbus-run-session) with gnome-keyring on it.
    packages+=(dbus-daemon gnome-keyring)
fi
# npm installs the pinned Node.js of tools/node and the pages' packages; the system's Node.js only
# runs that npm.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

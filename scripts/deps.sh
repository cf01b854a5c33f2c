#!/usr/bin/env bash
# Installs the Debian packages the launcher and its tests need (run as root; skips what is there).
#
#   scripts/deps.sh                 what building and running the launcher needs
#   scripts/deps.sh --test-build    that, and what configuring and building the tests needs
#   scripts/deps.sh --test          that, and what running the tests needs
#   scripts/deps.sh --npm           only npm (so the npm packages can download while the rest installs)
set -euo pipefail

packages=(
    cmake ninja-build g++ mold pkg-config git ca-certificates
    libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
    libarchive-dev libbrotli-dev libsecret-1-dev libwebkit2gtk-4.1-dev
    # The pages' emoji (the chat's picker, the store's and the rewards' icons) need a colour emoji
    # face; without one they draw as boxes.
    fonts-noto-color-emoji
)
case "${1:-}" in
--npm)
    packages=(ca-certificates)
    ;;
--test-build | --test)
    packages+=(libgtest-dev libgmock-dev)
    ;;&
--test)
    packages+=(default-jdk-headless xvfb xauth x11-utils imagemagick xdotool curl chromium)
    # The credential-store tests: a private session bus (dbus-run-session) with gnome-keyring on it.
    packages+=(dbus-daemon gnome-keyring)
    ;;
esac
# npm installs the pinned Node.js of tools/node and the pages' packages; the system's Node.js only
# runs that npm.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    # The package lists of an update made within the hour (an earlier call of this script) serve.
    if [[ -z "$(find /var/cache/apt/pkgcache.bin -mmin -60 2>/dev/null)" ]]; then
        apt-get update -qq
    fi
    # dpkg flushes every file it unpacks to disk one by one, a seventh of the time of a first install
    # of these many packages. The price: a power cut during the install may leave a package to reinstall.
    apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi

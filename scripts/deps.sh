#!/usr/bin/env bash
# Installs the Debian packages the launcher and its tests need (run as root; skips what is there).
#
#   scripts/deps.sh                 what building and running the launcher needs
#   scripts/deps.sh --test-build    that, and what configuring and building the tests needs
#   scripts/deps.sh --test          that, and what running the tests needs
#   scripts/deps.sh --npm           only npm (so the npm packages can download while the rest installs)
#   scripts/deps.sh --lists         only the package lists, when they are older than an hour
#
# With `--fetch DIR` before the set, the set's missing packages are only downloaded into DIR: that
# takes no lock, so it can run while another call installs. VTX_DEB_DIR=DIR makes an install take
# what is already there.
set -euo pipefail

fetch_dir=""
if [[ "${1:-}" == --fetch ]]; then
    fetch_dir="$2"
    shift 2
fi

# The package lists of an update made within the hour (an earlier call of this script) serve.
update_lists() {
    if [[ -z "$(find /var/cache/apt/pkgcache.bin -mmin -60 2>/dev/null)" ]]; then
        apt-get update -qq
    fi
}
if [[ "${1:-}" == --lists ]]; then
    update_lists
    exit 0
fi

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
if [[ -z "$fetch_dir" ]]; then
    command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
export DEBIAN_FRONTEND=noninteractive
if [[ -n "$fetch_dir" ]]; then
    # The versions an install would take now, with what they need, each downloaded by name (a
    # download-only install would wait for the lock of the install running beside it).
    mkdir -p "$fetch_dir/partial"
    # apt downloads as its own user where that user may write.
    chown _apt "$fetch_dir" "$fetch_dir/partial" 2>/dev/null || true
    mapfile -t wanted < <(apt-get install -s --no-install-recommends "${missing[@]}" |
        awk '/^Inst /{ if (match($0, /\([^ ]+/)) print $2 "=" substr($0, RSTART + 1, RLENGTH - 1) }')
    ((${#wanted[@]})) || exit 0
    cd "$fetch_dir"
    apt-get download -qq "${wanted[@]}"
    exit 0
fi
update_lists
archives=()
if [[ -n "${VTX_DEB_DIR:-}" ]]; then
    mkdir -p "$VTX_DEB_DIR/partial"
    archives=(-o "Dir::Cache::archives=$VTX_DEB_DIR/")
fi
# dpkg flushes every file it unpacks to disk one by one, a seventh of the time of a first install
# of these many packages. The price: a power cut during the install may leave a package to reinstall.
apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-unsafe-io "${archives[@]}" "${missing[@]}"

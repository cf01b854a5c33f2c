#!/usr/bin/env bash
# Configures and builds the launcher (and its tests unless VTX_BUILD_TESTS=OFF) into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VTX_BUILD_DIR:-$root/build}"
source "$root/scripts/node-env.sh" "$root"
"$root/scripts/npm-install.sh" "$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_BUILD_TESTS="${VTX_BUILD_TESTS:-ON}" \
    -DVTX_NODE="$VTX_NODE_BIN"
ninja -C "$build"

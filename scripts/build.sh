#!/usr/bin/env bash
# Configures and builds the launcher (and its tests unless VTX_BUILD_TESTS=OFF) into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VTX_BUILD_DIR:-$root/build}"
"$root/scripts/npm-install.sh" "$root"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_BUILD_TESTS="${VTX_BUILD_TESTS:-ON}"
ninja -C "$build"

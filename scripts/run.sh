#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
VTX_BUILD_TESTS=OFF VTX_BUILD_DIR="$root/build-release" "$root/scripts/build.sh"
exec "$root/build-release/vantorix" "$@"

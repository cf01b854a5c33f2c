#!/usr/bin/env bash
# Installs what is missing, builds the launcher and starts it. The set-up's and the build's output
# go to standard error: standard output holds only what the program itself says (the browser host's
# one line of address and token, for example).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
{
    "$root/scripts/deps.sh"
    VTX_BUILD_TESTS=OFF VTX_BUILD_DIR="$root/build-release" "$root/scripts/build.sh"
} >&2
exec "$root/build-release/vantorix" "$@"

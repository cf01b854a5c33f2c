#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --test
"$root/scripts/build.sh"
source "$root/scripts/node-env.sh" "$root"
build="${VTX_BUILD_DIR:-$root/build}"

# Tests get a home of their own so nothing touches the user's data folder.
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
# The window tests need a display: a virtual one for the whole run.
xvfb-run -a ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
"$root/tests/e2e/gtk_smoke.sh" "$build/vantorix"
# The pages in headless Chromium, against the launcher's browser host.
"$root/scripts/npm-install.sh" "$root/tests/e2e"
VTX_PROGRAM="$build/vantorix" "$VTX_NODE_BIN" --test "$root"/tests/e2e/*.test.mjs

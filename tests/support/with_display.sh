#!/usr/bin/env bash
# Runs a command on an X display of its own (a private Xvfb), so that the windows of test
# processes running side by side never cover one another on a shared screen: a test that reads
# back what its window shows sees only its own. The display ends with the command.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../../scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vtx-display-XXXXXX") || exit 1
trap 'stop_virtual_display; rm -rf "$scratch"' EXIT
start_virtual_display "$scratch" || exit 1
"$@"

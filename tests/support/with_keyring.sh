#!/bin/sh
# Runs a command inside a private D-Bus session with gnome-keyring's Secret Service, unlocked, in
# throw-away HOME and XDG_RUNTIME_DIR folders. The keyring daemon ends with the session's bus.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vtx-keyring-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" VTX_TEST_KEYRING=1
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c \
    'printf pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
    with_keyring "$@"

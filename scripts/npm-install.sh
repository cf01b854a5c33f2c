#!/usr/bin/env bash
# Installs the npm packages of a folder from its committed package-lock.json, unless the installed
# tree already matches that lock file.
#
#   scripts/npm-install.sh FOLDER
set -euo pipefail
dir="$1"
marker="$dir/node_modules/.vtx-installed-lock"
if [[ -f "$marker" ]] && cmp -s "$marker" "$dir/package-lock.json"; then
    exit 0
fi
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$marker"

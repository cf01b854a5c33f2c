#!/usr/bin/env bash
# Smoke run of the desktop window: the launcher starts in a virtual display with a home of its own,
# the data folders appear, a screenshot of the screen goes to tests/artifacts/, and a SIGTERM (taken
# as a click on the main window's close button) ends it with exit code 0. The launcher talks to the
# fake central service, whose update check is held back, so the window stays on the start-up gate
# while its picture is taken; once the check answers, the window shows the sign-in screen.
#
#   tests/e2e/gtk_smoke.sh [PROGRAM [FAKE_CENTRAL]]
#       PROGRAM defaults to build/vantorix, FAKE_CENTRAL to tests/vtx_fake_central beside it
#
# Needs Xvfb (xvfb); xwininfo (x11-utils) to see the window appear; ImageMagick's import
# (imagemagick) for a PNG, without which the screen is kept as the display's own XWD image.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
program="${1:-$root/build/vantorix}"
fake="${2:-$(dirname "$program")/tests/vtx_fake_central}"
artifacts="$root/tests/artifacts"
[[ -x "$program" ]] || { echo "gtk_smoke: no program at $program" >&2; exit 2; }
[[ -x "$fake" ]] || { echo "gtk_smoke: no fake central service at $fake" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "gtk_smoke: Xvfb is missing (package xvfb)" >&2; exit 2; }
mkdir -p "$artifacts"
# shellcheck source=../../scripts/virtual-display.sh
source "$root/scripts/virtual-display.sh"

work="$(mktemp -d)"
app_pid=""
fake_pid=""
cleanup() {
    [[ -n "$app_pid" ]] && kill -KILL "$app_pid" 2>/dev/null || true
    [[ -n "$fake_pid" ]] && kill -KILL "$fake_pid" 2>/dev/null || true
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "gtk_smoke: $*" >&2
    for f in "$work/program.out" "$work/home/.Vantorix/logs/vantorix.log"; do
        [[ -f "$f" ]] && { echo "---- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
}

mkdir -p "$work/home"
start_virtual_display "$work" || fail "no virtual display"

# The fake central service, its update check answering (no update) only after 20 s, long enough for
# the picture of the gate; then the window turns to the sign-in screen. It ends when the write
# end of its input (held by descriptor 4) closes, or on the kill of the clean-up.
mkfifo "$work/fake.in"
"$fake" --scenario '{"update_delay_ms": 20000}' <"$work/fake.in" >"$work/fake.out" 2>&1 &
fake_pid=$!
exec 4>"$work/fake.in"
central=""
for _ in $(seq 1 100); do
    central="$(sed -n 's/^{"url": *"\([^"]*\)".*$/\1/p' "$work/fake.out")"
    [[ -n "$central" ]] && break
    kill -0 "$fake_pid" 2>/dev/null || fail "the fake central service did not start: $(cat "$work/fake.out")"
    sleep 0.1
done
[[ -n "$central" ]] || fail "the fake central service gave no address"

HOME="$work/home" XDG_RUNTIME_DIR="$work" VTX_CENTRAL_URL="$central" "$program" >"$work/program.out" 2>&1 &
app_pid=$!

log="$work/home/.Vantorix/logs/vantorix.log"
for _ in $(seq 1 120); do
    grep -q "Diretórios de dados OK" "$log" 2>/dev/null && break
    kill -0 "$app_pid" 2>/dev/null || fail "the launcher ended before its data folders were made"
    sleep 0.5
done
grep -q "Diretórios de dados OK" "$log" 2>/dev/null || fail "no \"Diretórios de dados OK\" in the log"

# The window's picture until `point` shows `colour`, or until the tries run out (the first start on a
# fresh machine fills font and shader caches, so painting can take a while). Answers whether the
# colour came.
#   shoot_until WINDOW FILE POINT COLOUR
shoot_until() {
    local colour=""
    for _ in $(seq 1 120); do
        import -window "$1" "$2"
        colour="$(convert "$2" -format "%[pixel:p{$3}]" info:)"
        [[ "$colour" == "$4" ]] && return 0
        sleep 0.5
    done
    echo "gtk_smoke: $2 at $3 is $colour, not $4" >&2
    return 1
}

window_geometry() {
    xwininfo -root -tree | awk '/"Vantorix"/ {print $(NF-1); exit}'
}

# The window is on the screen.
if command -v xwininfo >/dev/null; then
    for _ in $(seq 1 60); do
        xwininfo -root -tree 2>/dev/null | grep -q '"Vantorix"' && break
        sleep 0.5
    done
    xwininfo -root -tree | grep -q '"Vantorix"' || fail "no window titled Vantorix on the screen"
fi
if command -v import >/dev/null; then
    window_id="$(xwininfo -root -tree | awk '/"Vantorix"/ {print $1; exit}')"
    [[ -n "$window_id" ]] || fail "the Vantorix window has no id"
    # The start-up gate: its card surface fills the window edge to edge once the page has painted.
    shoot_until "$window_id" "$artifacts/gtk-gate.png" 4,4 "srgb(24,29,38)" ||
        fail "the gate's card surface did not paint"
    import -window root "$artifacts/gtk_smoke.png"
    echo "gtk_smoke: screenshot $artifacts/gtk_smoke.png"
    echo "gtk_smoke: window screenshot $artifacts/gtk-gate.png"
    # The gate makes the window compact: 380 x 360 while the check runs.
    geometry="$(window_geometry)"
    [[ "$geometry" == 380x360+* ]] || fail "the gate's window is $geometry, not 380x360"
    colour="$(convert "$artifacts/gtk-gate.png" -format "%[pixel:p{190,350}]" info:)"
    [[ "$colour" == "srgb(24,29,38)" ]] ||
        fail "the window at 190,350 is $colour, not the gate's card surface srgb(24,29,38)"

    # No update: the gate closes and the window takes the signed-out size.
    for _ in $(seq 1 120); do
        geometry="$(window_geometry)"
        [[ "$geometry" == 460x720+* ]] && break
        sleep 0.5
    done
    [[ "$geometry" == 460x720+* ]] || fail "after the check the window is $geometry, not 460x720"
    shoot_until "$window_id" "$artifacts/gtk-signed-out.png" 4,700 "srgb(10,13,18)" ||
        fail "the sign-in screen did not paint the app background at 4,700"
    echo "gtk_smoke: window screenshot $artifacts/gtk-signed-out.png"
else
    cp "$work/fb/Xvfb_screen0" "$artifacts/gtk_smoke.xwd"
    echo "gtk_smoke: screenshot $artifacts/gtk_smoke.xwd (install imagemagick for a PNG)"
fi

kill -TERM "$app_pid"
code=""
for _ in $(seq 1 60); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        set +e
        wait "$app_pid"
        code=$?
        set -e
        break
    fi
    sleep 0.5
done
[[ -n "$code" ]] || fail "the launcher did not end after SIGTERM"
app_pid=""
[[ "$code" == 0 ]] || fail "the launcher ended with code $code"
grep -q "WindowEvent::CloseRequested (main)" "$log" || fail "the close did not go through the main window"
exec 4>&-
echo "gtk_smoke: passed"

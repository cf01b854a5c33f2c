#!/usr/bin/env bash
# One run of the idle-memory comparison: the launcher on its sign-in screen, and a bare web view
# showing about:blank with the same web-view settings, each alone in a virtual display. Each is
# measured 20 s after its start as the proportional set size (PSS, from /proc/PID/smaps_rollup)
# summed over its process tree (the program and the WebKit processes it starts). They run one after
# the other, not together: pages of shared libraries count in PSS split among every process mapping
# them, so running them at once would lower both figures by the libraries they share.
#
#   bench/idle_memory/idle_memory.sh PROGRAM BLANK_WINDOW FAKE_CENTRAL
#
# Prints: idle_memory: vantorix X MB, about:blank Y MB, ratio R
# Needs Xvfb (xvfb) and xwininfo (x11-utils).
set -euo pipefail

program="$1"
blank="$2"
fake="$3"
settle_s=20
for tool in Xvfb xwininfo; do
    command -v "$tool" >/dev/null || { echo "idle_memory: $tool is missing" >&2; exit 2; }
done
for file in "$program" "$blank" "$fake"; do
    [[ -x "$file" ]] || { echo "idle_memory: no program at $file" >&2; exit 2; }
done

# shellcheck source=../../scripts/virtual-display.sh
source "$(dirname "$0")/../../scripts/virtual-display.sh"

work="$(mktemp -d)"
fake_pid=""
run_pid=""
cleanup() {
    [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null || true
    [[ -n "$fake_pid" ]] && kill -KILL "$fake_pid" 2>/dev/null || true
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "idle_memory: $*" >&2
    for f in "$work"/*.out "$work"/home-*/.Vantorix/logs/vantorix.log; do
        [[ -f "$f" ]] && { echo "---- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}

# The PSS in kB of PID and every process below it.
pss_tree_kb() {
    local -A children=()
    local stat pid rest fields
    for stat in /proc/[0-9]*/stat; do
        pid="${stat#/proc/}"
        pid="${pid%/stat}"
        rest="$(cat "$stat" 2>/dev/null)" || continue
        # The name, in parentheses, may hold spaces: the fields that follow start after its last ")".
        read -ra fields <<<"${rest##*) }"
        children[${fields[1]}]+=" $pid"
    done
    local -a queue=("$1")
    local total=0 i=0 kb
    while ((i < ${#queue[@]})); do
        pid="${queue[i]}"
        i=$((i + 1))
        kb="$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)"
        total=$((total + ${kb:-0}))
        # shellcheck disable=SC2206
        queue+=(${children[$pid]:-})
    done
    echo "$total"
}

# Waits until `test` succeeds, for at most SECONDS, while PID lives.
#   wait_for SECONDS PID TEST...
wait_for() {
    local deadline=$((SECONDS + $1)) pid="$2"
    shift 2
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || return 1
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

window_is() {
    xwininfo -root -tree 2>/dev/null | grep -F "\"$1\"" | grep -q " $2+"
}

# Ends the program of the run with SIGTERM (SIGKILL when it does not go within 20 s).
end_run() {
    kill -TERM "$run_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
}

start_virtual_display "$work" || fail "no virtual display"

# The baseline.
mkdir -p "$work/home-blank"
started=$SECONDS
HOME="$work/home-blank" XDG_RUNTIME_DIR="$work" "$blank" >"$work/blank.out" 2>&1 &
run_pid=$!
wait_for 60 "$run_pid" window_is "about:blank" 460x720 || fail "the about:blank window did not appear"
while ((SECONDS - started < settle_s)); do sleep 0.2; done
kill -0 "$run_pid" 2>/dev/null || fail "the about:blank window ended early"
blank_kb="$(pss_tree_kb "$run_pid")"
end_run

# The launcher, against the fake central service (no update: straight to the sign-in screen). The
# fake ends when the write end of its input (descriptor 4) closes, or on the kill of the clean-up.
mkfifo "$work/fake.in"
"$fake" <"$work/fake.in" >"$work/fake.out" 2>&1 &
fake_pid=$!
exec 4>"$work/fake.in"
central_url() {
    central="$(sed -n 's/^{"url": *"\([^"]*\)".*$/\1/p' "$work/fake.out")"
    [[ -n "$central" ]]
}
wait_for 20 "$fake_pid" central_url || fail "the fake central service gave no address"

mkdir -p "$work/home-launcher"
started=$SECONDS
HOME="$work/home-launcher" XDG_RUNTIME_DIR="$work" VTX_CENTRAL_URL="$central" "$program" \
    >"$work/launcher.out" 2>&1 &
run_pid=$!
# The signed-out window is 460 x 720; the start-up gate before it is smaller.
wait_for 90 "$run_pid" window_is "Vantorix" 460x720 || fail "the launcher did not reach the sign-in screen"
while ((SECONDS - started < settle_s)); do sleep 0.2; done
window_is "Vantorix" 460x720 || fail "the launcher left the sign-in screen"
launcher_kb="$(pss_tree_kb "$run_pid")"
end_run
exec 4>&-

((blank_kb > 0)) || fail "no memory figure for the about:blank window"
awk -v a="$launcher_kb" -v b="$blank_kb" \
    'BEGIN { printf "idle_memory: vantorix %.0f MB, about:blank %.0f MB, ratio %.2f\n", a / 1024, b / 1024, a / b }'

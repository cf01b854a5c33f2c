#!/usr/bin/env bash
# One run of the idle-memory comparisons: the launcher on its sign-in screen, and a bare web view
# showing about:blank with the same web-view settings, each alone in a virtual display; then the
# launcher signed in, resting on its home page, against the same about:blank window at the
# signed-in size (1280 x 800). Each is measured 20 s after its start as the proportional set size
# (PSS, from /proc/PID/smaps_rollup) summed over its process tree (the program and the WebKit
# processes it starts). They run one after the other, not together: pages of shared libraries count
# in PSS split among every process mapping them, so running them at once would lower both figures
# by the libraries they share.
#
#   bench/idle_memory/idle_memory.sh PROGRAM BLANK_WINDOW FAKE_CENTRAL
#
# Prints: idle_memory: vantorix X MB, about:blank Y MB, ratio R
#         idle_memory_home: vantorix X MB, about:blank Y MB, ratio R
# Needs Xvfb (xvfb), xwininfo (x11-utils) and curl.
set -euo pipefail

program="$1"
blank="$2"
fake="$3"
settle_s=20
for file in "$program" "$blank" "$fake"; do
    [[ -x "$file" ]] || { echo "idle_memory: no program at $file" >&2; exit 2; }
done

# shellcheck source=../support/window_runs.sh
source "$(dirname "$0")/../support/window_runs.sh"
# shellcheck source=../../tests/support/stored_session.sh
source "$(dirname "$0")/../../tests/support/stored_session.sh"
begin_bench_run idle_memory

# The PSS in kB of PID and every process below it.
pss_tree_kb() {
    local total=0 pid kb
    for pid in $(tree_pids "$1"); do
        kb="$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)"
        total=$((total + ${kb:-0}))
    done
    echo "$total"
}

# Sets `blank_kb` to the PSS in kB of the about:blank window at SIZE ("460x720"), settled.
measure_blank_window() {
    local started=$SECONDS
    rm -rf "$work/home-blank"
    mkdir -p "$work/home-blank"
    HOME="$work/home-blank" XDG_RUNTIME_DIR="$work" "$blank" "${1%x*}" "${1#*x}" >"$work/blank.out" 2>&1 &
    run_pid=$!
    wait_for 60 "$run_pid" window_is "about:blank" "$1" || fail "the about:blank window did not appear"
    while ((SECONDS - started < settle_s)); do sleep 0.2; done
    kill -0 "$run_pid" 2>/dev/null || fail "the about:blank window ended early"
    blank_kb="$(pss_tree_kb "$run_pid")"
    end_run
}

# The baseline.
measure_blank_window 460x720
signed_out_blank_kb="$blank_kb"

# Sets `launcher_kb` to the PSS in kB of the launcher, started with the settings VAR=VALUE... in
# its environment, once its window of SIZE has been on the screen for the settling time (waiting
# at most SECONDS for it; WHAT names the screen).
measure_launcher() {
    local size="$1" seconds="$2" what="$3" started=$SECONDS
    shift 3
    env "$@" XDG_RUNTIME_DIR="$work" VTX_CENTRAL_URL="$central" "$program" >"$work/launcher-$size.out" 2>&1 &
    run_pid=$!
    wait_for "$seconds" "$run_pid" window_is "Vantorix" "$size" || fail "the launcher did not reach $what"
    while ((SECONDS - started < settle_s)); do sleep 0.2; done
    window_is "Vantorix" "$size" || fail "the launcher left $what"
    launcher_kb="$(pss_tree_kb "$run_pid")"
    end_run
}

# The launcher, against the fake central service (no update: straight to the sign-in screen). The
# signed-out window is 460 x 720; the start-up gate before it is smaller.
start_fake_central "$fake" || fail "the fake central service gave no address"
mkdir -p "$work/home-launcher"
measure_launcher 460x720 90 "the sign-in screen" HOME="$work/home-launcher"
signed_out_kb="$launcher_kb"

# Signed in: the session a sign-in of the fake's default account left, read from the data folder's
# file (no credential store: the session bus is out of reach), so the start-up goes straight to the
# home page.
measure_blank_window 1280x800
home_blank_kb="$blank_kb"
store_fake_session "$central" "$work/home-signed-in" || fail "the sign-in at the fake failed"
measure_launcher 1280x800 120 "the signed-in home page" HOME="$work/home-signed-in" "$(no_credential_store "$work")"
home_kb="$launcher_kb"
exec 4>&-

((signed_out_blank_kb > 0 && home_blank_kb > 0)) || fail "no memory figure for the about:blank window"
awk -v a="$signed_out_kb" -v b="$signed_out_blank_kb" -v c="$home_kb" -v d="$home_blank_kb" 'BEGIN {
    printf "idle_memory: vantorix %.0f MB, about:blank %.0f MB, ratio %.2f\n", a / 1024, b / 1024, a / b
    printf "idle_memory_home: vantorix %.0f MB, about:blank %.0f MB, ratio %.2f\n", c / 1024, d / 1024, c / d
}'

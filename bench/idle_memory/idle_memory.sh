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
for file in "$program" "$blank" "$fake"; do
    [[ -x "$file" ]] || { echo "idle_memory: no program at $file" >&2; exit 2; }
done

# shellcheck source=../support/window_runs.sh
source "$(dirname "$0")/../support/window_runs.sh"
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

# The launcher, against the fake central service (no update: straight to the sign-in screen).
start_fake_central "$fake" || fail "the fake central service gave no address"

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

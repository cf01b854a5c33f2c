#!/usr/bin/env bash
# One run of the idle-CPU comparison: the launcher signed in and resting on its home page, and a
# bare web view showing about:blank with the same web-view settings at the same size, each alone in
# a virtual display. Each is measured as the CPU time (user and system, from /proc/PID/stat) that
# its whole process tree (the program and the WebKit processes it starts) spends over 20 s, taken
# once the window has been on the screen for 10 s. They run one after the other.
#
#   bench/idle_cpu/idle_cpu.sh PROGRAM BLANK_WINDOW FAKE_CENTRAL
#
# Prints: idle_cpu: vantorix X s, about:blank Y s, ratio R
#         idle_cpu_figure: vantorix X s, figure alone Z s, ratio R2
# The second line's baseline is the floor: the same bare web view showing only the home's resting
# figure in its idle emote (figure.html beside this script), which the home must keep moving.
# Needs Xvfb (xvfb), xwininfo (x11-utils) and curl.
set -euo pipefail

program="$1"
blank="$2"
fake="$3"
settle_s=10
measure_s=20
for file in "$program" "$blank" "$fake"; do
    [[ -x "$file" ]] || { echo "idle_cpu: no program at $file" >&2; exit 2; }
done
command -v curl >/dev/null || { echo "idle_cpu: curl is missing" >&2; exit 2; }

# shellcheck source=../support/window_runs.sh
source "$(dirname "$0")/../support/window_runs.sh"
# shellcheck source=../../tests/support/stored_session.sh
source "$(dirname "$0")/../../tests/support/stored_session.sh"
begin_bench_run idle_cpu
ticks_per_s="$(getconf CLK_TCK)"

# The clock ticks PID and every process below it have run, their ended children's included (an
# ended child's time moves into its parent's, so a process ending meanwhile is not lost).
cpu_tree_ticks() {
    local total=0 pid rest fields
    for pid in $(tree_pids "$1"); do
        rest="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
        read -ra fields <<<"${rest##*) }"
        total=$((total + fields[11] + fields[12] + fields[13] + fields[14]))
    done
    echo "$total"
}

# The CPU seconds of the run's process tree over the measuring period, once it has settled.
measure_run() {
    local settled=$((SECONDS + settle_s)) before after
    while ((SECONDS < settled)); do sleep 0.2; done
    before="$(cpu_tree_ticks "$run_pid")"
    sleep "$measure_s"
    kill -0 "$run_pid" 2>/dev/null || fail "$1 ended while it was measured"
    after="$(cpu_tree_ticks "$run_pid")"
    awk -v d="$((after - before))" -v hz="$ticks_per_s" 'BEGIN { printf "%.2f", d / hz }'
}

# The baseline, at the signed-in window's size.
mkdir -p "$work/home-blank"
HOME="$work/home-blank" XDG_RUNTIME_DIR="$work" "$blank" 1280 800 >"$work/blank.out" 2>&1 &
run_pid=$!
wait_for 60 "$run_pid" window_is "about:blank" 1280x800 || fail "the about:blank window did not appear"
blank_s="$(measure_run "the about:blank window")"
end_run

# The floor: the figure alone, at the same size.
mkdir -p "$work/home-figure"
figure_page="file://$(cd "$(dirname "$0")" && pwd)/figure.html"
HOME="$work/home-figure" XDG_RUNTIME_DIR="$work" "$blank" 1280 800 "$figure_page" >"$work/figure.out" 2>&1 &
run_pid=$!
wait_for 60 "$run_pid" window_is "$figure_page" 1280x800 || fail "the figure window did not appear"
figure_s="$(measure_run "the figure window")"
end_run

# The launcher, against the fake central service (no update), with the session a sign-in of the
# fake's default account left: the start-up goes straight to the signed-in home page. The session
# is read from the data folder's file (no credential store: the session bus is out of reach).
start_fake_central "$fake" || fail "the fake central service gave no address"
home="$work/home-launcher"
store_fake_session "$central" "$home" || fail "the sign-in at the fake failed"
env HOME="$home" XDG_RUNTIME_DIR="$work" "$(no_credential_store "$work")" VTX_CENTRAL_URL="$central" \
    "$program" >"$work/launcher.out" 2>&1 &
run_pid=$!
# The signed-in window is 1280 x 800; the gate and the sign-in screen are smaller.
wait_for 120 "$run_pid" window_is "Vantorix" 1280x800 || fail "the launcher did not reach the signed-in home page"
launcher_s="$(measure_run "the launcher")"
window_is "Vantorix" 1280x800 || fail "the launcher left the signed-in window"
end_run
exec 4>&-

awk -v a="$launcher_s" -v b="$blank_s" \
    'BEGIN { printf "idle_cpu: vantorix %.2f s, about:blank %.2f s, ratio %.2f\n", a, b, (b > 0 ? a / b : 0) }'
awk -v a="$launcher_s" -v b="$figure_s" \
    'BEGIN { printf "idle_cpu_figure: vantorix %.2f s, figure alone %.2f s, ratio %.2f\n", a, b, (b > 0 ? a / b : 0) }'

# Sourced by the benchmarks that run a windowed program alone in a virtual display and measure it
# (idle_memory, idle_cpu). Needs Xvfb (xvfb) and xwininfo (x11-utils).
#
#   begin_bench_run NAME          a scratch folder `work` and a virtual display, both gone when the
#                                 script ends with the programs it started (`run_pid`, the program
#                                 of the current run, and `fake_pid`, the fake central service)
#   fail MESSAGE...               says why on stderr with the runs' output and logs, and ends
#   tree_pids PID                 PID and every process below it, one a line
#   wait_for SECONDS PID TEST...  waits until TEST succeeds, for at most SECONDS, while PID lives
#   window_is TITLE SIZE          whether a window titled TITLE of SIZE ("460x720") is on the screen
#   end_run                       ends the program of the run (SIGTERM, SIGKILL after 20 s)
#   start_fake_central FAKE       starts the fake central service (no update offered) and sets
#                                 `central` to its address; it ends when descriptor 4 closes

# shellcheck source=../../scripts/virtual-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/virtual-display.sh"

begin_bench_run() {
    bench_name="$1"
    local tool
    for tool in Xvfb xwininfo; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 2; }
    done
    work="$(mktemp -d)"
    fake_pid=""
    run_pid=""
    trap end_bench_run EXIT
    start_virtual_display "$work" || fail "no virtual display"
}

end_bench_run() {
    [[ -n "$run_pid" ]] && kill -KILL "$run_pid" 2>/dev/null || true
    [[ -n "$fake_pid" ]] && kill -KILL "$fake_pid" 2>/dev/null || true
    stop_virtual_display
    rm -rf "$work"
}

fail() {
    echo "$bench_name: $*" >&2
    local f
    for f in "$work"/*.out "$work"/home-*/.Vantorix/logs/vantorix.log; do
        [[ -f "$f" ]] && { echo "---- $f" >&2; tail -n 20 "$f" >&2; }
    done
    exit 1
}

tree_pids() {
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
    local i=0
    while ((i < ${#queue[@]})); do
        pid="${queue[i]}"
        i=$((i + 1))
        echo "$pid"
        # shellcheck disable=SC2206
        queue+=(${children[$pid]:-})
    done
}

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

start_fake_central() {
    mkfifo "$work/fake.in"
    "$1" <"$work/fake.in" >"$work/fake.out" 2>&1 &
    fake_pid=$!
    exec 4>"$work/fake.in"
    wait_for 20 "$fake_pid" fake_central_address
}

fake_central_address() {
    central="$(sed -n 's/^{"url": *"\([^"]*\)".*$/\1/p' "$work/fake.out")"
    [[ -n "$central" ]]
}

#!/usr/bin/env bash
# One run of the start-up comparison: from the process start to its settled screen painted, read
# from the virtual display's frame buffer: the launcher to its sign-in screen (against the fake
# central service: no update, no session), and a bare web view showing about:blank. Each side runs
# twice, alternating (launcher, about:blank, about:blank, launcher), each with a fresh home, pinned
# to the same CPUs; the figure of a side is the mean of its two.
#
#   bench/startup/startup.sh PROGRAM BLANK_WINDOW FAKE_CENTRAL FIRST_PAINT
#
# Prints: startup: vantorix X s, about:blank Y s, ratio R
# Needs Xvfb (xvfb).
set -euo pipefail

program="$1"
blank="$2"
fake="$3"
first_paint="$4"
settle_s=3
bound_s=90
command -v Xvfb >/dev/null || { echo "startup: Xvfb is missing" >&2; exit 2; }
for file in "$program" "$blank" "$fake" "$first_paint"; do
    [[ -x "$file" ]] || { echo "startup: no program at $file" >&2; exit 2; }
done

# shellcheck source=../../scripts/virtual-display.sh
source "$(dirname "$0")/../../scripts/virtual-display.sh"

work="$(mktemp -d)"
fake_pid=""
cleanup() {
    [[ -n "$fake_pid" ]] && kill -KILL "$fake_pid" 2>/dev/null || true
    stop_virtual_display
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "startup: $*" >&2
    exit 1
}

# The measured programs get the first four CPUs this process may use (when there are six or more),
# the display server and the frame reader the rest.
pin=()
cpus=()
while read -r cpu; do cpus+=("$cpu"); done < <(taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
if ((${#cpus[@]} >= 6)) && command -v taskset >/dev/null; then
    pin=(taskset -c "$(IFS=,; echo "${cpus[*]:0:4}")")
    taskset -pc "$(IFS=,; echo "${cpus[*]:4}")" $$ >/dev/null
fi

start_virtual_display "$work" || fail "no virtual display"
frame_buffer="$work/fb/Xvfb_screen0"

mkfifo "$work/fake.in"
"$fake" <"$work/fake.in" >"$work/fake.out" 2>&1 &
fake_pid=$!
exec 4>"$work/fake.in"
for _ in $(seq 1 200); do
    central="$(sed -n 's/^{"url": *"\([^"]*\)".*$/\1/p' "$work/fake.out")"
    [[ -n "$central" ]] && break
    sleep 0.1
done
[[ -n "$central" ]] || fail "the fake central service gave no address"

run=0
# Seconds to the settled screen of one start of PROGRAM ARGS..., with a fresh home.
time_start() {
    run=$((run + 1))
    local home="$work/home-$run"
    mkdir -p "$home"
    HOME="$home" XDG_RUNTIME_DIR="$work" VTX_CENTRAL_URL="$central" \
        "$first_paint" "$frame_buffer" "$settle_s" "$bound_s" "${pin[@]}" "$@" 2>"$work/run-$run.err" ||
        { cat "$work/run-$run.err" >&2; fail "run $run ($1) did not settle"; }
}

a1="$(time_start "$program")"
b1="$(time_start "$blank")"
b2="$(time_start "$blank")"
a2="$(time_start "$program")"
exec 4>&-

awk -v a1="$a1" -v a2="$a2" -v b1="$b1" -v b2="$b2" \
    'BEGIN { a = (a1 + a2) / 2; b = (b1 + b2) / 2; printf "startup: vantorix %.3f s, about:blank %.3f s, ratio %.2f\n", a, b, a / b }'

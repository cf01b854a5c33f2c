# Sourced by the scripts that need a display of their own (the desktop smoke run, the idle-memory
# benchmark). Needs Xvfb (package xvfb).
#
#   start_virtual_display DIR   starts Xvfb on a free display number, its files in DIR; sets
#                               xvfb_pid and exports DISPLAY; on failure says why on stderr and
#                               answers non-zero
#   stop_virtual_display        ends it (for the caller's clean-up; harmless when none runs)

xvfb_pid=""

start_virtual_display() {
    local dir="$1"
    mkdir -p "$dir/fb"
    # Xvfb picks the number and writes it to descriptor 3.
    exec 3>"$dir/display"
    # -noreset: the server would otherwise reset whenever its last client leaves, and a program
    # connecting during that reset (a second start after the first ended) would find no display.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset -fbdir "$dir/fb" >"$dir/xvfb.out" 2>&1 &
    xvfb_pid=$!
    exec 3>&-
    for _ in $(seq 1 100); do
        [[ -s "$dir/display" ]] && break
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "Xvfb did not start: $(cat "$dir/xvfb.out")" >&2
            return 1
        fi
        sleep 0.1
    done
    [[ -s "$dir/display" ]] || { echo "Xvfb gave no display number" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}

stop_virtual_display() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}

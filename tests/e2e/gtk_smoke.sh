#!/usr/bin/env bash
# Smoke run of the desktop window: the launcher starts in a virtual display with a home of its own,
# the data folders appear, a screenshot of the screen goes to tests/artifacts/, and a SIGTERM (taken
# as a click on the main window's close button) ends it with exit code 0. The launcher talks to the
# fake central service, whose update check is held back, so the window stays on the start-up gate
# while its picture is taken; once the check answers, the window shows the sign-in screen. On the
# way it checks what a player meets first: the window's first frames carry the gate's colour (never
# a white one), the title bar's first frame already shows the running version, and a second start
# with a stored session reaches the shell without ever painting the sign-in form; with xdotool
# (package xdotool) it also opens a select menu of the signed-in settings page and the chat's emoji
# picker, whose emoji must show in colour (package fonts-noto-color-emoji).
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
    for f in "$work"/program*.out "$work"/home*/.Vantorix/logs/vantorix.log; do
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

# The line of the window titled Vantorix in the window tree (the toolkit's hidden leader window
# carries the name only in its class).
window_line() {
    xwininfo -root -tree 2>/dev/null | awk '$2 == "\"Vantorix\":" {print; exit}'
}

window_geometry() {
    window_line | awk '{print $(NF-1)}'
}

# The share (0 to 1) of FILE's pixels within a few percent of COLOUR.
#   colour_share FILE COLOUR
colour_share() {
    convert "$1" -alpha off -fuzz 4% -fill white -opaque "$2" -fill black +opaque white -colorspace gray \
        -format "%[fx:mean]" info:
}

# The share of FILE's pixels that are (nearly) white.
white_share() {
    convert "$1" -alpha off -colorspace gray -threshold 97% -format "%[fx:mean]" info:
}

# The window is on the screen: looked for often, so that its first frames can be taken.
if command -v xwininfo >/dev/null; then
    for _ in $(seq 1 600); do
        [[ -n "$(window_line)" ]] && break
        sleep 0.05
    done
    [[ -n "$(window_line)" ]] || fail "no window titled Vantorix on the screen"
fi
if command -v import >/dev/null; then
    window_id="$(window_line | awk '{print $1}')"
    [[ -n "$window_id" ]] || fail "the Vantorix window has no id"
    # Its first frames, from the moment it maps until the gate has painted: the gate's card surface
    # from the first one on, and at no time a white window.
    mkdir -p "$work/first"
    for n in $(seq 1 40); do
        import -window "$window_id" "$work/first/$n.png" 2>/dev/null || continue
        [[ -f "$artifacts/gtk-first-frame.png" ]] || cp "$work/first/$n.png" "$artifacts/gtk-first-frame.png"
        white="$(white_share "$work/first/$n.png")"
        awk -v w="$white" 'BEGIN { exit !(w < 0.01) }' || {
            cp "$work/first/$n.png" "$artifacts/gtk-white-frame.png"
            fail "frame $n after the window mapped is white ($white of it; tests/artifacts/gtk-white-frame.png)"
        }
        # The gate's card has painted its content (the frame is no longer one colour).
        awk -v d="$(convert "$work/first/$n.png" -format "%[fx:standard_deviation]" info:)" \
            'BEGIN { exit !(d > 0.01) }' && break
    done
    [[ -f "$artifacts/gtk-first-frame.png" ]] || fail "no frame of the window could be taken"
    first_colour="$(convert "$artifacts/gtk-first-frame.png" -format "%[pixel:p{4,4}]" info:)"
    [[ "$first_colour" == "srgb(24,29,38)" ]] ||
        fail "the first frame after the window mapped is $first_colour at 4,4, not the gate's srgb(24,29,38)"
    echo "gtk_smoke: first frame $artifacts/gtk-first-frame.png"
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
    # The title bar's first frame (the gate's colour gives way to the bar's app background) already
    # reads as it does for good: the running version, not the markup's placeholder.
    for _ in $(seq 1 200); do
        import -window "$window_id" "$work/titlebar-first.png"
        [[ "$(convert "$work/titlebar-first.png" -format "%[pixel:p{4,4}]" info:)" == "srgb(10,13,18)" ]] && break
    done
    convert "$work/titlebar-first.png" -crop 460x38+0+0 +repage "$artifacts/gtk-titlebar-first-frame.png"
    echo "gtk_smoke: title bar's first frame $artifacts/gtk-titlebar-first-frame.png"
    shoot_until "$window_id" "$artifacts/gtk-signed-out.png" 4,700 "srgb(10,13,18)" ||
        fail "the sign-in screen did not paint the app background at 4,700"
    echo "gtk_smoke: window screenshot $artifacts/gtk-signed-out.png"
    # The sign-in form's blue (active tab, submit button) is there once the look-up has answered.
    for _ in $(seq 1 60); do
        import -window "$window_id" "$artifacts/gtk-signed-out.png"
        awk -v b="$(colour_share "$artifacts/gtk-signed-out.png" "srgb(37,99,235)")" 'BEGIN { exit !(b > 0.01) }' && break
        sleep 0.5
    done
    awk -v b="$(colour_share "$artifacts/gtk-signed-out.png" "srgb(37,99,235)")" 'BEGIN { exit !(b > 0.01) }' ||
        fail "the sign-in form's blue is not on the sign-in screen"
    # The product name and the version label (the logo beside them may still be decoding at first).
    convert "$artifacts/gtk-titlebar-first-frame.png" -crop 260x38+44+0 +repage "$work/label-first.png"
    convert "$artifacts/gtk-signed-out.png" -crop 260x38+44+0 +repage "$work/label-later.png"
    differing="$(compare -metric AE -fuzz 3% "$work/label-first.png" "$work/label-later.png" null: 2>&1 || true)"
    [[ "$differing" == 0 ]] ||
        fail "the title bar's version label changed after its first frame ($differing pixels): it showed another"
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

# Ends the launcher of the second start like the first (SIGTERM, taken as the close button).
end_launcher() {
    kill -TERM "$app_pid"
    for _ in $(seq 1 60); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.5
    done
    set +e
    wait "$app_pid"
    code=$?
    set -e
    app_pid=""
    [[ "$code" == 0 ]] || fail "the launcher of the stored session ended with code $code"
}

# The toolkit's popup windows (named after the program, like its hidden 10 x 10 leader), one a line.
popup_lines() {
    xwininfo -root -tree 2>/dev/null | awk '$2 == "\"vantorix\":" && $(NF-1) !~ /^10x10\+/'
}

# In the signed-in 1280 x 800 window: the settings button at the foot of the navigation column, the
# "Memória" tab and its first select, by their places in that layout. The menu that opens is the
# toolkit's own window: it is dark like the page, not the toolkit's light default. A menu that does
# not open (the layout moved) is reported, not failed.
open_select_menu() {
    xdotool mousemove 36 762 click 1
    sleep 1
    xdotool mousemove 238 168 click 1
    sleep 1
    xdotool mousemove 447 276 click 1
    local menu=""
    for _ in $(seq 1 40); do
        menu="$(popup_lines | head -n1)"
        [[ -n "$menu" ]] && break
        sleep 0.25
    done
    if [[ -z "$menu" ]]; then
        echo "gtk_smoke: warning: no select menu opened at the settings page's memory select"
        return 0
    fi
    sleep 0.5
    import -window root "$artifacts/gtk-select-open.png"
    import -window "$(awk '{print $1}' <<<"$menu")" "$work/menu.png"
    local light
    light="$(convert "$work/menu.png" -colorspace gray -format "%[fx:mean]" info:)"
    awk -v l="$light" 'BEGIN { exit !(l < 0.5) }' ||
        fail "the select menu is light (mean $light) inside the dark page (tests/artifacts/gtk-select-open.png)"
    echo "gtk_smoke: select menu open $artifacts/gtk-select-open.png"
    xdotool key Escape
}

# How many distinct hues FILE shows in strongly coloured pixels (max - min of the channels over 35%),
# counting a twelfth of the colour circle when it holds at least 0.2% of the pixels; and the share of
# those pixels, as "HUES SHARE". Gray text, boxes and one accent colour make at most one or two hues;
# colour emoji many.
#   colour_hues FILE
colour_hues() {
    convert "$1" -alpha off -scale 50% -depth 8 txt:- | awk '
        NR > 1 {
            if (!match($0, /\([ 0-9.,]+\)/)) next
            split(substr($0, RSTART + 1, RLENGTH - 2), c, ",")
            r = c[1] + 0; g = c[2] + 0; b = c[3] + 0
            total++
            hi = r; if (g > hi) hi = g; if (b > hi) hi = b
            lo = r; if (g < lo) lo = g; if (b < lo) lo = b
            d = hi - lo
            if (d <= 0.35 * 255) next
            if (hi == r) h = (g - b) / d; else if (hi == g) h = 2 + (b - r) / d; else h = 4 + (r - g) / d
            h = h * 60; if (h < 0) h += 360
            bins[int(h / 30)]++
            vivid++
        }
        END {
            hues = 0
            for (k in bins) if (bins[k] >= 0.002 * total) hues++
            printf "%d %.4f\n", hues, total ? vivid / total : 0
        }'
}

# The window's REGION (as "WxH+X+Y") now, into FILE.
#   region_shot REGION FILE
region_shot() {
    import -window "$window_id" "$work/region-full.png"
    convert "$work/region-full.png" -crop "$1" +repage "$2"
}

# How many pixels of two pictures of one size differ by more than a few percent.
#   pixels_differing FILE FILE
pixels_differing() {
    compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true
}

# Waits (at most about 10 s) until the window's REGION differs from FILE in over 1% of its pixels and
# then holds still between two pictures (an animation has ended). Answers whether it changed.
#   wait_region_change REGION FILE
wait_region_change() {
    local size="${1%%+*}" changed=""
    local pixels=$(( ${size%x*} * ${size#*x} ))
    for _ in $(seq 1 40); do
        region_shot "$1" "$work/region-now.png"
        if [[ -z "$changed" ]]; then
            awk -v n="$(pixels_differing "$2" "$work/region-now.png")" -v p="$pixels" \
                'BEGIN { exit !(n + 0 > p * 0.01) }' && changed=1
        elif [[ "$(pixels_differing "$work/region-last.png" "$work/region-now.png")" == 0 ]]; then
            return 0
        fi
        cp "$work/region-now.png" "$work/region-last.png"
        sleep 0.25
    done
    [[ -n "$changed" ]]
}

# In the signed-in 1280 x 800 window: the home page, the chat button at the foot of the friends
# column, and the emoji button of the global chat's composer, by their places in that layout. The
# picker's emoji are drawn in colour; without a colour emoji face they are boxes or gray outlines.
# The picker must open, since its glyphs are what is checked.
check_emoji_picker() {
    local button="36x30+884+714" picker="320x360+248+405"
    region_shot "$button" "$work/chat-button-before.png"
    xdotool mousemove 36 76 click 1
    wait_region_change "$button" "$work/chat-button-before.png" ||
        echo "gtk_smoke: the home page looked the same after its navigation button (already shown?)"
    region_shot "$picker" "$work/picker-before.png"
    xdotool mousemove 902 729 click 1
    wait_region_change "$picker" "$work/picker-before.png" ||
        fail "the chat did not open at its button at 902,729"
    region_shot "$picker" "$work/picker-before.png"
    xdotool mousemove 264 738 click 1
    local opened="" hues="" share=""
    for _ in $(seq 1 60); do
        import -window "$window_id" "$artifacts/gtk-emoji-picker.png"
        convert "$artifacts/gtk-emoji-picker.png" -crop "$picker" +repage "$work/picker-now.png"
        if awk -v n="$(pixels_differing "$work/picker-before.png" "$work/picker-now.png")" \
            'BEGIN { exit !(n + 0 > 320 * 360 * 0.01) }'; then
            opened=1
            read -r hues share < <(colour_hues "$work/picker-now.png")
            awk -v h="$hues" -v s="$share" 'BEGIN { exit !(h >= 3 && s > 0.05) }' && break
        fi
        sleep 0.25
    done
    [[ -n "$opened" ]] ||
        fail "the chat's emoji picker did not open at 264,738 (tests/artifacts/gtk-emoji-picker.png)"
    awk -v h="$hues" -v s="$share" 'BEGIN { exit !(h >= 3 && s > 0.05) }' ||
        fail "the emoji picker shows no colour glyphs ($hues hues, $share of it coloured; is fonts-noto-color-emoji installed?): tests/artifacts/gtk-emoji-picker.png"
    echo "gtk_smoke: emoji picker in colour ($hues hues, $share of it coloured): $artifacts/gtk-emoji-picker.png"
    xdotool key Escape
}

# A second start with a stored session: the one a sign-in of the fake's default account left in the
# data folder (the credential store is out of reach here, its bus missing). The update check now
# answers at once. Every frame from the window's first to the signed-in shell is free of the
# sign-in form's blue: a player with a session never sees the form.
if command -v import >/dev/null && command -v curl >/dev/null; then
    curl -sf -X POST -d '{"update_delay_ms": 0}' "$central/__fake/scenario" >/dev/null ||
        fail "the fake central service took no scenario"
    # shellcheck source=../support/stored_session.sh
    source "$root/tests/support/stored_session.sh"
    home2="$work/home-signed-in"
    store_fake_session "$central" "$home2" || fail "the sign-in at the fake failed"
    log="$home2/.Vantorix/logs/vantorix.log"
    env HOME="$home2" XDG_RUNTIME_DIR="$work" "$(no_credential_store "$work")" VTX_CENTRAL_URL="$central" \
        "$program" >"$work/program2.out" 2>&1 &
    app_pid=$!
    window_id=""
    for _ in $(seq 1 1200); do
        window_id="$(window_line | awk '{print $1}')"
        [[ -n "$window_id" ]] && break
        kill -0 "$app_pid" 2>/dev/null || fail "the launcher of the stored session ended early"
        sleep 0.05
    done
    [[ -n "$window_id" ]] || fail "no window for the stored session"
    frames="$work/stored"
    mkdir -p "$frames"
    shell_frames=0
    for n in $(seq -w 1 400); do
        import -window "$window_id" "$frames/$n.png" 2>/dev/null || continue
        blue="$(colour_share "$frames/$n.png" "srgb(37,99,235)")"
        awk -v b="$blue" 'BEGIN { exit !(b > 0.001) }' && {
            cp "$frames/$n.png" "$artifacts/gtk-stored-session-sign-in-form.png"
            fail "frame $n of the stored-session start paints the sign-in form (tests/artifacts/gtk-stored-session-sign-in-form.png)"
        }
        # The shell at its size, followed for a few more frames.
        [[ "$(window_geometry)" == 1280x800+* ]] && shell_frames=$((shell_frames + 1))
        ((shell_frames < 15)) || break
    done
    ((shell_frames >= 15)) || fail "the stored-session start did not reach the signed-in window"
    montage "$frames"/*.png -tile 10x -geometry 256x160+2+2 -background "#333" "$artifacts/gtk-stored-session-frames.png"
    cp "$frames/$n.png" "$artifacts/gtk-stored-session-shell.png"
    echo "gtk_smoke: stored-session start, $n frames without the sign-in form: $artifacts/gtk-stored-session-frames.png"
    if command -v xdotool >/dev/null; then
        open_select_menu
    else
        echo "gtk_smoke: no xdotool (package xdotool): the select menu is not opened"
    fi
    if command -v xdotool >/dev/null; then
        check_emoji_picker
    else
        echo "gtk_smoke: no xdotool (package xdotool): the emoji picker is not checked"
    fi
    end_launcher
fi
exec 4>&-
echo "gtk_smoke: passed"

#!/usr/bin/env bash
# Runs the benchmarks of an existing build (VTX_BUILD_DIR, default build/): all of them, or the one
# named. Each runs three times; for every comparison it prints the medians, and under them the spread
# of the runs:
#
#   NAME: vantorix X UNIT, BASELINE Y UNIT, ratio R      (R = X / Y of the medians)
#     runs (min / median / max): vantorix A / X / B UNIT, BASELINE C / Y / D UNIT
#
#   scripts/bench.sh [NAME]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VTX_BUILD_DIR:-$root/build}"
only="${1:-}"
runs=3
list="$build/bench/benchmarks.txt"
[[ -f "$list" ]] || { echo "bench: no benchmarks in $build (build it first: scripts/build.sh)" >&2; exit 2; }

line_format='^([A-Za-z0-9_]+): vantorix ([0-9.]+) ([^ ,]+), (.+) ([0-9.]+) ([^ ,]+), ratio ([0-9.]+)$'

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "min / median / max" of the figures given.
spread() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1] " / " m " / " v[NR] }'
}

found=0
status=0
while IFS=$'\t' read -r -a entry; do
    name="${entry[0]}"
    [[ -z "$name" || ( -n "$only" && "$name" != "$only" ) ]] && continue
    found=1
    # For each comparison of this benchmark: its figures of every run, and how it names the rest.
    declare -A ours=() theirs=() label=()
    declare -a order=()
    failed=0
    for run in $(seq 1 "$runs"); do
        if ! output="$("${entry[@]:1}" </dev/null)"; then
            echo "bench: $name failed in run $run" >&2
            failed=1
            break
        fi
        while IFS= read -r line; do
            if [[ "$line" =~ $line_format ]]; then
                key="${BASH_REMATCH[1]}"
                [[ -v "label[$key]" ]] || order+=("$key")
                ours[$key]+=" ${BASH_REMATCH[2]}"
                theirs[$key]+=" ${BASH_REMATCH[5]}"
                label[$key]="${BASH_REMATCH[3]}"$'\t'"${BASH_REMATCH[4]}"$'\t'"${BASH_REMATCH[6]}"
            elif [[ -n "$line" ]]; then
                echo "$line" >&2
            fi
        done <<<"$output"
    done
    if ((failed)) || ((${#order[@]} == 0)); then
        ((failed)) || echo "bench: $name printed no comparison" >&2
        status=1
    else
        for key in "${order[@]}"; do
            IFS=$'\t' read -r unit baseline baseline_unit <<<"${label[$key]}"
            # shellcheck disable=SC2086
            x="$(median ${ours[$key]})"
            # shellcheck disable=SC2086
            y="$(median ${theirs[$key]})"
            awk -v k="$key" -v x="$x" -v u="$unit" -v b="$baseline" -v y="$y" -v bu="$baseline_unit" \
                'BEGIN { printf "%s: vantorix %s %s, %s %s %s, ratio %.2f\n", k, x, u, b, y, bu, (y > 0 ? x / y : 0) }'
            # shellcheck disable=SC2086
            echo "  runs (min / median / max): vantorix $(spread ${ours[$key]}) $unit, $baseline $(spread ${theirs[$key]}) $baseline_unit"
        done
    fi
    unset ours theirs label order
done <"$list"

if ((!found)); then
    echo "bench: no benchmark named ${only:-(any)}; there are: $(cut -f1 "$list" | tr '\n' ' ')" >&2
    exit 2
fi
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds twice and runs every test. The sanitizer build
# (VTX_SANITIZE_BUILD_DIR, default build-asan/) has AddressSanitizer and UndefinedBehaviorSanitizer; the
# optimised build (VTX_OPTIMISED_BUILD_DIR, default build-opt/) has the optimisation of the program
# players get. The C++ tests run on both, so a memory fault or undefined behaviour fails the case that
# meets it and a case that holds only under the sanitizer is seen too; the smoke run of the desktop
# window and the browser tests run the optimised launcher. Every kind of test runs even when an
# earlier one failed; the script ends with the seconds of each phase and one line
# `N passed, N failed` over all of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VTX_SANITIZE_BUILD_DIR:-$root/build-asan}"
optimised="${VTX_OPTIMISED_BUILD_DIR:-$root/build-opt}"
jobs="$(nproc)"

phase_names=()
phase_seconds=()
phase_started=0
begin_phase() {
    phase_started=$SECONDS
    phase_names+=("$1")
}
end_phase() {
    phase_seconds+=($((SECONDS - phase_started)))
}
passed=0
failed=0
status=0
summary() {
    echo
    echo "phase                  seconds"
    for i in "${!phase_seconds[@]}"; do
        printf '%-22s %7d\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
    done
    printf '%-22s %7d\n' "total" "$SECONDS"
    if [[ -n "$findings" ]]; then
        echo
        echo "sanitizer findings and aborts (build case: line):"
        echo "$findings"
    fi
    if [[ -n "$failed_cases" ]]; then
        echo
        echo "failed cases:"
        echo "$failed_cases"
    fi
    echo "$passed passed, $failed failed"
}
findings=""
failed_cases=""
# $1 = what failed, one or more lines: repeated at the end, where a long run's output is read first.
note_failures() {
    if [[ -n "$1" ]]; then
        failed_cases+="${failed_cases:+$'\n'}$1"
    fi
}
# $1 = "P F": adds one test kind's figures.
count() {
    read -r p f <<<"$1"
    passed=$((passed + p))
    failed=$((failed + f))
}

begin_phase "package installs"
# Every package the builds and the tests lack downloads while npm installs: dpkg installs one set at
# a time, but downloading takes no lock.
"$root/scripts/deps.sh" --lists
debs="$(mktemp -d)"
fetch_log="$(mktemp)"
"$root/scripts/deps.sh" --fetch "$debs" --test >"$fetch_log" 2>&1 &
fetch=$!
"$root/scripts/deps.sh" --npm
# What did not download here, the installs below download themselves.
wait "$fetch" || cat "$fetch_log" >&2
rm -f "$fetch_log"
export VTX_DEB_DIR="$debs"
# The npm packages (the pinned Node.js, the pages' and the browser tests' packages) download while
# the other packages install; the npm phase waits for them.
npm_log="$(mktemp)"
(
    source "$root/scripts/node-env.sh" "$root"
    "$root/scripts/npm-install.sh" "$root"
    "$root/scripts/npm-install.sh" "$root/tests/e2e"
) >"$npm_log" 2>&1 &
npm_packages=$!
"$root/scripts/deps.sh" --test-build
end_phase
# What only running the tests needs (a JDK, the browser, the virtual display...) is installed while
# the builds run; the tests wait for it.
test_packages_log="$(mktemp)"
"$root/scripts/deps.sh" --test >"$test_packages_log" 2>&1 &
test_packages=$!

begin_phase "npm"
if ! wait "$npm_packages"; then
    cat "$npm_log" >&2
    echo "test.sh: installing the npm packages failed" >&2
    exit 1
fi
rm -f "$npm_log"
source "$root/scripts/node-env.sh" "$root"
end_phase

begin_phase "sanitizer build"
# The tests' code in units of 24 here: one sanitized unit of 48 test sources takes nearly four
# minutes and, started last, would end the build alone on one core.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_SANITIZE=ON \
    -DVTX_BUILD_TESTS=ON -DVTX_BUILD_BENCHMARKS=OFF -DVTX_TEST_UNITY_BATCH_SIZE=24 -DVTX_NODE="$VTX_NODE_BIN"
# What the C++ tests run; the programs of the browser tests come from the optimised build.
ninja -C "$build" vtx_tests vantorix vtx_pack_sync_child
end_phase

begin_phase "optimised build"
# The launcher's library and program at the optimisation players get (-O2; without debug info,
# which does not change the code the compiler makes), the tests' own code unoptimised, and the
# embedded pages the sanitizer build already made.
cmake -S "$root" -B "$optimised" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_SANITIZE=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DVTX_BUILD_TESTS=ON -DVTX_BUILD_BENCHMARKS=OFF -DVTX_TEST_CODE_OPTIONS="-O0;-g0" \
    -DVTX_EMBEDDED_FILES="$build/generated/embedded_files.cpp" -DVTX_NODE="$VTX_NODE_BIN"
ninja -C "$optimised" vtx_tests vtx_e2e_programs
end_phase

begin_phase "test package installs"
if ! wait "$test_packages"; then
    cat "$test_packages_log" >&2
    echo "test.sh: installing the tests' packages failed" >&2
    exit 1
fi
rm -f "$test_packages_log"
rm -rf "$debs"
unset VTX_DEB_DIR
end_phase

# Tests get a home of their own so nothing touches the user's data folder.
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
# A sanitizer's finding fails the test that made it, with the stack of where it happened.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The toolkit's and the web view's allocations for the life of the process are not ours to report.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

# $1 = build folder: its C++ tests, in shards, and the keyring tests on a private session bus. The
# window tests need a display: a virtual one for the whole run. Most cases wait on processes,
# sockets and timers rather than the CPU, so at least four shards run at once, also on fewer cores.
shard_jobs=$((jobs > 4 ? jobs : 4))
cpp_tests() {
    local dir="$1"
    rm -rf "$dir/tests/reports"
    xvfb-run -a ctest --test-dir "$dir" --output-on-failure -j "$shard_jobs" || status=1
    # A shard that ends on a sanitizer's finding or an abort writes no report and its output is long:
    # the case it was in and the finding's one-line summary are repeated at the end.
    local found
    found="$(awk -v build="$(basename "$dir")" '/^\[ RUN +\] /{name=$NF}
        /^SUMMARY: [A-Za-z]+Sanitizer|pure virtual method called|terminate called/{print "  " build " " name ": " $0}' \
        "$dir/Testing/Temporary/LastTest.log" 2>/dev/null || true)"
    if [[ -n "$found" ]]; then
        findings+="${findings:+$'\n'}$found"
    fi
    local shards
    shards="$(sed -n 's/^VTX_TEST_SHARDS:STRING=//p' "$dir/CMakeCache.txt")"
    local counted
    counted="$("$VTX_NODE_BIN" "$root/scripts/count-gtest.mjs" "$dir/tests/reports" keyring $(seq -f 'shard-%g' 0 $((shards - 1))))"
    count "$(head -n 1 <<<"$counted")"
    note_failures "$(tail -n +2 <<<"$counted" | sed "s/^  /  $(basename "$dir") /")"
}

begin_phase "C++ tests, sanitizer"
cpp_tests "$build"
end_phase

# The sanitizer's options mean nothing to the optimised programs.
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

begin_phase "C++ tests, optimised"
cpp_tests "$optimised"
end_phase

begin_phase "browser tests"
# The smoke run of the desktop window spends most of its time waiting (its held update check, the
# window's frames), so it runs beside the browser tests; its output follows theirs, and its row
# holds only what it took after them.
smoke_log="$(mktemp)"
"$root/tests/e2e/gtk_smoke.sh" "$optimised/vantorix" >"$smoke_log" 2>&1 &
smoke=$!
# The pages in headless Chromium against the launcher's browser host, one file per process. A file
# runs a launcher or two and a browser, each with several busy threads: half as many files at once
# as there are cores (at least two) keeps the pages' own periods from being starved.
tap="$optimised/tests/reports/browser.tap"
browser_jobs=$((jobs / 2 > 2 ? jobs / 2 : 2))
VTX_PROGRAM="$optimised/vantorix" "$VTX_NODE_BIN" --test --test-concurrency="$browser_jobs" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$tap" \
    "$root"/tests/e2e/*.test.mjs || status=1
count "$(awk '/^# pass /{p=$3} /^# fail /{f=$3} END{print p+0, f+0}' "$tap")"
note_failures "$(sed -n 's/^ *not ok [0-9]* - /  browser /p' "$tap")"
end_phase

begin_phase "smoke run"
if wait "$smoke"; then
    count "1 0"
else
    count "0 1"
    note_failures "  smoke run: see its output above"
    status=1
fi
cat "$smoke_log"
rm -f "$smoke_log"
end_phase

summary
exit "$status"

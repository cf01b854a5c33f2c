#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the C++ tests in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (VTX_SANITIZE_BUILD_DIR, default build-asan/), the
# smoke run of the desktop window and the browser tests with the plain program (VTX_BUILD_DIR,
# default build/), of which only the programs they start are built. The plain build takes the
# embedded front-end table the first one made instead of preparing and compressing the pages again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --test
source "$root/scripts/node-env.sh" "$root"
"$root/scripts/npm-install.sh" "$root"
build="${VTX_BUILD_DIR:-$root/build}"
sanitize_build="${VTX_SANITIZE_BUILD_DIR:-$root/build-asan}"

cmake -S "$root" -B "$sanitize_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_SANITIZE=ON \
    -DVTX_BUILD_TESTS=ON -DVTX_BUILD_BENCHMARKS=OFF -DVTX_NODE="$VTX_NODE_BIN"
ninja -C "$sanitize_build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_SANITIZE=OFF \
    -DVTX_BUILD_TESTS=ON -DVTX_EMBEDDED_FILES="$sanitize_build/generated/embedded_files.cpp"
ninja -C "$build" vtx_e2e_programs

# Tests get a home of their own so nothing touches the user's data folder.
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
# A sanitizer's finding fails the test that made it, with the stack of where it happened.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The toolkit's and the web view's allocations for the life of the process are not ours to report.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# The window tests need a display: a virtual one for the whole run.
xvfb-run -a ctest --test-dir "$sanitize_build" --output-on-failure -j "$(nproc)"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
"$root/tests/e2e/gtk_smoke.sh" "$build/vantorix"
# The pages in headless Chromium, against the launcher's browser host.
"$root/scripts/npm-install.sh" "$root/tests/e2e"
VTX_PROGRAM="$build/vantorix" "$VTX_NODE_BIN" --test "$root"/tests/e2e/*.test.mjs

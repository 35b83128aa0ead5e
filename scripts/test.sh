#!/usr/bin/env bash
# Builds and runs the whole test suite headless: a debug build, then the same
# suite under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    # A build that registered no tests is a failure, not a pass.
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs"
}

echo "== Test suite =="
run_suite build-test

if [ "${ZOLTA_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== Test suite under AddressSanitizer and UBSan =="
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build-asan -DZOLTA_SANITIZE=ON
fi

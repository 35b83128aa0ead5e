#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (own build folder,
# build-fuzz) and runs each for SECONDS (default 60), starting from the
# corpus in fuzz/corpus/<target>. New inputs go to build-fuzz/corpus/<target>;
# a crash is written to build-fuzz/findings/<target>/. Runs at the lowest
# priority: the machine is shared.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(link tunefile eepromfile password settings simradio)

scripts/deps.sh clang libclang-rt-14-dev
cc=clang
cxx=clang++
command -v clang++-14 >/dev/null && { cc=clang-14; cxx=clang++-14; }

build=build-fuzz
# Optimised, with line tables for the stack traces of a finding.
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-gline-tables-only \
    -DZOLTA_FUZZ=ON -DZOLTA_BUILD_TESTS=OFF -DZOLTA_BUILD_BENCH=OFF >/dev/null
nice -n 19 cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    echo "== fuzz_$t for ${seconds}s =="
    # The stored corpus is read, never written: new inputs go to the build folder.
    if ! nice -n 19 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
        "$build/corpus/$t" "fuzz/corpus/$t" 2>"$build/fuzz_$t.log"; then
        status=1
        echo "fuzz_$t found a fault: see $build/fuzz_$t.log and $build/findings/$t/"
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz_$t.log" || true
done
exit $status

#!/usr/bin/env bash
# Benchmarks the tool against the 9600-baud wire limit: builds in Release mode
# (build-bench), then runs bench/wirebench, which drives the real main window,
# session, link and front end filter screen through QSerialPort against
# zolta2-sim paced at 9600 baud on a pseudo-terminal, and prints a table of
# medians. Not part of the test suite.
#
#   scripts/bench.sh                     5 runs
#   scripts/bench.sh --runs 9            more runs on a noisy machine
#   scripts/bench.sh --markdown FILE     also write the table as Markdown
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir=${ZOLTA_BENCH_DIR:-build-bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The bench only needs its own program and the simulated radio.
cmake --build "$dir" --target wirebench zolta2-sim -j"$(nproc 2>/dev/null || echo 2)"

export QT_QPA_PLATFORM=offscreen
echo "Load before the bench: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" \
     "(other jobs on the machine move the figures; the ratios move least)."
exec "$dir/bench/wirebench" "$@"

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
#
# The soak instead runs bench/soakbench: N changes (default 100000) made with
# keys and clicks on the front end filter screen's scroll bars, each one a
# live set acknowledged by the radio, with the tool's memory (VmRSS, VmHWM)
# and open file descriptors watched before, during and after the session.
# The radio is unpaced unless --baud is given.
#
#   scripts/bench.sh --soak [N]                  N changes, radio unpaced
#   scripts/bench.sh --soak [N] --baud 9600      radio paced at 9600 baud
#   scripts/bench.sh --soak [N] --markdown FILE  also write the report as Markdown
#
# --align instead runs bench/alignbench: the automatic TX power alignment of
# all sixteen rows of simulated units against zolta2-sim at 9600 baud and its
# meter, with readings a row and the total time against a one-reading oracle.
#
#   scripts/bench.sh --align [--seeds 1,2,3] [--pause MS] [--markdown FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir=${ZOLTA_BENCH_DIR:-build-bench}
program=wirebench
args=("$@")
if [ "${1:-}" = "--soak" ]; then
    program=soakbench
    shift
    changes=100000
    if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
        changes=$1
        shift
    fi
    args=(--changes "$changes" "$@")
elif [ "${1:-}" = "--align" ]; then
    program=alignbench
    shift
    args=("$@")
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The bench only needs its own program and the simulated radio.
cmake --build "$dir" --target "$program" zolta2-sim -j"$(nproc 2>/dev/null || echo 2)"

export QT_QPA_PLATFORM=offscreen
echo "Load before the bench: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" \
     "(other jobs on the machine move the figures; the ratios move least)."
exec "$dir/bench/$program" "${args[@]}"

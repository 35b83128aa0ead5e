#!/usr/bin/env bash
# Builds the alignment tool and starts it on the simulated radio, so that a
# newcomer can start a tuning session at once. Debian 12; installs what is
# missing when run as root.
#
#   scripts/run.sh [extra options for zolta2, e.g. --port /dev/ttyUSB0]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/scripts/deps.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target zolta2 zolta2-sim -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    cat >&2 <<MSG
Built $build/zolta2, but there is no display to show its window
(neither DISPLAY nor WAYLAND_DISPLAY is set). Either:
  - run it from a desktop session:   $build/zolta2 --port sim
  - log in with X forwarding:        ssh -X this-machine, then run this script again
  - or use a virtual display:        sudo apt-get install xvfb xauth
                                     xvfb-run -a $build/zolta2 --port sim
MSG
    exit 3
fi

exec "$build/zolta2" --port sim "$@"

#!/usr/bin/env bash
# Remakes the screenshots in docs/screenshots: the tool runs on a virtual X
# display (Xvfb) against its built-in simulated radio, with settings of its
# own, and ImageMagick captures its window. Debian 12; installs what is
# missing when run as root.
#
#   scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh xvfb xauth xdotool imagemagick x11-utils
build=${ZOLTA_SCREENSHOT_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zolta2 -j"$(nproc 2>/dev/null || echo 2)"

out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs inside xvfb-run: starts the tool, waits for its window, and hands the
# window id to the capture steps.
cat >"$work/shoot.sh" <<'SHOT'
#!/usr/bin/env bash
set -euo pipefail
app=$1 work=$2 out=$3
export QT_QPA_PLATFORM=xcb
"$app" --port sim --settings "$work/zolta2.ini" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
xdotool windowmove "$window" 0 0
sleep 1 # let the first paint finish

# The main window in a session on the simulated radio (File > Tuning Init)
# with the front end filter screen open (Alignment > Front End Filter).
xdotool windowfocus --sync "$window" key --clearmodifiers alt+f
sleep 0.5
xdotool key i
sleep 2
xdotool key --clearmodifiers alt+a
sleep 0.5
xdotool key f
sleep 1.5
import -window "$window" "$out/main-window.png"
xprop -id "$window" WM_CLASS >"$work/wm_class"
SHOT
chmod +x "$work/shoot.sh"
xvfb-run -a -s "-screen 0 1100x780x24" "$work/shoot.sh" "$PWD/$build/zolta2" "$work" "$PWD/$out"
echo "Wrote $out/main-window.png ($(cat "$work/wm_class"))"

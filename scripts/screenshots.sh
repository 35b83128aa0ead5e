#!/usr/bin/env bash
# Remakes the screenshots in docs/screenshots: the tool runs on a virtual X
# display (Xvfb) against the simulated radio program (zolta2-sim, paced at
# 9600 baud like a real cable, so an EEPROM read takes a few seconds), with
# settings of its own, and ImageMagick captures its window. Debian 12;
# installs what is missing when run as root.
#
#   scripts/screenshots.sh
#
# ZOLTA_SCREENSHOT_BUILD names the build folder to use (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh xvfb xauth xdotool imagemagick x11-utils
build=${ZOLTA_SCREENSHOT_BUILD:-build}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target zolta2 zolta2-sim -j"$(nproc 2>/dev/null || echo 2)"

out=docs/screenshots
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The password prompts of the serial number screen and the EEPROM read are
# answered with a password of the screenshot's own settings: "shots", stored
# the way the tool stores it (per character, 255 minus its code, in hex).
code=$(printf 'shots' | od -An -tu1 | tr -s ' ' '\n' | sed '/^$/d' |
    while read -r c; do printf '%02X' $((255 - c)); done)
printf '[Dornel]\nPCode=%s\n' "$code" >"$work/zolta2.ini"

# Runs inside xvfb-run: starts the simulated radio and the tool, waits for
# the tool's window, and captures it at each step.
cat >"$work/shoot.sh" <<'SHOT'
#!/usr/bin/env bash
set -euo pipefail
app=$1 sim=$2 work=$3 out=$4
export QT_QPA_PLATFORM=xcb

"$sim" --baud 9600 >"$work/sim.out" &
simpid=$!
app_pid=
cleanup() {
    [[ -n $app_pid ]] && { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
pty=$(head -n 1 "$work/sim.out")
[[ -e $pty ]] || { echo "zolta2-sim gave no device" >&2; exit 1; }

"$app" --port "$pty" --settings "$work/zolta2.ini" &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorvel$' | head -n 1)
xdotool windowmove "$window" 0 0
sleep 1 # let the first paint finish

key() { xdotool key --clearmodifiers "$@"; sleep 0.6; }
# Captures the screen where the main window lies, so that dialogs in front
# of it are in the picture too (there is no window manager to frame them).
shot() {
    sleep "${2:-1.5}"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"
    echo "  $1.png"
}
# Types the password into the password prompt once it shows.
password() {
    local prompt
    prompt=$(timeout 10 xdotool search --sync --onlyvisible --name '^Password$' | head -n 1)
    xdotool windowfocus --sync "$prompt" type --delay 80 shots
    key Return
}
# Opens a screen from the Alignment menu by its underlined letter.
screen() { xdotool windowfocus --sync "$window"; key alt+a; key "$1"; }
# Esc closes the screen that has the focus.
close_screen() { xdotool windowfocus --sync "$window"; key Escape; sleep 0.5; }

# File > Tuning Init
xdotool windowfocus --sync "$window"
key alt+f
key i
sleep 2

screen p
shot txpower-nimh
# The tab "Alkaline", beside "NiMH/NiCD" at the screen's top left.
xdotool mousemove --window "$window" 130 136 click 1
shot txpower-alkaline 1
close_screen

# The main window in a session, with the front end filter screen open.
screen f
shot main-window
close_screen

screen s
shot squelch
close_screen

screen r
shot rssi
close_screen

# File > EEPROM Read: the password, then the file dialog, then about five
# seconds of reading at 9600 baud; the picture is taken half way.
xdotool windowfocus --sync "$window"
key alt+f
key r
password
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^EEPROM Read$' | head -n 1)
sleep 1
xdotool windowfocus --sync "$dialog" type --delay 20 "$work/radio.eep"
xdotool key Return
shot eeprom-read 2
# The read ends with "Radio has been successfully read!!".
done_note=$(timeout 20 xdotool search --sync --onlyvisible --name '^NOTE$' | head -n 1)
xdotool windowfocus --sync "$done_note"
key Return
sleep 0.5

# Serial No asks for the password first.
# On the simulated radio, whose serial number is set, the screen then says
# "Serial No. is not blank." and shows it greyed.
screen n
password
note=$(timeout 10 xdotool search --sync --onlyvisible --name '^NOTE$' | head -n 1)
xdotool windowfocus --sync "$note"
key Return
shot serial-number

xprop -id "$window" WM_CLASS >"$work/wm_class"
SHOT
chmod +x "$work/shoot.sh"
xvfb-run -a -s "-screen 0 1100x780x24" "$work/shoot.sh" \
    "$PWD/$build/zolta2" "$PWD/$build/zolta2-sim" "$work" "$PWD/$out"
echo "Wrote the screenshots in $out ($(cat "$work/wm_class"))"

#!/usr/bin/env bash
# Renders the application icon, resources/icons/src/zolta2.svg, into the PNG
# sizes of the hicolor icon theme (packaging/icons/hicolor) and into the
# window icon the tool carries in its resources. The PNGs are committed, so
# only a changed SVG needs this script.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh librsvg2-bin
svg=resources/icons/src/zolta2.svg
id=com.quorvel.zolta2

for size in 16 22 24 32 48 64 128 256; do
    dir=packaging/icons/hicolor/${size}x${size}/apps
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" "$svg" --output "$dir/$id.png"
done
rsvg-convert --width 48 --height 48 "$svg" --output resources/icons/zolta2.png
echo "Rendered $svg"

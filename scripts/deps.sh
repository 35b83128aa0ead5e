#!/usr/bin/env bash
# Installs the Debian 12 packages the tool needs to build, run and test.
# Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qcoro-qt6-dev libqt6sql6-sqlite libgl-dev "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Run as root, or: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "== Installing Debian packages: ${missing[*]}"
    # apt's own progress shows: a first install fetches a few hundred MB.
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    echo "== Installed: ${missing[*]}"
fi

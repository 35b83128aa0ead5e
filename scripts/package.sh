#!/usr/bin/env bash
# Builds the Debian package: a Release build of the programs in build-pkg
# (Debian's hardening flags, no tests), `cpack -G DEB` with the dependencies
# found by dpkg-shlibdeps, then lintian and the desktop entry and AppStream
# validators on what the package holds. Debian 12; installs what is missing
# when run as root.
#
#   scripts/package.sh                  build and check the package
#   scripts/package.sh --install-check  also install it with apt, list its
#                                       files, remove it and show that the
#                                       system is as before (changes the system)
set -euo pipefail
cd "$(dirname "$0")/.."

install_check=0
case "${1:-}" in
    "") ;;
    --install-check) install_check=1 ;;
    *) echo "usage: $0 [--install-check]" >&2; exit 2 ;;
esac

scripts/deps.sh dpkg-dev fakeroot file lintian desktop-file-utils appstream
dir=${ZOLTA_PACKAGE_DIR:-build-pkg}
jobs=$(nproc 2>/dev/null || echo 2)

# Debian's build flags with all hardening (fortify, stack protector, relro, now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Given on every run: CMake reads CXXFLAGS and LDFLAGS only when it first
# configures a build folder.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DZOLTA_BUILD_TESTS=OFF -DZOLTA_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" -j"$jobs"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)
deb=$(ls "$dir"/*.deb)
echo
echo "== Package: $deb =="
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo
echo "== lintian =="
# Runs as root here; lintian says so on stderr.
lintian --info --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true
if lintian "$deb" 2>/dev/null | grep -q '^E:'; then
    echo "lintian reports errors" >&2
    exit 1
fi

echo
echo "== desktop-file-validate and appstreamcli validate (on the packaged files) =="
content=$(mktemp -d)
trap 'rm -rf "$content"' EXIT
dpkg-deb --extract "$deb" "$content"
desktop=$(ls "$content"/usr/share/applications/*.desktop)
metainfo=$(ls "$content"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "$desktop" && echo "$(basename "$desktop"): valid"
# --no-net: the screenshot and homepage addresses are not fetched.
appstreamcli validate --no-net --pedantic "$metainfo"

[ "$install_check" = 1 ] || exit 0

echo
echo "== Install and remove =="
package=$(dpkg-deb --field "$deb" Package)
if dpkg -s "$package" >/dev/null 2>&1; then
    echo "$package is installed already; remove it first" >&2
    exit 1
fi
# Every file and folder in the places a package writes to, with its type.
snapshot() {
    find /usr /etc /lib /var/lib/dpkg/info -xdev -printf '%y %p\n' 2>/dev/null | sort
}
before=$(mktemp) after=$(mktemp)
snapshot >"$before"
DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$deb")"
echo "-- dpkg -L $package"
dpkg -L "$package"
if command -v udevadm >/dev/null; then
    echo "-- udevadm reads the installed rule (errors would name it)"
    said=$(udevadm test --action=add /sys/class/tty/tty 2>&1 | grep 'zolta2' || true)
    echo "$said"
    if [ -z "$said" ] || grep -qiE 'invalid|error' <<<"$said"; then
        echo "udevadm did not read the rule cleanly" >&2
        exit 1
    fi
fi
echo "-- installed programs"
command -v zolta2 zolta2-sim
zolta2-sim --help | head -n 3
QT_QPA_PLATFORM=offscreen zolta2 --version
DEBIAN_FRONTEND=noninteractive apt-get remove -y "$package"
snapshot >"$after"
echo "-- files and folders that differ from before the install (none expected):"
if diff "$before" "$after"; then
    echo "none"
else
    rm -f "$before" "$after"
    exit 1
fi
rm -f "$before" "$after"

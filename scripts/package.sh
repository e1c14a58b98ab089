#!/usr/bin/env bash
# Builds the Debian package of Quarlen:
#   scripts/package.sh [--check] [--build-dir DIR]
# A Release build in build-package (configured for /usr), then CPack's DEB generator; the package
# lands in build-package/package/ (its path is the last line printed).
#   --check          inspect it too: dpkg-deb -c, lintian (fails on any error), desktop-file-validate,
#                    appstreamcli validate, and the binary run headless from a scratch root (dpkg -x)
#   --build-dir DIR  package a tree already built instead of building one (the test suite gives
#                    its own)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
build=""
while [ $# -gt 0 ]; do
    case "$1" in
    --check) check=1 ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    *) echo "usage: scripts/package.sh [--check] [--build-dir DIR]" >&2; exit 2 ;;
    esac
    shift
done

need=(cmake dpkg-dev help2man)
[ $check -eq 1 ] && need+=(lintian desktop-file-utils appstream)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        apt-get install -y -qq "${missing[@]}"
    else
        sudo apt-get install -y -qq "${missing[@]}"
    fi
fi

if [ -z "$build" ]; then
    build=build-package
    scripts/deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
    cmake --build "$build" -j"${QUARLEN_JOBS:-$(nproc)}"
fi
build=$(cd "$build" && pwd)
rm -rf "$build/package"
# The build's own sanitizer options must not stop help2man's or dpkg-shlibdeps' runs.
(cd "$build" && ASAN_OPTIONS=detect_leaks=0 cpack -G DEB >"$build/cpack.log" 2>&1) ||
    { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/package/quarlen_*.deb)

if [ $check -eq 1 ]; then
    echo "== dpkg-deb -c"
    dpkg-deb -c "$deb"
    echo "== dpkg-deb -f"
    dpkg-deb -f "$deb"
    echo "== lintian"
    # Run as root, lintian says so on standard error; its findings are on standard output.
    lintian --no-tag-display-limit "$deb" 2>/dev/null | tee "$build/lintian.log" || true
    if grep -q '^E:' "$build/lintian.log"; then
        echo "lintian found errors" >&2
        exit 1
    fi
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg -x "$deb" "$root"
    echo "== desktop-file-validate"
    desktop-file-validate "$root/usr/share/applications/quarlen.desktop"
    echo "== appstreamcli validate"
    appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
    echo "== headless from the scratch root"
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$root/usr/bin/quarlen" --headless --server 127.0.0.1:0 \
        --project "$root/usr/share/quarlen/examples/modbusDevice.qrp" --duration 0.3
    "$root/usr/bin/quarlen" --extcap-interfaces | grep -q '^interface {value=quarlen}{display=Quarlen}$'
    grep -qx 'exec /usr/bin/quarlen "$@"' "$root"/usr/lib/*/wireshark/extcap/quarlen
    man -l "$root/usr/share/man/man1/quarlen.1.gz" >/dev/null
    echo "== package checked"
fi
echo "$deb"

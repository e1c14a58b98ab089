#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(cmake g++ make qt6-base-dev qt6-base-dev-tools libgl-dev libgtest-dev libgmock-dev
      libbenchmark-dev python3 fonts-ipafont-gothic fonts-wine qt6-translations-l10n socat ncat tshark xvfb xauth libssl-dev openssl
      curl mbpoll lua5.4 python3-pymodbus redis-server redis-tools mosquitto mosquitto-clients
      ntpsec-ntpdate liblua5.4-dev pkg-config dpkg-dev help2man lintian desktop-file-utils appstream
      qt6-tools-dev qt6-l10n-tools)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
    echo "Please run as root: apt-get install -y ${missing[*]}" >&2
    exit 1
fi

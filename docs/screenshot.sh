#!/usr/bin/env bash
# Screenshot of Quarlen under a virtual display after a short exchange with real peers:
#   docs/screenshot.sh [out.png] [--log]
# Starts Xvfb, runs the app with --server, connects two socat clients that send bytes,
# clicks channel 0 so the receive view shows its bytes, optionally opens the log window
# (and sends a reply), then saves a PNG of the whole screen.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/quarlen.png}
withLog=${2:-}
for p in xvfb xdotool imagemagick socat; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        { apt-get install -y -qq "$p" >/dev/null 2>&1 || sudo apt-get install -y -qq "$p" >/dev/null; }
done
[ -x build/src/app/quarlen ] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build build -j"$(nproc)" --target quarlen >/dev/null; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export DISPLAY=:97
Xvfb $DISPLAY -screen 0 1400x800x24 >/dev/null 2>&1 & xvfb=$!
trap 'kill $app $xvfb 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true' EXIT
sleep 1
build/src/app/quarlen --server "$port" & app=$!
for _ in $(seq 50); do xdotool search --name '^Quarlen$' >/dev/null 2>&1 && break; sleep 0.2; done
win=$(xdotool search --name '^Quarlen$' | head -1)
xdotool windowmove "$win" 0 0; sleep 0.5
if [ "$withLog" = "--log" ]; then
    # The log tool button (third on the tool bar) opens the log window; put it beside the main window.
    xdotool mousemove 92 38 click 1; sleep 0.8
    logwin=$(xdotool search --name '^通信ログ$' | head -1)
    xdotool windowmove "$logwin" 890 0
fi
( printf 'HELLO QUARLEN\r\n'; sleep 1; printf '\x01\x02\x03\xfe\xff'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null & 
( printf 'second client'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null &
sleep 1.5
# Channel list line 0 sits near the top of the left panel.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 60)) $((Y + 287)) click 1
sleep 1
if [ "$withLog" = "--log" ]; then
    # Answer the peer from the send window: type two bytes and press "送信".
    xdotool mousemove $((X + 540)) $((Y + 440)) click 1; sleep 0.3
    xdotool type --delay 50 "4f4b0d0a"; sleep 0.3
    xdotool mousemove $((X + 840)) $((Y + 556)) click 1
fi
sleep 2
import -window root "$out"
echo "saved $out"

#!/usr/bin/env bash
# Response rule figures for docs/performance.md, side by side in one run: the answer latency of a
# rule headless and in the window (under Xvfb), the trigger page's for comparison, and a plain
# python asyncio server as the floor; then answers per second on 1 and on 100 connections.
#   bench/headless/rulesMeasure.sh [REQUESTS [SECONDS]]     (10 000 requests, 3 s by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-10000}
seconds=${2:-3}
build=${BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARLEN_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target quarlen trigger_latency >/dev/null
quarlen=$build/src/app/quarlen
latency=$build/bench/headless/trigger_latency
work=$(mktemp -d)
"$latency" --project "$work/trigger.qrp"
"$latency" --rules-project "$work/rules.qrp"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
headless() { # stderr file, arguments...
    local err=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quarlen" --headless "$@" 2>"$err" &
    pids+=($!)
}
portOf() {
    for _ in $(seq 100); do
        grep -o 'ポート[0-9]*' "$1" | grep -o '[0-9]*' && return 0
        sleep 0.1
    done
    return 1
}
nproc | sed 's/^/cores: /'

echo "== python asyncio floor"
python3 bench/headless/asyncioAnswer.py >"$work/asyncio.port" &
floor=$!
pids+=($floor)
for _ in $(seq 50); do [ -s "$work/asyncio.port" ] && break; sleep 0.1; done
"$latency" "$(cat "$work/asyncio.port")" "$requests" 300
"$latency" --rate "$(cat "$work/asyncio.port")" 1 "$seconds"
"$latency" --rate "$(cat "$work/asyncio.port")" 100 "$seconds"
kill "$floor"

echo "== headless response rule"
headless "$work/rules.err" --server 0 --channels 128 --project "$work/rules.qrp"
server=$!
port=$(portOf "$work/rules.err")
"$latency" "$port" "$requests" 300
"$latency" --rate "$port" 1 "$seconds"
"$latency" --rate "$port" 100 "$seconds"
kill -TERM "$server"
wait "$server" || true

echo "== headless trigger page (the tick)"
headless "$work/trigger.err" --server 0 --project "$work/trigger.qrp" --send trigger
server=$!
"$latency" "$(portOf "$work/trigger.err")" "$requests" 300
kill -TERM "$server"
wait "$server" || true

echo "== window under Xvfb, response rule (log window closed)"
exec 3< <(Xvfb -displayfd 1 -screen 0 1400x800x24 2>/dev/null)
pids+=($!)
read -r display <&3
export DISPLAY=:$display
unset QT_QPA_PLATFORM
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$quarlen" --project "$work/rules.qrp" --server "$port" >/dev/null 2>&1 &
window=$!
pids+=($window)
for _ in $(seq 50); do xdotool search --name '^Quarlen$' >/dev/null 2>&1 && break; sleep 0.2; done
sleep 1
"$latency" "$port" "$requests" 300
"$latency" --rate "$port" 1 "$seconds"

#!/usr/bin/env bash
# The headless runner's figures for docs/performance.md: the trigger answer latency headless and in
# the window (under Xvfb, same project), and the idle CPU of both while listening with no traffic.
#   bench/headless/measure.sh [REQUESTS]      (10 000 by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-10000}
build=${BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARLEN_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target quarlen trigger_latency >/dev/null
quarlen=$build/src/app/quarlen
latency=$build/bench/headless/trigger_latency
work=$(mktemp -d)
project=$work/trigger.qrp
"$latency" --project "$project"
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
portOf() { # the port a --server 0 run tells on standard error
    for _ in $(seq 100); do
        grep -o 'ポート[0-9]*' "$1" | grep -o '[0-9]*' && return 0
        sleep 0.1
    done
    return 1
}
cpuMs() { # utime + stime of a process, in ms
    awk -v tck="$(getconf CLK_TCK)" '{print ($14 + $15) * 1000 / tck}' "/proc/$1/stat"
}
idleCpu() { # pid: CPU ms over 30 s
    local a b
    a=$(cpuMs "$1")
    sleep 30
    b=$(cpuMs "$1")
    echo "$a $b" | awk '{printf "%.0f ms of CPU in 30 s (%.2f %%)\n", $2 - $1, ($2 - $1) / 300}'
}

echo "== headless trigger latency"
headless "$work/trigger.err" --server 0 --project "$project" --send trigger
server=$!
"$latency" "$(portOf "$work/trigger.err")" "$requests"
kill -TERM "$server"
wait "$server"

echo "== headless idle CPU (listening, no client)"
headless "$work/idle.err" --server 0
idle=$!
portOf "$work/idle.err" >/dev/null
sleep 1
idleCpu "$idle"
kill -TERM "$idle"
wait "$idle"

echo "== window under Xvfb, same project"
exec 3< <(Xvfb -displayfd 1 -screen 0 1400x800x24 2>/dev/null)
pids+=($!)
read -r display <&3
export DISPLAY=:$display
unset QT_QPA_PLATFORM
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$quarlen" --project "$project" --server "$port" >/dev/null 2>&1 &
window=$!
pids+=($window)
for _ in $(seq 50); do xdotool search --name '^Quarlen$' >/dev/null 2>&1 && break; sleep 0.2; done
win=$(xdotool search --name '^Quarlen$' | head -1)
sleep 1
echo -n "window idle CPU (listening, no client): "
idleCpu "$window"
xdotool windowmove "$win" 0 0
sleep 0.5
# The custom send tool button, then its trigger page (the window opens at fixed places).
xdotool mousemove 60 38 click 1
sleep 1
xdotool mousemove 522 114 click 1
sleep 0.5
# The client waits 3 s before its first request; meanwhile its channel line is selected (the
# window answers selected channels only) and "送信開始" is pressed.
"$latency" "$port" "$requests" 3000 &
client=$!
sleep 1
xdotool mousemove 60 287 click 1
sleep 0.5
xdotool mousemove 722 497 click 1
wait "$client"

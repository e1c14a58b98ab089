#!/usr/bin/env bash
# The headless runner's figures for docs/performance.md: the trigger answer latency headless and in
# the window (under Xvfb, same project), and the idle CPU of both while listening with no traffic.
#   bench/headless/measure.sh [REQUESTS]      (10 000 by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-10000}
source bench/headless/common.sh
project=$work/trigger.qrp
"$latency" --project "$project"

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
startWindow "$project"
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
xdotool mousemove 60 312 click 1
sleep 0.5
xdotool mousemove 722 497 click 1
wait "$client"

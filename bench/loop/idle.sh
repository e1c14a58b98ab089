#!/usr/bin/env bash
# CPU and wake-ups of an idle Quarlen under a virtual display: not connected, then listening
# with nothing arriving. utime+stime from /proc/PID/stat, wake-ups as the growth of
# voluntary_ctxt_switches in /proc/PID/status (every sleep that ends is one).
#   bench/loop/idle.sh [quarlen binary=build-bench/src/app/quarlen] [seconds=30]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build-bench/src/app/quarlen}
secs=${2:-30}
[ -x "$bin" ] || { echo "no $bin: cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUARLEN_BENCH=ON && cmake --build build-bench --target quarlen" >&2; exit 1; }
source "$(dirname "$0")/xvfb.sh"
app=""
trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $xvfb 2>/dev/null; true' EXIT
hz=$(getconf CLK_TCK)

measure() { # label, then the app's arguments
    local label=$1; shift
    "$bin" "$@" >/dev/null 2>&1 & app=$!
    sleep 3 # start-up done, window shown
    read -r -a s0 < <(cut -d' ' -f14,15 /proc/$app/stat)
    v0=$(awk '/^voluntary_ctxt_switches/ {print $2}' /proc/$app/status)
    n0=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' /proc/$app/status)
    sleep "$secs"
    read -r -a s1 < <(cut -d' ' -f14,15 /proc/$app/stat)
    v1=$(awk '/^voluntary_ctxt_switches/ {print $2}' /proc/$app/status)
    n1=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' /proc/$app/status)
    if [ $# -gt 0 ] && ! ss -ltn | grep -q ":$port "; then echo "$label: not listening on $port" >&2; fi
    kill $app; wait $app 2>/dev/null || true; app=""
    awk -v l="$label" -v t=$(( (s1[0]+s1[1]) - (s0[0]+s0[1]) )) -v hz="$hz" -v s="$secs" -v v=$((v1-v0)) -v n=$((n1-n0)) \
        'BEGIN { printf "%-26s cpu %.2f %% of a core, %.1f wake-ups/s (%d voluntary, %d involuntary switches in %d s)\n", l, 100*t/hz/s, v/s, v, n, s }'
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "$bin, $(nproc) cores, ${secs} s each"
measure "not connected"
measure "listening, no traffic" --server "$port"

#!/usr/bin/env bash
# 1 KiB datagrams received per second, Quarlen (its window's loop, the sender's channel shown
# in hex) and a socat UDP receiver side by side, each against the same sender for the same
# time; the loss is the kernel's count of datagrams it dropped at the receiving socket.
#   bench/udp/receive.sh [build=build-bench] [seconds=5] [rounds=3] [rates="0 20000"]
# A rate of 0 sends as fast as the sending socket takes datagrams.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
seconds=${2:-5}
rounds=${3:-3}
rates=${4:-0 20000}
bench=$build/bench/udp/udp_bench
[ -x "$bench" ] || { echo "no $bench (see docs/performance.md for the build)" >&2; exit 1; }
command -v socat >/dev/null || { echo "needs socat" >&2; exit 1; }
freePort() { python3 -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The drops column of a bound UDP socket in /proc/net/udp.
drops() { awk -v p="$(printf ':%04X' "$1")" 'index($2, p) { print $NF; exit }' /proc/net/udp; }

echo "$(nproc) cores, $seconds s a run"
for rate in $rates; do
    for round in $(seq "$rounds"); do
        port=$(freePort)
        out=$(mktemp)
        "$bench" receive "$port" >"$out" 2>/dev/null & app=$!
        for _ in $(seq 200); do grep -q listening "$out" && break; sleep 0.05; done
        sent=$("$bench" send "$port" "$seconds" "$rate")
        wait $app
        echo "rate $rate round $round Quarlen: $sent; $(grep received "$out")"
        port=$(freePort)
        bytes=$(mktemp)
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        wc -c <"$fifo" >"$bytes" & counter=$!
        timeout $((seconds + 10)) socat -u UDP-RECV:"$port",bind=127.0.0.1 - >"$fifo" & receiver=$!
        for _ in $(seq 200); do [ -n "$(drops "$port")" ] && break; sleep 0.05; done
        sent=$("$bench" send "$port" "$seconds" "$rate")
        sleep 1
        lost=$(drops "$port")
        kill $receiver 2>/dev/null || true
        wait $receiver $counter 2>/dev/null || true
        rm -f "$fifo"
        echo "rate $rate round $round socat:   $sent; received $(( $(cat "$bytes") / 1024 )) datagrams, kernel drops $lost"
        rm -f "$out" "$bytes"
    done
done

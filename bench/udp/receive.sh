#!/usr/bin/env bash
# Datagrams received per second, Quarlen (its window's loop, the sender's channel shown in hex)
# and a socat UDP receiver side by side, each against the same sender for the same time; the
# loss is the kernel's count of datagrams it dropped at the receiving socket.
#   bench/udp/receive.sh [build=build-bench] [seconds=5] [rounds=3] [rates="0 20000"]
#                        [sizes=1024] [senders=1]
# A rate of 0 sends as fast as the sending socket takes datagrams; senders is the number of
# threads sending through the one socket (one peer). Every run must account for every datagram
# (received + dropped = sent); one that does not is reported and the script fails at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
seconds=${2:-5}
rounds=${3:-3}
rates=${4:-0 20000}
sizes=${5:-1024}
senders=${6:-1}
bench=$build/bench/udp/udp_bench
[ -x "$bench" ] || { echo "no $bench (see docs/performance.md for the build)" >&2; exit 1; }
command -v socat >/dev/null || { echo "needs socat" >&2; exit 1; }
freePort() { python3 -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The drops column of a bound UDP socket in /proc/net/udp.
drops() { awk -v p="$(printf ':%04X' "$1")" 'index($2, p) { print $NF; exit }' /proc/net/udp; }
# Packets every CPU's input backlog dropped (machine-wide): a loss before any socket sees it.
backlogDrops() { local n=0 d; while read -r _ d _; do n=$((n + 16#$d)); done </proc/net/softnet_stat; echo $n; }

results=$(mktemp)
failures=0
trap 'rm -f "$results"' EXIT
# receiver size rate round sent received dropped backlog
check() {
    echo "$*" >>"$results"
    local what="$1 size $2 rate $3 round $4"
    if [ -z "$6" ] || [ -z "$7" ] || [ $(($6 + $7)) -ne "$5" ]; then
        echo "FAIL $what: sent $5, received ${6:-?} + dropped ${7:-?} do not add up" \
             "(input backlog drops on the machine meanwhile: $8)" >&2
        failures=$((failures + 1))
    fi
}

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $seconds s a run, $senders sending thread(s)"
for size in $sizes; do
for rate in $rates; do
    for round in $(seq "$rounds"); do
        port=$(freePort)
        out=$(mktemp)
        "$bench" receive "$port" "$size" >"$out" 2>/dev/null & app=$!
        for _ in $(seq 200); do grep -q listening "$out" && break; sleep 0.05; done
        backlog=$(backlogDrops)
        sent=$("$bench" send "$port" "$seconds" "$rate" "$size" "$senders" | awk '{ print $2 }')
        wait $app || true
        line=$(grep received "$out" || true)
        echo "size $size rate $rate round $round Quarlen: sent $sent; ${line:-no result}"
        check Quarlen "$size" "$rate" "$round" "$sent" "$(awk '{ print $2 }' <<<"$line")" \
              "$(awk '{ print $6 }' <<<"$line" | tr -d ,)" $(($(backlogDrops) - backlog))

        port=$(freePort)
        bytes=$(mktemp)
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        wc -c <"$fifo" >"$bytes" & counter=$!
        # -b: socat reads 8 KiB by default and would cut a larger datagram.
        timeout $((seconds + 10)) socat -u -b 65536 UDP-RECV:"$port",bind=127.0.0.1 - >"$fifo" & receiver=$!
        for _ in $(seq 200); do [ -n "$(drops "$port")" ] && break; sleep 0.05; done
        backlog=$(backlogDrops)
        sent=$("$bench" send "$port" "$seconds" "$rate" "$size" "$senders" | awk '{ print $2 }')
        sleep 1
        lost=$(drops "$port")
        kill $receiver 2>/dev/null || true
        wait $receiver $counter 2>/dev/null || true
        rm -f "$fifo"
        got=$(cat "$bytes")
        echo "size $size rate $rate round $round socat:   sent $sent; received $((got / size)) datagrams," \
             "kernel drops $lost$([ $((got % size)) -eq 0 ] || echo ", BYTES NOT A WHOLE NUMBER OF DATAGRAMS")"
        [ $((got % size)) -eq 0 ] || got=
        check socat "$size" "$rate" "$round" "$sent" "${got:+$((got / size))}" "$lost" \
              $(($(backlogDrops) - backlog))
        rm -f "$out" "$bytes"
    done
done
done

# Datagrams received a second over the sender's time, median (min-max) of the rounds.
python3 - "$results" "$seconds" <<'EOF'
import statistics, sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) < 7 or not f[5] or not f[6].isdigit():
        continue
    runs[(int(f[1]), int(f[2]), f[0])].append((int(f[4]), int(f[5]), int(f[6])))
seconds = float(sys.argv[2])
def span(values, form):
    return f"{form(statistics.median(values))} ({form(min(values))}-{form(max(values))})"
count = lambda v: f"{v:,.0f}".replace(",", " ")
share = lambda v: f"{v:.1f} %"
print("\nsize  rate  receiver  datagrams/s received  dropped  sent")
for (size, rate, who), r in sorted(runs.items(), key=lambda k: (k[0][0], k[0][1] != 0, k[0][1], k[0][2])):
    print(f"{size} {rate or 'full'} {who}: {span([g / seconds for _, g, _ in r], count)} /s;"
          f" {span([100 * d / s for s, _, d in r], share)} dropped;"
          f" {span([s for s, _, _ in r], count)} sent")
EOF
[ "$failures" -eq 0 ] || { echo "$failures run(s) did not account for every datagram" >&2; exit 1; }

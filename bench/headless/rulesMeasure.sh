#!/usr/bin/env bash
# Response rule figures for docs/performance.md, side by side in one run: the answer latency of a
# rule headless and in the window (under Xvfb), the trigger page's for comparison, and a plain
# python asyncio server as the floor; then answers per second on 1 and on 100 connections.
#   bench/headless/rulesMeasure.sh [REQUESTS [SECONDS]]     (10 000 requests, 3 s by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-10000}
seconds=${2:-3}
source bench/headless/common.sh
"$latency" --project "$work/trigger.qrp"
"$latency" --rules-project "$work/rules.qrp"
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
startWindow "$work/rules.qrp"
sleep 1
"$latency" "$port" "$requests" 300
"$latency" --rate "$port" 1 "$seconds"

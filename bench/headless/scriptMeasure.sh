#!/usr/bin/env bash
# Device script figures for docs/performance.md, side by side in one run: the answer latency of a
# device script against a response rule for the same request (Q? answered OK, and a Modbus/TCP
# read of two holding registers), headless; then answers per second on 1 and on 100 connections
# for each. The library's own cost per reception is bench/script/script_bench.
#   bench/headless/scriptMeasure.sh [REQUESTS [SECONDS]]     (10 000 requests, 3 s by default)
set -euo pipefail
cd "$(dirname "$0")/../.."
requests=${1:-10000}
seconds=${2:-3}
source bench/headless/common.sh
"$latency" --rules-project "$work/rules.qrp"
"$latency" --script-project "$work/script.qrp"
"$latency" --modbus --rules-project "$work/mbrules.qrp"
"$latency" --modbus --script-project "$work/mbscript.qrp"
nproc | sed 's/^/cores: /'
uptime

run() { # name, project, trigger_latency's leading options
    local name=$1 project=$2
    shift 2
    echo "== $name"
    local given=(--project "$project")
    [ "$project" = "$work/empty.qrp" ] && given=(--script "$work/example.lua")
    headless "$work/$name.err" --server 0 --channels 128 "${given[@]}"
    local server=$!
    local port
    port=$(portOf "$work/$name.err")
    "$latency" "$@" "$port" "$requests" 300
    "$latency" "$@" --rate "$port" 1 "$seconds"
    "$latency" "$@" --rate "$port" 100 "$seconds"
    kill -TERM "$server"
    wait "$server" || true
}
# Alternated, twice, so that the machine's load falls on both alike.
for round in 1 2; do
    run "rule-Q-$round" "$work/rules.qrp"
    run "script-Q-$round" "$work/script.qrp"
    run "rule-modbus-$round" "$work/mbrules.qrp" --modbus
    run "script-modbus-$round" "$work/mbscript.qrp" --modbus
    # The example device (two units, every table, the sine and ramp timers) answering the same read.
    cp examples/scripts/modbusRegisters.lua "$work/example.lua"
    run "example-modbus-$round" "$work/empty.qrp" --modbus
done

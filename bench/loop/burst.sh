#!/usr/bin/env bash
# The window's own loop under a virtual display while peers stream into it (loop_bench receive,
# the senders in the same process): rate, the longest gap between two paints of the receive
# view and how late a 10 ms timer fires, RUNS times.
#   bench/loop/burst.sh [loop_bench=build-bench/bench/engine/loop_bench] [connections=100] [MiB each=33] [runs=3] [log=0]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build-bench/bench/engine/loop_bench}
conns=${2:-100}
mib=${3:-33}
runs=${4:-3}
log=${5:-0}
[ -x "$bin" ] || { echo "no $bin (configure with -DQUARLEN_BENCH=ON)" >&2; exit 1; }
source "$(dirname "$0")/xvfb.sh"
trap 'kill $xvfb 2>/dev/null; true' EXIT
for _ in $(seq "$runs"); do
    QT_QPA_PLATFORM=xcb "$bin" receive "$conns" "$mib" "$log" 1 2>/dev/null
done

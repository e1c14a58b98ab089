#!/usr/bin/env bash
# Another client's answer while one peer streams a line that never ends: the answer latency of
# `Q?` on a second connection, with no streamer and with one, for each build given (side by side
# in one run). The project holds the request's rule and the SCPI example's default `\*\n`, and
# the `\*A{200}B` of the worst case.
#   bench/headless/streamingPeerMeasure.sh BUILD... [-- REQUESTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
builds=()
requests=300
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then requests=$2; shift 2; continue; fi
    builds+=("$1"); shift
done
[ ${#builds[@]} -gt 0 ] || builds=(build-bench)
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
printf '[Quarlen]\r\n:RULES="true"\r\n:RULE1="true"\r\n:RULE1KIND="text"\r\n:RULE1MATCH="Q?"\r\n:RULE1ANSWER="%%22OK\\r\\n%%22"\r\n:RULE2="true"\r\n:RULE2KIND="text"\r\n:RULE2MATCH="\\*\\n"\r\n:RULE2IGNORECASE="true"\r\n:RULE2ANYLINEEND="true"\r\n:RULE2ANSWER="%%22ERR\\n%%22"\r\n:RULE3="true"\r\n:RULE3KIND="text"\r\n:RULE3MATCH="\\*%sB"\r\n:RULE3ANSWER="%%22B\\n%%22"\r\n' "$(printf 'A%.0s' $(seq 200))" >"$work/stream.qrp"
cat >"$work/stream.py" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setblocking(True)
chunk = b"A" * 4096
end = time.time() + float(sys.argv[2])
sent = 0
while time.time() < end:
    sent += s.send(chunk)
print("streamed", sent, "bytes", file=sys.stderr)
PY
nproc | sed 's/^/cores: /'
for build in "${builds[@]}"; do
    quarlen=$build/src/app/quarlen
    latency=$build/bench/headless/trigger_latency
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$quarlen" --headless --server 0 --project "$work/stream.qrp" 2>"$work/err" &
    server=$!
    pids+=($server)
    port=
    for _ in $(seq 100); do port=$(grep -o 'ポート[0-9]*' "$work/err" | grep -o '[0-9]*' || true); [ -n "$port" ] && break; sleep 0.1; done
    echo "== $build: no streamer"
    "$latency" "$port" "$requests" 300
    echo "== $build: one peer streaming a line with no end"
    python3 "$work/stream.py" "$port" 60 &
    streamer=$!
    pids+=($streamer)
    sleep 1
    timeout 55 "$latency" "$port" "$requests" 300 || echo "(did not finish in 55 s)"
    kill "$streamer" 2>/dev/null || true
    kill -TERM "$server"
    wait "$server" 2>/dev/null || true
done

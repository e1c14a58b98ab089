#!/usr/bin/env bash
# The wire guard: receive rates side by side in one run, with the ratios the aims are set in.
# One connection (MIB MiB from a C sender) into the window (channel 0 shown in hex, under a
# virtual display), log closed and open, beside socat and a one-thread C epoll reader (1 KiB and
# 64 KiB a recv); 100 connections x 2 MiB into the headless runner beside the same C reader and
# socat's fork server. Receivers are taken in turn, RUNS times, rotated each run; then min /
# median / max and the ratios of the medians. A last run of each Quarlen case counts, with perf
# stat attached, its system calls and page faults per MiB. With BEFORE (another build folder),
# that build's Quarlen cases run beside this one's in the same turns.
#   bench/wire/guard.sh [BUILD=build-bench] [RUNS=5] [MIB=50] [BEFORE]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
runs=${2:-5}
mib=${3:-50}
before=${4:-}
many=100
manyMib=2
wire=$build/bench/wire/wire_bench
for f in "$wire" "$build/bench/engine/loop_bench" "$build/src/app/quarlen"; do
    [ -x "$f" ] || { echo "no $f: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DQUARLEN_BENCH=ON && cmake --build $build -j4 --target quarlen loop_bench wire_bench" >&2; exit 1; }
done
for t in Xvfb socat ss; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
havePerf=""; command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1 && havePerf=1
source bench/loop/xvfb.sh
app=""
trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $xvfb 2>/dev/null; true' EXIT

freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitListen() { for _ in $(seq 200); do ss -ltn | grep -q ":$1 " && return 0; sleep 0.05; done; return 1; }
stats() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR]; else printf "-" }'; }
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Starts receiver KEY listening on PORT; sets app. Quarlen's window waits for its client and
# shows channel 0 in hex by itself (loop_bench serve).
start() { # key port
    local key=$1 port=$2 b=$build
    case $key in before-*) b=$before ;; esac
    case $key in
    *q1-closed) QT_QPA_PLATFORM=xcb "$b/bench/engine/loop_bench" serve "$port" 32 0 >/dev/null 2>&1 & app=$! ;;
    *q1-open) QT_QPA_PLATFORM=xcb "$b/bench/engine/loop_bench" serve "$port" 32 1 >/dev/null 2>&1 & app=$! ;;
    *q100) env -u DISPLAY QT_QPA_PLATFORM=offscreen "$b/src/app/quarlen" --headless --server "$port" --channels $many >/dev/null 2>&1 & app=$! ;;
    socat1) socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" - >/dev/null 2>&1 & app=$! ;;
    socat100) socat -u "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" - >/dev/null 2>&1 & app=$! ;;
    c1-1k) "$wire" read "$port" 1024 1 & app=$! ;;
    c1-64k) "$wire" read "$port" 65536 1 & app=$! ;;
    c100) "$wire" read "$port" 65536 $many & app=$! ;;
    esac
    waitListen "$port" || echo "$key did not listen on $port" >&2
}
stop() { kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; app=""; }

declare -A rates counted
# One timed transfer into KEY; with COUNT set, perf stat counts the receiver meanwhile.
transfer() { # key
    local key=$1 port conns=1 each=$mib out counts=""
    case $key in *100) conns=$many; each=$manyMib ;; esac
    port=$(freePort)
    start "$key" "$port"
    if [ -n "${COUNT:-}" ]; then
        counts=$(mktemp)
        perf stat -x, -e raw_syscalls:sys_enter,syscalls:sys_enter_recvfrom,syscalls:sys_enter_epoll_wait,page-faults \
            -p "$app" -o "$counts" 2>/dev/null & perfPid=$!
    fi
    out=$("$wire" send "$port" "$each" "$conns" 1500)
    if [ -n "$counts" ]; then
        kill -INT $perfPid; wait $perfPid 2>/dev/null || true
        awk -F, -v mib=$((each * conns)) -v k="$key" '
            $3 ~ /raw_syscalls/ { s = $1 } $3 ~ /recvfrom/ { r = $1 } $3 ~ /epoll_wait/ { w = $1 } $3 ~ /page-faults/ { f = $1 }
            END { printf "%-18s system calls %7.0f / MiB (recvfrom %6.0f, epoll_wait %6.0f), page faults %6.1f / MiB\n", k, s / mib, r / mib, w / mib, f / mib }' \
            "$counts"
        rm -f "$counts"
    else
        rates[$key]+="$(awk '{ print $1 }' <<<"$out") "
        printf '  %-18s %s\n' "$key" "$out"
    fi
    stop
}

one=(q1-closed q1-open socat1 c1-1k c1-64k)
hundred=(q100 c100 socat100)
if [ -n "$before" ]; then one+=(before-q1-closed before-q1-open); hundred+=(before-q100); fi
all=("${one[@]}" "${hundred[@]}")
echo "$build${before:+ beside $before}, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); 1 x $mib MiB and $many x $manyMib MiB, $runs runs"
for run in $(seq "$runs"); do
    echo "-- run $run"
    n=${#all[@]}
    for i in $(seq 0 $((n - 1))); do transfer "${all[$(( (i + run) % n ))]}"; done
done

echo "-- MB/s, min / median / max over $runs runs"
for key in "${all[@]}"; do printf '%-18s %s\n' "$key" "$(tr ' ' '\n' <<<"${rates[$key]}" | grep . | stats)"; done
ratio() { # label a b
    awk -v a="$(median "${rates[$2]}")" -v b="$(median "${rates[$3]}")" -v l="$1" 'BEGIN { printf "%-46s %.2f\n", l, a / b }'
}
echo "-- ratios of the medians"
for p in "" before-; do
    [ -n "$p" ] && [ -z "$before" ] && continue
    ratio "${p}one connection, log closed / socat" ${p}q1-closed socat1
    ratio "${p}one connection, log open / socat" ${p}q1-open socat1
    ratio "${p}100 connections headless / C epoll reader" ${p}q100 c100
    ratio "${p}100 connections headless / socat fork server" ${p}q100 socat100
done
ratio "C reader 1 KiB / socat" c1-1k socat1
ratio "C reader 64 KiB / socat" c1-64k socat1
if [ -n "$havePerf" ]; then
    echo "-- counted (perf stat attached, one more transfer each)"
    for key in "${all[@]}"; do case $key in *q1-*|*q100) COUNT=1 transfer "$key" ;; esac; done
else
    echo "-- perf stat with tracepoints not available: no counts"
fi

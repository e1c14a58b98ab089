#!/usr/bin/env bash
# Captures under a virtual display, side by side in one run: peers send as fast as they can to
# Quarlen listening with channel 0 shown in hex (log window closed, then open), to Packet
# Sender's TCP server and to socat (the practical limit: it only reads), alternated RUNS times;
# then min / median / max of each. The rate comes from sender.py: the time until the receiver
# closes each half-closed connection, which it does only after reading its last byte. While
# the bytes arrive, the "ファイル" menu is opened every 0.5 s (alt+f) and the time until a new
# window of the process is mapped is taken (xdotool's own start-up, ~2-5 ms, is in the figure).
# With CONNECTIONS > 1, Quarlen is bench/engine/loop_bench serve (the same windows, with a
# channel list of 100 lines), socat a fork server, and the log stays closed.
#   bench/loop/capture.sh [quarlen binary=build-bench/src/app/quarlen] [MiB=50] [runs=3] [connections=1]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build-bench/src/app/quarlen}
mib=${2:-50}
runs=${3:-3}
conns=${4:-1}
here=bench/loop
loopBench=$(dirname "$bin")/../../bench/engine/loop_bench
[ -x "$bin" ] || { echo "no $bin (see docs/performance.md for the build)" >&2; exit 1; }
[ "$conns" -eq 1 ] || [ -x "$loopBench" ] || { echo "no $loopBench (configure with -DQUARLEN_BENCH=ON)" >&2; exit 1; }
for t in Xvfb xdotool python3 socat; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
source $here/xvfb.sh
app=""; sender=""
trap '[ -n "$app" ] && kill $app 2>/dev/null; [ -n "$sender" ] && kill $sender 2>/dev/null; kill $xvfb 2>/dev/null; true' EXIT

freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitWindow() { # name pattern -> window id
    for _ in $(seq 100); do xdotool search --name "$1" >/dev/null 2>&1 && break; sleep 0.1; done
    xdotool search --name "$1" | head -1
}
waitListen() { for _ in $(seq 100); do ss -ltn | grep -q ":$1 " && return 0; sleep 0.1; done; return 1; }
now() { date +%s%N; }

# Opens the menu bar's first menu, times until its popup is mapped, closes it; prints ms.
menuOpenMs() { # window pid
    local before after t0 t1
    before=$(xdotool search --onlyvisible --pid "$2" 2>/dev/null | sort | tr '\n' ' ')
    xdotool windowfocus "$1" 2>/dev/null || true
    t0=$(now)
    xdotool key --window "$1" alt+f
    for _ in $(seq 2000); do
        after=$(xdotool search --onlyvisible --pid "$2" 2>/dev/null | sort | tr '\n' ' ')
        [ "$after" != "$before" ] && break
    done
    t1=$(now)
    xdotool key Escape
    [ "$after" != "$before" ] && echo $(( (t1 - t0) / 1000000 )) || echo "never"
}

# min / median / max of numbers on standard input.
stats() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR]; else printf "-" }'; }

declare -A rates menus
# Runs the capture against a running receiver; menu timings every 0.5 s until the sender ends
# (no window: none).
capture() { # key label window pid port
    local key=$1 label=$2 win=$3 pid=$4 port=$5 times=() out rate
    out=$(mktemp)
    python3 $here/sender.py "$port" "$mib" 1.5 "$conns" >"$out" & sender=$!
    sleep 1 # connected, not yet sending
    if [ -n "${clickChannel:-}" ]; then xdotool mousemove $((X + 60)) $((Y + 287)) click 1; fi # channel 0: hex view
    sleep 0.6
    if [ -n "${SHOT:-}" ]; then import -window root "$SHOT"; fi
    while kill -0 $sender 2>/dev/null; do
        if [ -n "$win" ]; then times+=("$(menuOpenMs "$win" "$pid")"); fi
        [ -n "$pid" ] && [ -r /proc/$pid/status ] && cp /proc/$pid/status "$out.status" 2>/dev/null || true
        sleep 0.5
    done
    wait $sender || true; sender=""
    rate=$(awk '{ print $1 }' "$out")
    rates[$key]+="$rate "
    local menu="-"
    if [ ${#times[@]} -gt 0 ]; then
        menus[$key]+="${times[*]} "
        menu=$(printf '%s\n' "${times[@]}" | stats)
    fi
    local peak=""
    [ -n "$pid" ] && [ -r /proc/$pid/status ] && cp /proc/$pid/status "$out.status" 2>/dev/null || true
    [ ! -s "$out.status" ] || peak=", peak RSS $(awk '/^VmHWM/ { printf "%.0f MB", $2 / 1000 }' "$out.status")"
    printf '%-24s %s; menu opened in %s ms (%d tries)%s\n' "$label" "$(cat "$out")" "$menu" ${#times[@]} "$peak"
    rm -f "$out" "$out.status"
}

quarlen() { # log: closed | open
    local log=$1 port win
    port=$(freePort)
    if [ "$conns" -eq 1 ]; then
        "$bin" --server "$port" >/dev/null 2>&1 & app=$!
    else
        QT_QPA_PLATFORM=xcb "$loopBench" serve "$port" 100 >/dev/null 2>&1 & app=$!
    fi
    win=$(waitWindow '^Quarlen$')
    xdotool windowmove "$win" 0 0; sleep 0.8
    eval "$(xdotool getwindowgeometry --shell "$win")"
    if [ "$log" = open ]; then
        xdotool mousemove 92 38 click 1; sleep 0.8 # the log tool button
        logwin=$(xdotool search --onlyvisible --pid "$app" | grep -vx "$win" | head -1)
        [ -n "$logwin" ] || { echo "the log window did not open" >&2; exit 1; }
        xdotool windowmove "$logwin" 890 0; sleep 0.3
    fi
    waitListen "$port" || echo "Quarlen did not listen on $port" >&2
    if [ "$run" -eq 1 ]; then
        rest=()
        for _ in 1 2 3 4 5; do rest+=("$(menuOpenMs "$win" "$app")"); sleep 0.3; done
        echo "Quarlen, log $log, no traffic: menu opened in (ms) ${rest[*]}"
    fi
    local click=1
    [ "$conns" -eq 1 ] || click="" # loop_bench shows channel 0 in hex by itself
    clickChannel=$click capture "quarlen-$log" "Quarlen, log $log:" "$win" "$app" "$port"
    kill $app; wait $app 2>/dev/null || true; app=""
}

packetSender() {
    # Packet Sender needs xrandr to start under Xvfb; its TCP server keeps the connection open
    # with persistentTCPCheck=true.
    command -v xrandr >/dev/null || echo "Packet Sender under Xvfb needs xrandr (x11-xserver-utils)" >&2
    local home port win
    home=$(mktemp -d); port=$(freePort)
    mkdir -p "$home/.config/Dan Nagle" "$home/.local/share/PacketSender"
    for f in "$home/.config/Dan Nagle/PacketSender.ini" "$home/.local/share/PacketSender/ps_settings.ini"; do
        printf '[General]\ntcpPort=%s\ntcpServerEnable=true\npersistentTCPCheck=true\nudpServerEnable=false\nsslServerEnable=false\n' "$port" >"$f"
    done
    HOME=$home packetsender >/dev/null 2>&1 & app=$!
    if waitListen "$port"; then
        win=$(xdotool search --sync --onlyvisible --pid $app 2>/dev/null | head -1)
        clickChannel="" capture packetsender "Packet Sender:" "$win" "$app" "$port"
    else
        echo "Packet Sender did not listen on $port (settings file not taken?)" >&2
    fi
    kill $app; wait $app 2>/dev/null || true; app=""; rm -rf "$home"
}

socatRun() {
    local port fork=""
    port=$(freePort)
    [ "$conns" -eq 1 ] || fork=",fork"
    socat -u "TCP-LISTEN:$port,reuseaddr$fork" - >/dev/null 2>&1 & app=$!
    waitListen "$port" || echo "socat did not listen on $port" >&2
    clickChannel="" capture socat "socat:" "" "$app" "$port"
    kill $app 2>/dev/null || true # without fork it ended with its connection
    wait $app 2>/dev/null || true; app=""
}

echo "$bin, $(nproc) cores, $conns x $mib MiB, $runs runs"
havePs=""; command -v packetsender >/dev/null && havePs=1
[ -n "$havePs" ] || echo "Packet Sender: not installed (packetsender not on PATH), not run"
for run in $(seq "$runs"); do
    echo "-- run $run"
    quarlen closed
    [ "$conns" -eq 1 ] && quarlen open
    [ -n "$havePs" ] && packetSender
    socatRun
done

echo "-- min / median / max over $runs runs"
for key in quarlen-closed quarlen-open packetsender socat; do
    [ -n "${rates[$key]:-}" ] || continue
    r=$(tr ' ' '\n' <<<"${rates[$key]}" | grep . | stats)
    m="-"
    [ -n "${menus[$key]:-}" ] && m=$(tr ' ' '\n' <<<"${menus[$key]}" | grep . | sed 's/never/99999/' | stats)
    printf '%-16s %s MB/s; menu %s ms\n' "$key" "$r" "$m"
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
s=$(median "${rates[socat]:-}")
for key in quarlen-closed quarlen-open; do
    [ -n "${rates[$key]:-}" ] && [ -n "$s" ] && awk -v q="$(median "${rates[$key]}")" -v s="$s" -v k="$key" \
        'BEGIN { printf "%s median / socat median: %.2f\n", k, q / s }'
done
true

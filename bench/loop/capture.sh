#!/usr/bin/env bash
# A 50 MiB capture under a virtual display: one peer sends as fast as it can to Quarlen
# listening with channel 0 shown in hex, with the log window closed and then open. Prints the
# rate (sender.py: the time until Quarlen closes the half-closed connection, which it does only
# after reading the last byte) and how long the "ファイル" menu takes to open while the bytes
# arrive: alt+f is pressed every 0.5 s and the time until a new window of the process is
# mapped is taken (xdotool's own start-up, ~2-5 ms, is in the figure).
# With Packet Sender on PATH it runs the same capture against Packet Sender's TCP server.
#   bench/loop/capture.sh [quarlen binary=build-bench/src/app/quarlen] [MiB=50]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${1:-build-bench/src/app/quarlen}
mib=${2:-50}
here=bench/loop
[ -x "$bin" ] || { echo "no $bin (see docs/performance.md for the build)" >&2; exit 1; }
for t in Xvfb xdotool python3; do command -v $t >/dev/null || { echo "needs $t" >&2; exit 1; }; done
source $here/xvfb.sh
app=""; sender=""
trap '[ -n "$app" ] && kill $app 2>/dev/null; [ -n "$sender" ] && kill $sender 2>/dev/null; kill $xvfb 2>/dev/null; true' EXIT

freePort() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitWindow() { # name pattern -> window id
    for _ in $(seq 100); do xdotool search --name "$1" >/dev/null 2>&1 && break; sleep 0.1; done
    xdotool search --name "$1" | head -1
}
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

# Runs the capture against a running receiver; menu timings every 0.5 s until the sender ends.
capture() { # label window pid port
    local label=$1 win=$2 pid=$3 port=$4 times=() out
    out=$(mktemp)
    python3 $here/sender.py "$port" "$mib" 1.5 >"$out" & sender=$!
    sleep 1 # connected, not yet sending
    if [ -n "${clickChannel:-}" ]; then xdotool mousemove $((X + 60)) $((Y + 287)) click 1; fi # channel 0: hex view
    sleep 0.6
    if [ -n "${SHOT:-}" ]; then import -window root "$SHOT"; fi
    while kill -0 $sender 2>/dev/null; do
        times+=("$(menuOpenMs "$win" "$pid")")
        sleep 0.5
    done
    wait $sender || true; sender=""
    stats=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "min %s, median %s, max %s ms (%d tries)", v[1], v[int((NR + 1) / 2)], v[NR], NR }')
    printf '%-22s %s; menu opened in %s\n' "$label" "$(cat "$out")" "$stats"
    rm -f "$out"
}

echo "$bin, $(nproc) cores, $mib MiB"
for log in closed open; do
    port=$(freePort)
    "$bin" --server "$port" >/dev/null 2>&1 & app=$!
    win=$(waitWindow '^Quarlen$')
    xdotool windowmove "$win" 0 0; sleep 0.8
    eval "$(xdotool getwindowgeometry --shell "$win")"
    if [ $log = open ]; then
        xdotool mousemove 92 38 click 1; sleep 0.8 # the log tool button
        logwin=$(xdotool search --onlyvisible --pid "$app" | grep -vx "$win" | head -1)
        [ -n "$logwin" ] || { echo "the log window did not open" >&2; exit 1; }
        xdotool windowmove "$logwin" 890 0; sleep 0.3
    fi
    rest=()
    for _ in 1 2 3 4 5; do rest+=("$(menuOpenMs "$win" "$app")"); sleep 0.3; done
    echo "Quarlen, log $log, no traffic: menu opened in (ms) ${rest[*]}"
    clickChannel=1 capture "Quarlen, log $log:" "$win" "$app" "$port"
    kill $app; wait $app 2>/dev/null || true; app=""
done

if command -v packetsender >/dev/null; then
    # Packet Sender needs xrandr to start under Xvfb; its TCP server keeps the connection open
    # with persistentTCPCheck=true.
    command -v xrandr >/dev/null || echo "Packet Sender under Xvfb needs xrandr (x11-xserver-utils)" >&2
    home=$(mktemp -d); port=$(freePort)
    mkdir -p "$home/.config/Dan Nagle" "$home/.local/share/PacketSender"
    for f in "$home/.config/Dan Nagle/PacketSender.ini" "$home/.local/share/PacketSender/ps_settings.ini"; do
        printf '[General]\ntcpPort=%s\ntcpServerEnable=true\npersistentTCPCheck=true\nudpServerEnable=false\nsslServerEnable=false\n' "$port" >"$f"
    done
    HOME=$home packetsender >/dev/null 2>&1 & app=$!
    for _ in $(seq 100); do ss -ltn | grep -q ":$port " && break; sleep 0.1; done
    win=$(xdotool search --sync --onlyvisible --pid $app 2>/dev/null | head -1)
    if ss -ltn | grep -q ":$port "; then
        clickChannel="" capture "Packet Sender:" "$win" "$app" "$port"
    else
        echo "Packet Sender did not listen on $port (settings file not taken?)" >&2
    fi
    kill $app; wait $app 2>/dev/null || true; app=""; rm -rf "$home"
else
    echo "Packet Sender: not installed (packetsender not on PATH), not run"
fi

#!/usr/bin/env bash
# Screenshots of Quarlen under a virtual display after a short exchange with real peers:
#   docs/screenshot.sh [out.png] [--log | --client | --connecting | --ipv6 | --filedialog | --settings | --sine | --trigger
#                                 | --rules | --closing]
#   (default)     --server with two socat clients; channel 0 clicked so its bytes show
#   --log         the same with the log window beside it, after a reply from the send window
#   --client      client mode against a socat listener that sends a few lines
#   --connecting  client mode connecting to a python listener whose backlog is full (接続中)
#   --ipv6        --server with an IPv6 and an IPv4 socat client
#   --filedialog  the send window's "データ読込" file dialog, under LANG=C.UTF-8
#   --settings    the settings dialog "環境設定" over the main window
#   --sine        the custom send window on its sine page, with the preview of what a start sends
#   --trigger     the custom send window on its trigger page, with a second page added
#   --rules       the response rules window of examples/modbusDevice.qrp, with a sample request
#                 and the preview of its answer
#   --script      --server playing examples/scripts/modbusRegisters.lua while mbpoll writes and then
#                 polls its holding registers: the rules window on its page "スクリプト" and the
#                 device state window "デバイスの状態" beside it
#   --rules-typing  the response rules window: a new rule, a match typed; out-before.png before
#                 the last key, out after it (a mistake shown, no field moved)
#   --minimum     the main, log, channel overview and rules windows asked to shrink to nothing
#   --closing     --server with a client that sent its requests and shut its sending side while
#                 their large answer still goes out: its line is marked "（切断中）"
#   --tls-settings  --server with --tls and its files given: the settings dialog's TLS group
#   --tls-client  --client with --tls --insecure against an openssl s_server: the log shows the
#                 server certificate's record
#   --tls-log     --server with --tls and no files (the first certificate is made): an openssl
#                 s_client talks to channel 0, the log window shows the handshake record
#   --tls-stall   as --tls-log, but a client that connects and says nothing comes first: after
#                 the 10 s handshake limit the log shows it cut off, then s_client's handshake
#   --udp-server  --udp --server playing the instrument example: socat, ncat and python ask it
#                 over UDP from three ports; the log window shows each datagram and its answer
#                 (UDP_MENU=1: with the channel list's menu open on channel 2)
#   --udp-client  --udp --client against a python echo peer: the send window's bytes come back
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-/tmp/quarlen.png}
what=${2:-}
for p in xvfb xdotool imagemagick socat; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        { apt-get install -y -qq "$p" >/dev/null 2>&1 || sudo apt-get install -y -qq "$p" >/dev/null; }
done
bin=${QUARLEN_BIN:-build/src/app/quarlen} # another build's binary may stand in
[ -x "$bin" ] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null; cmake --build build -j"$(nproc)" --target quarlen >/dev/null; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Xvfb picks a free display number itself, so several sessions can share the machine.
screen=1400x800x24
[ "$what" = "--minimum" ] && screen=1500x1000x24 # the windows side by side at their least sizes
exec 3< <(Xvfb -displayfd 1 -screen 0 "$screen" 2>/dev/null)
read -r display <&3
export DISPLAY=:$display
app=""
trap 'kill $app 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; pkill -f "Xvfb -displayfd 1 -screen 0 $screen" -P $$ 2>/dev/null || true' EXIT

waitWindow() { # exact window name; xdotool's own name pattern does not match Japanese names
    for _ in $(seq 50); do
        for w in $(xdotool search --name . 2>/dev/null); do
            [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return 0; }
        done
        sleep 0.2
    done
}

if [ "$what" = "--client" ]; then
    ( printf 'DEVICE READY\r\n'; sleep 0.5; printf 'T=21.5\r\nT=21.6\r\n'; sleep 30 ) |
        socat - TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr >/dev/null &
    sleep 0.5
    "$bin" --client 127.0.0.1:"$port" & app=$!
elif [ "$what" = "--connecting" ]; then
    # Listens with a backlog of 0 and never accepts; its own clients fill the queue, so the
    # app's connect gets no answer.
    python3 -c '
import socket, sys, time
l = socket.socket(); l.bind(("127.0.0.1", int(sys.argv[1]))); l.listen(0)
fill = []
for _ in range(4):
    c = socket.socket(); c.setblocking(False); c.connect_ex(("127.0.0.1", int(sys.argv[1]))); fill.append(c)
time.sleep(60)' "$port" &
    sleep 0.5
    "$bin" --client 127.0.0.1:"$port" & app=$!
elif [ "$what" = "--tls-client" ]; then
    tlsdir=$(mktemp -d)
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /O=Maker/CN=device.local \
        -days 365 -keyout "$tlsdir/key.pem" -out "$tlsdir/cert.pem" 2>/dev/null
    ( printf 'DEVICE READY\r\n'; sleep 30 ) | openssl s_server -accept 127.0.0.1:"$port" -cert "$tlsdir/cert.pem" \
        -key "$tlsdir/key.pem" -quiet -naccept 1 >/dev/null 2>&1 &
    sleep 0.5
    "$bin" --tls --insecure & app=$!
elif [ "$what" = "--tls-settings" ] || [ "$what" = "--tls-log" ] || [ "$what" = "--tls-stall" ]; then
    # A configuration folder of its own: the first certificate lands there, not in the user's.
    tlsdir=$(mktemp -d); export XDG_CONFIG_HOME=$tlsdir
    if [ "$what" = "--tls-settings" ]; then
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=device.local \
            -days 30 -keyout "$tlsdir/device-key.pem" -out "$tlsdir/device-cert.pem" 2>/dev/null
        "$bin" --server "$port" --tls --cert "$tlsdir/device-cert.pem" \
            --key "$tlsdir/device-key.pem" & app=$!
    else
        "$bin" --server "$port" --tls & app=$!
    fi
elif [ "$what" = "--rules" ]; then
    "$bin" --project examples/modbusDevice.qrp --server "$port" & app=$!
elif [ "$what" = "--script" ]; then
    "$bin" --script examples/scripts/modbusRegisters.lua --server "$port" & app=$!
elif [ "$what" = "--closing" ]; then
    # One rule that answers each "GO" with 1 MiB, more than the kernel buffers hold.
    rulesdir=$(mktemp -d)
    cat >"$rulesdir/closing.qrp" <<'QRP'
[Quarlen]
:RULES="true"
:RULE1="true"
:RULE1KIND="text"
:RULE1MATCH="GO"
:RULE1ANSWER="{repeat:65535:5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A}"
:RULE1REPLY="true"
QRP
    "$bin" --project "$rulesdir/closing.qrp" --server "$port" & app=$!
elif [ "$what" = "--udp-server" ]; then
    "$bin" --server "$port" --udp --project examples/scpiInstrument.qrp & app=$!
elif [ "$what" = "--udp-client" ]; then
    python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", int(sys.argv[1]))); s.settimeout(30)
try:
    while True:
        d, a = s.recvfrom(65536); s.sendto(b"echo:" + d, a)
except socket.timeout:
    pass' "$port" &
    sleep 0.5
    "$bin" --client 127.0.0.1:"$port" --udp & app=$!
else
    if [ "$what" = "--filedialog" ]; then export LANG=C.UTF-8 LC_ALL=${TEST_LC_ALL:-C.UTF-8}; fi
    "$bin" --server "$port" & app=$!
fi
win=$(waitWindow Quarlen)
xdotool windowmove "$win" 0 0; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"

case "$what" in
--udp-server)
    for p in ncat; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            { apt-get install -y -qq "$p" >/dev/null 2>&1 || sudo apt-get install -y -qq "$p" >/dev/null; }
    done
    xdotool mousemove 92 38 click 1; sleep 0.8
    logwin=$(waitWindow 通信ログ)
    xdotool windowmove "$logwin" 890 0
    printf '*IDN?\n' | timeout 5 socat -t 1 - UDP:127.0.0.1:"$port" >/dev/null; sleep 0.3
    printf 'MEAS:VOLT?\r\n' | timeout 5 ncat -u -w 1 127.0.0.1 "$port" >/dev/null 2>&1 || true; sleep 0.3
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(2)
s.sendto(b"*idn?\nFOO?\n", ("127.0.0.1", int(sys.argv[1])))
for _ in range(2): s.recvfrom(65536)' "$port"
    sleep 0.5
    # With UDP the broadcast and group fields push the channel list down.
    xdotool mousemove $((X + 60)) $((Y + 386)) click 1
    sleep 1
    if [ -n "${UDP_MENU:-}" ]; then # the list's menu on channel 2, to let its sender go
        xdotool mousemove $((X + 60)) $((Y + 422)) click 3; sleep 0.8
    fi ;;
--udp-client)
    xdotool mousemove 92 38 click 1; sleep 0.8
    logwin=$(waitWindow 通信ログ)
    xdotool windowmove "$logwin" 890 0
    xdotool mousemove $((X + 540)) $((Y + 440)) click 1; sleep 0.3
    xdotool type --delay 50 "48656c6c6f"; sleep 0.3
    xdotool mousemove $((X + 840)) $((Y + 573)) click 1
    sleep 2 ;;
--client)
    sleep 2 ;;
--connecting)
    # The window answers meanwhile: the help menu opens.
    sleep 2
    xdotool mousemove $((X + 230)) $((Y + 8)) click 1
    sleep 1 ;;
--ipv6)
    ( printf 'FROM IPV6\r\n'; sleep 30 ) | socat - TCP6:[::1]:"$port" >/dev/null &
    ( printf 'from ipv4'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null &
    sleep 1.5
    xdotool mousemove $((X + 60)) $((Y + 287)) click 1
    sleep 1.5 ;;
--sine | --trigger)
    # The custom send tool button, the second on the tool bar; the window opens centred on the
    # main window (at 0,0), so its tabs sit at fixed places of the screen.
    xdotool mousemove 60 38 click 1; sleep 1
    if [ "$what" = "--sine" ]; then
        xdotool mousemove 343 114 click 1; sleep 0.5       # サイン波送信
    else
        xdotool mousemove 522 114 click 1; sleep 0.5       # トリガー送信
        xdotool mousemove 155 177 click 3; sleep 0.5       # the tab strip's menu
        xdotool key Down Return; sleep 0.5                 # ページを追加
        xdotool mousemove 300 250 click 1; sleep 0.3       # the trigger editor of Page2
        xdotool type --delay 40 "4142"; sleep 0.2
        xdotool mousemove 300 380 click 1; sleep 0.3       # its answer
        xdotool type --delay 40 "4f4b0d0a"
    fi
    sleep 1 ;;
--tls-client)
    # The log first, so that the handshake is recorded; then connect as --client --tls would.
    xdotool mousemove 92 38 click 1; sleep 0.8
    logwin=$(waitWindow 通信ログ)
    xdotool windowsize "$logwin" 1400 250; xdotool windowmove "$logwin" 0 550
    xdotool mousemove $((X + 30)) $((Y + 221)) click 1; sleep 0.3          # クライアントモード
    xdotool mousemove $((X + 100)) $((Y + 122)) click 1; xdotool key ctrl+a
    xdotool type --delay 30 "127.0.0.1"; sleep 0.2
    xdotool mousemove $((X + 100)) $((Y + 170)) click 1; xdotool key ctrl+a
    xdotool type --delay 30 "$port"; sleep 0.2
    xdotool mousemove 20 38 click 1                                         # 接続
    sleep 2 ;;
--tls-log | --tls-stall)
    xdotool mousemove 92 38 click 1; sleep 0.8
    logwin=$(waitWindow 通信ログ)
    # Wide, under the main window's lists: the handshake record is a long line.
    xdotool windowsize "$logwin" 1400 250; xdotool windowmove "$logwin" 0 550
    if [ "$what" = "--tls-stall" ]; then
        sleep 30 | socat - TCP:127.0.0.1:"$port" >/dev/null 2>&1 &
        sleep 11.5
    fi
    cert=$(find "$tlsdir" -name quarlen-cert.pem | head -1)
    ( printf 'HELLO OVER TLS\r\n'; sleep 30 ) |
        openssl s_client -connect 127.0.0.1:"$port" -quiet -CAfile "$cert" -verify_return_error >/dev/null 2>&1 &
    sleep 1.5
    xdotool mousemove $((X + 60)) $((Y + 312)) click 1
    sleep 1.5 ;;
--settings | --tls-settings)
    # The menu bar's "設定(&S)" (the tool bar's buttons move as it gains some).
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+s; sleep 1.5 ;;
--script)
    sleep 1
    mbpoll -m tcp -a 1 -t 4 -r 1 -p "$port" 127.0.0.1 1234 5678 42 >/dev/null
    mbpoll -m tcp -a 1 -t 4 -r 1 -c 6 -l 250 -p "$port" 127.0.0.1 >/dev/null 2>&1 &
    # 機能(U) > 応答ルール, its page スクリプト; then 機能(U) > デバイスの状態 beside it.
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Down Return; sleep 1
    ruleswin=$(waitWindow 応答ルール)
    xdotool windowmove "$ruleswin" 0 0; sleep 0.5
    xdotool mousemove 95 14 click 1; sleep 0.5             # the tab スクリプト
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Down Down Return; sleep 1
    statewin=$(waitWindow デバイスの状態)
    xdotool windowmove "$statewin" 830 0; sleep 0.5
    xdotool mousemove 900 18 click 1; sleep 0.3            # ユニット1 コイル, then down to 保持レジスタ
    xdotool key Down Down; sleep 1.5 ;;
--rules)
    # 機能(U) > 応答ルール; the window opens at the screen's corner.
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Down Return; sleep 1
    ruleswin=$(waitWindow 応答ルール)
    xdotool windowmove "$ruleswin" 0 0; sleep 0.5
    xdotool mousemove 400 566 click 1; sleep 0.3           # 受信データ of the group "試し"
    xdotool type --delay 30 "00 07 00 00 00 06 01 03 00 00 00 02 00 08 00 00 00 04 01 2B 0E 01"
    sleep 1 ;;
--rules-typing)
    # A new rule in 応答ルール, a match typed into it: the picture before the last key (no
    # mistake yet) goes to out-before.png, the one after it (a mistake) to out; the fields
    # below the mistake's line stay where they were.
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Down Return; sleep 1
    ruleswin=$(waitWindow 応答ルール)
    xdotool windowmove "$ruleswin" 0 0; sleep 0.5
    xdotool mousemove 62 ${RULES_ADD_Y:-450} click 1; sleep 0.5          # 追加
    xdotool mousemove 640 ${RULES_MATCH_Y:-173} click 1; sleep 0.3       # マッチ
    xdotool type --delay 60 "01 02 "; sleep 0.8
    import -window root "${out%.png}-before.png"
    xdotool type --delay 60 "G"; sleep 0.8 ;;
--minimum)
    # Each window at its least size: the log, the channel overview, the rules and the help
    # window asked to shrink to nothing, side by side; the main window likewise.
    xdotool windowfocus "$win"; sleep 0.3
    xdotool mousemove 92 38 click 1; sleep 0.8                           # 通信ログ
    logwin=$(waitWindow 通信ログ)
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Return; sleep 1                                # チャンネル一覧
    overwin=$(waitWindow チャンネル一覧)
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.4
    xdotool key Down Down Down Return; sleep 1                           # 応答ルール
    ruleswin=$(waitWindow 応答ルール)
    # No window manager keeps a window from a size below its hints here: each is set to the
    # least size it asks for (WM_NORMAL_HINTS), as a window manager would stop it there.
    for w in "$win" "$logwin" "$overwin" "$ruleswin"; do
        least=$(xprop -id "$w" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
        echo "$(xdotool getwindowname "$w"): least size ${least:-none}"
        # shellcheck disable=SC2086
        [ -n "$least" ] && xdotool windowsize "$w" $least
    done
    sleep 1
    xdotool windowmove "$win" 0 0; xdotool windowmove "$logwin" 0 460
    xdotool windowmove "$overwin" 200 460; xdotool windowmove "$ruleswin" 720 0
    sleep 1.5 ;;
--closing)
    # A client that does not read: its requests' answers pile up in the app's queue.
    python3 -c '
import socket, sys, time
c = socket.socket(); c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
c.connect(("127.0.0.1", int(sys.argv[1]))); c.sendall(b"GO" * 16); time.sleep(1)
c.shutdown(socket.SHUT_WR); time.sleep(60)' "$port" &
    ( printf 'second client'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null &
    sleep 2.5 ;;
--filedialog)
    # ファイル(F) > 送信データ > データ読込
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+f; sleep 0.4
    xdotool key Down Down Right Return; sleep 1.5 ;;
*)
    if [ "$what" = "--log" ]; then
        # The log tool button (third on the tool bar) opens the log window; put it beside the main window.
        xdotool mousemove 92 38 click 1; sleep 0.8
        logwin=$(waitWindow 通信ログ)
        xdotool windowmove "$logwin" 890 0
    fi
    # A request longer than one log row: the first row holds all 16 hex bytes and their characters.
    ( printf 'GET /status HTTP/1.1\r\n'; sleep 1; printf '\x01\x02\x03\xfe\xff'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null &
    ( printf 'second client'; sleep 30 ) | socat - TCP:127.0.0.1:"$port" >/dev/null &
    sleep 1.5
    # Channel list line 0 sits near the top of the left panel, under the check "TLS".
    xdotool mousemove $((X + 60)) $((Y + 312)) click 1
    sleep 1
    if [ "$what" = "--log" ]; then
        # Answer the peer from the send window: type two bytes and press "送信".
        xdotool mousemove $((X + 540)) $((Y + 440)) click 1; sleep 0.3
        xdotool type --delay 50 "4f4b0d0a"; sleep 0.3
        xdotool mousemove $((X + 840)) $((Y + 573)) click 1
    fi
    sleep 2 ;;
esac
import -window root "$out"
echo "saved $out"

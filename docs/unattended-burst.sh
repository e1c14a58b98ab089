#!/usr/bin/env bash
# A burst of 1000 clients against a server with 32 channels, under a virtual display, with the
# unattended mode on or off; prints how many the server turned away and when the last went.
#   docs/unattended-burst.sh on|off [path/to/quarlen]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-on}
app_path=${2:-build/src/app/quarlen}
ulimit -n 4096
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
exec 3< <(Xvfb -displayfd 1 -screen 0 1400x800x24 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3
export DISPLAY=:$display
"$app_path" --server "$port" & app=$!
trap 'kill $app 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdotool search --name '^Quarlen$' >/dev/null 2>&1 && break; sleep 0.3; done
win=$(xdotool search --name '^Quarlen$' | head -1)
sleep 1
if [ "$mode" = on ]; then
    # 機能(U), then the last item: 無人運転モード
    xdotool windowfocus "$win"; sleep 0.3; xdotool key alt+u; sleep 0.5; xdotool key Up Return; sleep 0.5
fi
python3 - "$port" <<'PY'
import select, socket, sys, time
port, n, limit = int(sys.argv[1]), 1000, 10.0
t0 = time.monotonic()
socks = []
for _ in range(n):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    socks.append(s)
ep = select.epoll()
for s in socks:
    ep.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
gone, last = set(), None
while time.monotonic() - t0 < limit and len(gone) < n - 32:
    for fd, _ in ep.poll(0.05):
        gone.add(fd)
        ep.unregister(fd)
        last = time.monotonic() - t0
print(f"clients={n} turned_away={len(gone)} last_at={'-' if last is None else f'{last:.2f}s'}")
PY

#!/usr/bin/env python3
# A headless server run ended by SIGTERM right after a peer's sendall of N bytes returned (much
# of it still in the kernel's buffers): the time from the signal to the exit, and whether
# --save holds every byte.
#   bench/headless/drain.py BINARY [BYTES=8000000] [RUNS=7]
import os, re, signal, socket, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 8000000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
data = os.urandom(n)
env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
times, whole = [], 0
for r in range(runs):
    out = tempfile.mkdtemp()
    p = subprocess.Popen([binary, '--headless', '--server', '0', '--save', out], stderr=subprocess.PIPE, env=env)
    port = int(re.search(r'ポート(\d+)', p.stderr.readline().decode()).group(1))
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    s.sendall(data)
    t0 = time.monotonic()
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=30)
    times.append((time.monotonic() - t0) * 1000)
    path = os.path.join(out, 'ch000.bin')
    saved = open(path, 'rb').read() if os.path.exists(path) else b''
    whole += saved == data
    print(f'run {r}: exit {p.returncode}, saved {len(saved)} of {n} bytes, {times[-1]:.0f} ms')
    s.close()
print(f'signal to exit: median {statistics.median(times):.0f} ms, min {min(times):.0f}, max {max(times):.0f}; '
      f'{whole} of {runs} runs saved every byte')

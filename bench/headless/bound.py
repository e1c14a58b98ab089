#!/usr/bin/env python3
# A headless server run that one peer floods with N MiB, under a small buffer bound and under one
# larger than the flood, alternated: the receive rate (until the kernel has handed over every
# byte) and the run's peak resident memory (VmHWM).
#   bench/headless/bound.py BINARY [MIB=512] [RUNS=5] [SMALL=64] [LARGE=4096]
import fcntl, os, re, signal, socket, statistics, struct, subprocess, sys, termios, time

binary = sys.argv[1]
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 512
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
bounds = [int(sys.argv[4]) if len(sys.argv) > 4 else 64, int(sys.argv[5]) if len(sys.argv) > 5 else 4096]
block = os.urandom(1 << 20)
env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}


def peak_mib(pid):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) / 1024
    return 0.0


def one(bound):
    p = subprocess.Popen([binary, '--headless', '--server', '0', '--buffer-limit', str(bound)],
                         stderr=subprocess.PIPE, env=env)
    port = int(re.search(r'ポート(\d+)', p.stderr.readline().decode()).group(1))
    s = socket.create_connection(('127.0.0.1', port), timeout=60)
    t0 = time.monotonic()
    for _ in range(mib):
        s.sendall(block)
    while struct.unpack('i', fcntl.ioctl(s.fileno(), termios.TIOCOUTQ, b'\0\0\0\0'))[0] > 0:
        time.sleep(0.001)
    seconds = time.monotonic() - t0
    time.sleep(0.2)  # what the run's socket still held
    peak = peak_mib(p.pid)
    p.send_signal(signal.SIGTERM)
    p.wait(timeout=30)
    s.close()
    return mib / seconds, peak


results = {b: [] for b in bounds}
for r in range(runs):
    for b in bounds:
        rate, peak = one(b)
        results[b].append((rate, peak))
        print(f'run {r} bound {b} MiB: {rate:.0f} MiB/s, peak {peak:.0f} MiB', flush=True)
for b in bounds:
    rates = [x[0] for x in results[b]]
    peaks = [x[1] for x in results[b]]
    print(f'bound {b} MiB: rate median {statistics.median(rates):.0f} MiB/s (min {min(rates):.0f}, max {max(rates):.0f}); '
          f'peak median {statistics.median(peaks):.0f} MiB (min {min(peaks):.0f}, max {max(peaks):.0f})')
small, large = (statistics.median([x[0] for x in results[b]]) for b in bounds)
print(f'rate ratio bound {bounds[0]} / bound {bounds[1]}: {small / large:.2f}')

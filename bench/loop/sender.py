#!/usr/bin/env python3
"""Connects CONNECTIONS times to 127.0.0.1:PORT, waits WAIT seconds, sends MIB MiB on each
connection as fast as the sockets take them (one thread each), then half-closes each and waits
for the receiver to close it: it does so only after reading the last byte, so the time until
the last close is the time the receiver took for everything.
  sender.py PORT MIB [WAIT] [CONNECTIONS=1]"""
import os, socket, sys, threading, time

port, mib = int(sys.argv[1]), int(sys.argv[2])
wait = float(sys.argv[3]) if len(sys.argv) > 3 else 0
connections = int(sys.argv[4]) if len(sys.argv) > 4 else 1
socks = []
for _ in range(connections):
    socks.append(socket.create_connection(("127.0.0.1", port)))
    time.sleep(0.002)  # a receiver that accepts one client per pass still keeps the order
time.sleep(wait)
block = memoryview(os.urandom(64 * 1024))
total = mib << 20
failed = []

def run(s):
    try:
        sent = 0
        while sent < total:
            sent += s.send(block[: min(len(block), total - sent)])
        s.shutdown(socket.SHUT_WR)
        s.settimeout(600)
        while s.recv(65536):
            pass
    except OSError as e:
        failed.append(str(e))

threads = [threading.Thread(target=run, args=(s,)) for s in socks]
start = time.monotonic()
for t in threads:
    t.start()
for t in threads:
    t.join()
elapsed = time.monotonic() - start
if failed:
    print(f"FAILED ({len(failed)}: {failed[0]})")
else:
    print(f"{connections * total / elapsed / 1e6:.1f} MB/s ({elapsed:.2f} s for {connections} x {mib} MiB)")

#!/usr/bin/env python3
"""Connects to 127.0.0.1:PORT, waits WAIT seconds, sends MIB MiB as fast as the socket takes
them, then half-closes and waits for the receiver to close: it does so only after reading the
last byte, so the time to that close is the time the receiver took for everything.
  sender.py PORT MIB [WAIT]"""
import os, socket, sys, time

port, mib = int(sys.argv[1]), int(sys.argv[2])
wait = float(sys.argv[3]) if len(sys.argv) > 3 else 0
s = socket.create_connection(("127.0.0.1", port))
time.sleep(wait)
block = os.urandom(64 * 1024)
total = mib << 20
start = time.monotonic()
sent = 0
while sent < total:
    sent += s.send(block[: min(len(block), total - sent)])
s.shutdown(socket.SHUT_WR)
s.settimeout(600)
while s.recv(65536):
    pass
elapsed = time.monotonic() - start
print(f"{total / elapsed / 1e6:.1f} MB/s ({elapsed:.2f} s for {mib} MiB)")

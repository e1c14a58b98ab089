#!/usr/bin/env python3
"""Plays clients of a headless run that answers by response rules. Prints "ok" when every
answer is as expected, else what differed (and exits 1). Every wait is bounded.

  ruleClient.py lines PORT      the line protocol cases of the instrument example
  ruleClient.py greet PORT N    N clients at once: each gets the greeting, then whole
                                periodic messages
"""
import socket
import sys

TIMEOUT = 10


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.settimeout(TIMEOUT)
    return sock


def read_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


IDN = b"QUARLEN,SIM-1,0001,1.0\n"
VOLT = b"+1.234E+00\n"
ERROR = b'-113,"Undefined header"\n'

# (what is sent in one packet, what must come back)
LINE_CASES = [
    (b"*IDN?\n", IDN),
    (b"*idn?\n", IDN),                  # any case
    (b"*IDN?\r\n", IDN),                # CR LF
    (b"*IDN?\r", IDN),                  # CR alone
    (b"MEAS:VOLT?\n*IDN?\n", VOLT + IDN),  # two queries in one packet
    (b"FOO?\n", ERROR),                 # unknown: the default answer
    (b"*IDN?\n", IDN),                  # and later queries still answered
    (b"BAR\nmeas:volt?\n", ERROR + VOLT),
]


def lines(port):
    sock = connect(port)
    failures = []
    for request, expected in LINE_CASES:
        sock.sendall(request)
        got = read_exactly(sock, len(expected))
        if got != expected:
            failures.append("%r -> %r (expected %r)" % (request, got, expected))
    sock.close()
    return failures


def greet(port, count):
    socks = [connect(port) for _ in range(count)]
    failures = []
    for i, sock in enumerate(socks):
        greeting = read_exactly(sock, len(b"WELCOME\r\n"))
        if greeting != b"WELCOME\r\n":
            failures.append("client %d greeting %r" % (i, greeting))
        beats = read_exactly(sock, 3 * 5)
        if beats != b"HB\n" * 5:
            failures.append("client %d periodic %r" % (i, beats))
    for sock in socks:
        sock.close()
    return failures


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    failures = lines(port) if mode == "lines" else greet(port, int(sys.argv[3]))
    for f in failures:
        print(f, flush=True)
    if not failures:
        print("ok", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

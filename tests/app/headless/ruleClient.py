#!/usr/bin/env python3
"""Plays clients of a headless run that answers by response rules. Prints "ok" when every
answer is as expected, else what differed (and exits 1). Every wait is bounded.

  ruleClient.py lines PORT      the line protocol cases of the instrument example
  ruleClient.py greet PORT N    N clients at once: each gets the greeting, then whole
                                periodic messages
  ruleClient.py udp PORT        the line protocol cases over UDP, each packet one datagram
                                and each answer a datagram of its own, from two senders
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


def udp_lines(port):
    failures = []
    senders = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
    for s in senders:
        s.settimeout(TIMEOUT)
    # A query cut over two datagrams is no query: its second half is an unknown header.
    cases = LINE_CASES + [(b"*ID", b""), (b"N?\n", ERROR)]
    for i, (request, expected) in enumerate(cases):
        sock = senders[i % 2]
        sock.sendto(request, ("127.0.0.1", port))
        got = b""
        while len(got) < len(expected):
            data, peer = sock.recvfrom(65536)
            if peer[1] != port:
                failures.append("answer from %r" % (peer,))
            got += data
        if got != expected:
            failures.append("%r -> %r (expected %r)" % (request, got, expected))
    # Nothing else came: no answer went to the wrong sender, none was split.
    for s in senders:
        s.settimeout(0.2)
        try:
            extra = s.recvfrom(65536)
            failures.append("unexpected datagram %r" % (extra,))
        except socket.timeout:
            pass
        s.close()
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
    if mode == "lines":
        failures = lines(port)
    elif mode == "udp":
        failures = udp_lines(port)
    else:
        failures = greet(port, int(sys.argv[3]))
    for f in failures:
        print(f, flush=True)
    if not failures:
        print("ok", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

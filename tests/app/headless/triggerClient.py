#!/usr/bin/env python3
"""Plays a client of a headless trigger page: connects, waits for "go" on stdin, then sends
each request and reads its answer before the next. Prints every answer's bytes as hex, one
line per request. Every wait is bounded."""
import socket
import sys


def main():
    port = int(sys.argv[1])
    # Each request is hex:answer-length.
    requests = [(bytes.fromhex(r.split(':')[0]), int(r.split(':')[1])) for r in sys.argv[2:]]
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    sock.settimeout(10)
    print("connected", flush=True)
    if sys.stdin.readline().strip() != "go":
        return 1
    for request, length in requests:
        sock.sendall(request)
        answer = b""
        while len(answer) < length:
            chunk = sock.recv(length - len(answer))
            if not chunk:
                break
            answer += chunk
        print(answer.hex(), flush=True)
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

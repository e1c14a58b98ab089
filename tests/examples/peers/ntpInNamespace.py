#!/usr/bin/python3
# Runs inside a network namespace of its own (unshare -rn): ntpdate talks to port 123 only, which
# is free there and reaches no one else. Brings loopback up, starts QUARLEN headless on UDP port
# 123 with PROJECT, runs `ntpdate -q 127.0.0.1` (with 5 s for the answer rather than its 1 s, for
# a loaded machine) and prints its output. Every wait is bounded.
import fcntl
import socket
import struct
import subprocess
import sys

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0)))[1]
fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))

quarlen = subprocess.Popen([sys.argv[1], "--headless", "--udp", "--server", "123", "--project", sys.argv[2]],
                           stderr=subprocess.PIPE, text=True)
try:
    # (the test that runs this kills it at its own deadline, should quarlen say nothing)
    listening = False
    while not listening:
        line = quarlen.stderr.readline()
        if not line:
            break
        listening = "待ち受けています" in line
    if not listening:
        print("quarlen did not listen")
        sys.exit(2)
    r = subprocess.run(["ntpdate", "-q", "-t", "5", "127.0.0.1"], capture_output=True, text=True, timeout=15)
    print(r.stdout, end="")
    print(r.stderr, end="", file=sys.stderr)
    sys.exit(r.returncode)
finally:
    quarlen.kill()
    quarlen.wait(5)

#!/usr/bin/python3
# A telnet session (python's telnetlib, which answers option negotiation) with the login
# example at 127.0.0.1:PORT: a wrong password, the right one, enable, commands at "#", exit.
# Prints each step; exits 1 with what was read when a prompt does not come.
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import telnetlib  # noqa: E402

t = telnetlib.Telnet("127.0.0.1", int(sys.argv[1]), timeout=10)


def expect(text, then=None):
    got = t.read_until(text.encode(), timeout=10)
    if not got.endswith(text.encode()):
        print("wanted", repr(text), "got", repr(got))
        sys.exit(1)
    print("got", repr(text), flush=True)
    if then is not None:
        t.write(then.encode() + b"\r\n")
    return got.decode("latin-1")


expect("login: ", "admin")
expect("Password: ", "wrong")
expect("Login incorrect")
expect("login: ", "admin")
expect("Password: ", "quarlen")
expect("router> ", "show running-config")
expect("Privileged mode required")
expect("router> ", "enable")
expect("Password: ", "secret")
expect("router# ", "show version")
expect("software version")
expect("router# ", "show running-config")
if "hostname router" not in expect("router# ", "exit"):
    print("no running-config at #")
    sys.exit(1)
expect("router> ", "exit")
expect("Bye.")
print("ok")

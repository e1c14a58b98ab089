#!/usr/bin/python3
# Sends one mail through smtplib to 127.0.0.1:PORT: a body whose lines look like SMTP commands
# and dot lines (smtplib dot-stuffs them). Prints the body's lines, then "sent" once the server
# took the mail and "quit CODE" for the end of the session.
import smtplib
import sys

BODY = ["first line", "QUIT", "RCPT TO:<intruder@example.com>", ".leading dot", "..two dots", ".", "last line"]

port = int(sys.argv[1])
message = "From: a@example.com\r\nTo: b@example.com\r\nSubject: quarlen test\r\n\r\n" + "\r\n".join(BODY) + "\r\n"
with smtplib.SMTP("127.0.0.1", port, timeout=10) as smtp:
    refused = smtp.sendmail("a@example.com", ["b@example.com", "c@example.com"], message)
    if refused:
        print("refused", refused)
        sys.exit(1)
    print("sent", flush=True)
    code, _ = smtp.quit()
    print("quit", code)

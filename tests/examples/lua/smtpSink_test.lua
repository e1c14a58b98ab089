-- The SMTP example: a session in order, DATA to the lone dot with dot-unstuffing, and its bounds.
local H = require("harness")
local script = arg[1] .. "/smtpSink.lua"

local function session()
    local w = H.world(script)
    local c = w:connect()
    H.eq(c:take(), "220 quarlen ESMTP sink ready\r\n", "greeting")
    return w, c
end
local function envelope(w, c)
    w:feed(c, "EHLO me\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<b@example.com>\r\n")
    H.eq(w:feed(c, "DATA\r\n"), "354 End data with <CR><LF>.<CR><LF>\r\n", "354")
end

H.run({
    { "a mail whose body holds commands and dotted lines is taken whole and logged", function()
        local w, c = session()
        H.eq(w:feed(c, "EHLO client.example\r\n"),
            "250-quarlen greets client.example\r\n250-SIZE 1048576\r\n250-8BITMIME\r\n250-PIPELINING\r\n250 HELP\r\n",
            "ehlo")
        H.eq(w:feed(c, "mail from:<a@example.com> SIZE=100\r\n"), "250 2.1.0 Ok\r\n", "mail")
        H.eq(w:feed(c, "RCPT TO:<b@example.com>\r\nRCPT TO:<c@example.com>\r\n"), "250 2.1.5 Ok\r\n250 2.1.5 Ok\r\n",
            "rcpt")
        H.eq(w:feed(c, "DATA\r\n"), "354 End data with <CR><LF>.<CR><LF>\r\n", "data")
        local body = "Subject: test\r\n\r\nQUIT\r\nRCPT TO:<x@y>\r\n..leading dot\r\n.\r\n"
        H.eq(w:feed(c, body), "250 2.0.0 Ok: queued as 1\r\n", "queued")
        H.eq(w.logs[1], "メール 1 を受け取りました（127.0.0.1:50001）: 差出人 <a@example.com>、宛先 <b@example.com>, " ..
            "<c@example.com>、5 行、52 バイト", "summary")
        local want = { "Subject: test", "", "QUIT", "RCPT TO:<x@y>", ".leading dot" }
        for i, line in ipairs(want) do H.eq(w.logs[i + 1], "メール 1 | " .. line, "line " .. i) end
        H.eq(w.published["受け取ったメール"].t[1], "1: <a@example.com> → <b@example.com> test", "listed")
        H.eq(w:feed(c, "QUIT\r\n"), "221 2.0.0 Bye\r\n", "quit")
        H.ok(c.closed, "closed")
    end },
    { "DATA cut anywhere: the end is found only at CRLF . CRLF", function()
        local request = "DATA\r\nline\r\n.x\r\n\r\n.\r\n"
        local got = H.eachCut(script, request, { pipeline = true, prepare = function(w, c)
            w:feed(c, "HELO h\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\n")
        end })
        H.eq(got, "354 End data with <CR><LF>.<CR><LF>\r\n250 2.0.0 Ok: queued as 1\r\n", "answers")
    end },
    { "commands out of order and unknown ones are refused as a real server does", function()
        local w, c = session()
        local cases = {
            { "MAIL FROM:<a@b>", "503 5.5.1 Error: send HELO/EHLO first" },
            { "EHLO", "501 5.5.4 Syntax: EHLO hostname" },
            { "HELO h", "250 quarlen" },
            { "RCPT TO:<a@b>", "503 5.5.1 Error: need MAIL command" },
            { "DATA", "503 5.5.1 Error: need MAIL command" },
            { "MAIL FROM:a@b", "501 5.5.4 Syntax: MAIL FROM:<address>" },
            { "MAIL FROM:<a@b> SIZE=2000000", "552 5.3.4 Message size exceeds fixed limit" },
            { "MAIL FROM:<>", "250 2.1.0 Ok" },
            { "MAIL FROM:<a@b>", "503 5.5.1 Error: nested MAIL command" },
            { "DATA", "554 5.5.1 Error: no valid recipients" },
            { "RCPT TO:<>", "501 5.5.4 Syntax: RCPT TO:<address>" },
            { "RSET", "250 2.0.0 Ok" },
            { "NOOP", "250 2.0.0 Ok" },
            { "VRFY x", "252 2.0.0 Cannot VRFY user, but will accept message" },
            { "STARTTLS", "502 5.5.2 Error: command not recognized" },
        }
        for _, k in ipairs(cases) do H.eq(w:feed(c, k[1] .. "\r\n"), k[2] .. "\r\n", k[1]) end
    end },
    { "a mail past the size is refused after its end; over-long lines are bounded", function()
        local w, c = session()
        envelope(w, c)
        local line = string.rep("x", 998) .. "\r\n"
        for _ = 1, 1100 do H.eq(w:feed(c, line), "", "no answer inside DATA") end
        H.eq(w:feed(c, ".\r\n"), "552 5.3.4 Message size exceeds fixed maximum message size\r\n", "too big")
        H.eq(#w.logs, 0, "not logged")
        envelope(w, c)
        local long = string.rep("y", 20000)
        H.eq(w:feed(c, long), "", "taken in pieces")
        H.ok(#c.backlog < 8192, "backlog bounded")
        H.eq(w:feed(c, "\r\n.\r\n"), "250 2.0.0 Ok: queued as 1\r\n", "queued")
        H.eq(w.logs[2], "メール 1 | " .. long, "the long line whole")
        H.eq(w:feed(c, string.rep("z", 9000)), "500 5.5.2 Error: line too long\r\n", "command line too long")
        H.eq(w:feed(c, "zz\r\nNOOP\r\n"), "250 2.0.0 Ok\r\n", "the rest of it skipped")
    end },
    { "mails being received on all connections together are bounded; a cut-off one gives its room back", function()
        local w = H.world(script)
        local line = string.rep("m", 998) .. "\r\n"
        local chunk = string.rep(line, 1000) -- about 1 MB: under the mail's bound
        local conns = {}
        for i = 1, 17 do
            conns[i] = w:connect()
            envelope(w, conns[i])
            w:feed(conns[i], chunk)
        end
        H.eq(w:feed(conns[17], ".\r\n"), "452 4.3.1 Insufficient system storage\r\n", "the 17th")
        w:disconnect(conns[1])
        H.eq(w:feed(conns[2], ".\r\n"), "250 2.0.0 Ok: queued as 1\r\n", "the others go on")
        envelope(w, conns[17])
        H.eq(w:feed(conns[17], chunk .. ".\r\n"), "250 2.0.0 Ok: queued as 2\r\n", "room again")
        for i = 3, 16 do w:feed(conns[i], ".\r\n") end
        H.eq(w.device.pending, 0, "all given back")
    end },
    { "each connection has its own transaction", function()
        local w, a = session()
        local b = w:connect()
        b:take()
        envelope(w, a)
        H.eq(w:feed(b, "DATA\r\n"), "503 5.5.1 Error: need MAIL command\r\n", "other connection")
        w:apply()
        H.eq(w:feed(a, "hi\r\n.\r\n"), "250 2.0.0 Ok: queued as 1\r\n", "an applied edit keeps the mail going")
    end },
})

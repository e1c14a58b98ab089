-- SMTP sink: takes every mail and delivers none. Greeting, EHLO/HELO, MAIL, RCPT, DATA up to
-- the line "." (dot-unstuffed, so a body line "QUIT" or "RCPT TO:" is body, not a command),
-- RSET, NOOP, VRFY, HELP and QUIT, in order as a real server checks it. Each mail is logged
-- whole, line by line, and the last ones are listed in the device state window.

local MAX_MAIL = 1024 * 1024 -- offered as SIZE; a larger mail is refused after its DATA
local MAX_PENDING = 16 * 1024 * 1024 -- mails being received on all connections together
local MAX_LINE = 8 * 1024    -- a command line; a longer body line is taken in pieces
local MAX_RECIPIENTS = 100
local LISTED = 20
local HOST = "quarlen"

device.mails = device.mails or {}
device.count = device.count or 0
device.pending = device.pending or 0 -- bytes of the mails being received now
quarlen.publish("受け取ったメール", device.mails, { first = 1, count = LISTED, format = "text" })

local function reset(st)
    if st.mail then device.pending = device.pending - st.mail.stored end
    st.from, st.rcpts, st.data, st.mail = nil, {}, false, nil
end

function on_connect(conn)
    reset(conn.state)
    conn:send("220 " .. HOST .. " ESMTP sink ready\r\n")
end

function on_close(conn)
    reset(conn.state) -- a mail cut off gives its room back
end

-- The address in "<...>" after a prefix such as "FROM:", and the parameters after it.
local function address(arg, prefix)
    local rest = arg:match("^" .. prefix .. "%s*(.*)$")
    if not rest then return nil end
    local addr, params = rest:match("^<([^<>]*)>%s*(.*)$")
    return addr, params
end

local function finish(conn, st)
    local m = st.mail
    if m.size > MAX_MAIL then
        reset(st)
        return "552 5.3.4 Message size exceeds fixed maximum message size\r\n"
    end
    if m.full then
        reset(st)
        return "452 4.3.1 Insufficient system storage\r\n"
    end
    device.count = device.count + 1
    local n = device.count
    quarlen.log(string.format("メール %d を受け取りました（%s）: 差出人 <%s>、宛先 %s、%d 行、%d バイト", n, conn.peer,
        st.from, "<" .. table.concat(st.rcpts, ">, <") .. ">", #m.lines, m.size))
    for _, line in ipairs(m.lines) do quarlen.log("メール " .. n .. " | " .. line) end
    local subject = ""
    for _, line in ipairs(m.lines) do
        if line == "" then break end
        subject = line:match("^[Ss][Uu][Bb][Jj][Ee][Cc][Tt]:%s*(.*)$") or subject
    end
    table.insert(device.mails, string.format("%d: <%s> → <%s> %s", n, st.from, st.rcpts[1], subject))
    if #device.mails > LISTED then table.remove(device.mails, 1) end
    reset(st)
    return "250 2.0.0 Ok: queued as " .. n .. "\r\n"
end

-- One body line (without its line end); partial: more of the same line follows.
local function body_line(st, line, partial)
    local m = st.mail
    if not m.cont then
        if line == "." and not partial then return true end
        if line:sub(1, 1) == "." then line = line:sub(2) end
    end
    m.size = m.size + #line + (partial and 0 or 2)
    if device.pending + #line > MAX_PENDING then m.full = true end
    if m.size <= MAX_MAIL and not m.full then
        if m.cont then m.lines[#m.lines] = m.lines[#m.lines] .. line else m.lines[#m.lines + 1] = line end
        m.stored = m.stored + #line
        device.pending = device.pending + #line
    end
    m.cont = partial
    return false
end

local function command(conn, st, line)
    local verb, arg = line:match("^(%a+)%s*(.-)%s*$")
    verb = verb and verb:upper() or ""
    if verb == "EHLO" or verb == "HELO" then
        if arg == "" then return "501 5.5.4 Syntax: " .. verb .. " hostname\r\n" end
        reset(st)
        st.greeted = true
        if verb == "HELO" then return "250 " .. HOST .. "\r\n" end
        return "250-" .. HOST .. " greets " .. arg .. "\r\n250-SIZE " .. MAX_MAIL ..
            "\r\n250-8BITMIME\r\n250-PIPELINING\r\n250 HELP\r\n"
    elseif verb == "MAIL" then
        if not st.greeted then return "503 5.5.1 Error: send HELO/EHLO first\r\n" end
        if st.from then return "503 5.5.1 Error: nested MAIL command\r\n" end
        local addr, params = address(arg:upper():sub(1, 5) .. arg:sub(6), "FROM:")
        if not addr then return "501 5.5.4 Syntax: MAIL FROM:<address>\r\n" end
        local size = tonumber(params:upper():match("SIZE=(%d+)") or "0")
        if size and size > MAX_MAIL then return "552 5.3.4 Message size exceeds fixed limit\r\n" end
        st.from = addr
        return "250 2.1.0 Ok\r\n"
    elseif verb == "RCPT" then
        if not st.from then return "503 5.5.1 Error: need MAIL command\r\n" end
        local addr = address(arg:upper():sub(1, 3) .. arg:sub(4), "TO:")
        if not addr or addr == "" then return "501 5.5.4 Syntax: RCPT TO:<address>\r\n" end
        if #st.rcpts >= MAX_RECIPIENTS then return "452 4.5.3 Error: too many recipients\r\n" end
        st.rcpts[#st.rcpts + 1] = addr
        return "250 2.1.5 Ok\r\n"
    elseif verb == "DATA" then
        if not st.from then return "503 5.5.1 Error: need MAIL command\r\n" end
        if #st.rcpts == 0 then return "554 5.5.1 Error: no valid recipients\r\n" end
        st.data = true
        st.mail = { lines = {}, size = 0, stored = 0, cont = false }
        return "354 End data with <CR><LF>.<CR><LF>\r\n"
    elseif verb == "RSET" then
        reset(st)
        return "250 2.0.0 Ok\r\n"
    elseif verb == "NOOP" then
        return "250 2.0.0 Ok\r\n"
    elseif verb == "VRFY" then
        return "252 2.0.0 Cannot VRFY user, but will accept message\r\n"
    elseif verb == "HELP" then
        return "214 2.0.0 EHLO HELO MAIL RCPT DATA RSET NOOP VRFY QUIT\r\n"
    elseif verb == "QUIT" then
        st.quit = true -- closed once the reply is sent
        return "221 2.0.0 Bye\r\n"
    end
    return "502 5.5.2 Error: command not recognized\r\n"
end

function on_data(conn, bytes)
    local st, replies, pos = conn.state, {}, 1
    while pos <= #bytes and not st.quit do
        local e = bytes:find("\n", pos, true)
        if not e then
            if #bytes - pos + 1 < MAX_LINE then break end
            -- a line longer than any command: body bytes, or refused whole
            if st.data then
                local piece = bytes:sub(pos)
                if piece:sub(-1) == "\r" then piece = piece:sub(1, -2) end -- its LF may be next
                body_line(st, piece, true)
                pos = pos + #piece
            else
                replies[#replies + 1] = "500 5.5.2 Error: line too long\r\n"
                st.skip = true
                pos = #bytes + 1
            end
            break
        end
        local line = bytes:sub(pos, e - 1):gsub("\r$", "")
        pos = e + 1
        if st.skip then
            st.skip = false -- the end of the over-long line
        elseif st.data then
            if body_line(st, line, false) then replies[#replies + 1] = finish(conn, st) end
        else
            replies[#replies + 1] = command(conn, st, line)
        end
    end
    -- the replies first: what is sent after close() does not go out
    if #replies > 0 then conn:send(table.concat(replies)) end
    if st.quit then
        conn:close()
        return #bytes
    end
    return pos - 1
end

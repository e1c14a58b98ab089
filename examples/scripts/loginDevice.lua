-- A login device as routers and switches have on telnet: "login:" and "Password:" prompts, a
-- wrong password refused (three wrong ones end the session), a "router>" prompt, and `enable`
-- with its own password to the privileged "router#" prompt, kept for every command until
-- `disable` or `exit` (which goes back to ">"; `exit` at ">" logs out). `hostname NAME` (at "#")
-- renames the device for every connection. Telnet negotiation is understood: options are
-- refused, and a telnet client's echo is turned off while a password is typed.

local USERS = { admin = "quarlen", guest = "guest" }
local ENABLE_SECRET = "secret"
local MAX_FAILURES = 3
local MAX_LINE = 512

device.hostname = device.hostname or "router"

local IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
local ECHO = 1

local function prompt(st)
    if st.mode == "login" then return "login: " end
    if st.mode == "password" or st.mode == "enable" then return "Password: " end
    return device.hostname .. (st.mode == "privileged" and "# " or "> ")
end

-- Turns the telnet client's own echo off (our WILL ECHO) or on again, before what is answered
-- next; nothing for other clients.
local function echo(conn, st, hidden)
    if st.telnet and st.hidden ~= hidden then
        st.out[#st.out + 1] = string.char(IAC, hidden and WILL or WONT, ECHO)
        st.hidden = hidden
    end
end

local function set_mode(conn, st, mode)
    st.mode = mode
    echo(conn, st, mode == "password" or mode == "enable")
end

local running_config = [[
!
hostname %s
!
interface GigabitEthernet0/1
 ip address 192.0.2.1 255.255.255.0
!
enable secret 5 $1$quar$lenexample
!
end
]]

local user_commands = {
    ["show version"] = function() return "Quarlen test router, software version 1.0\r\n" end,
    ["show clock"] = function() return os.date("!%H:%M:%S UTC %a %b %d %Y") .. "\r\n" end,
    ["help"] = function(st)
        local list = "enable, show version, show clock, exit"
        if st.mode == "privileged" then
            list = "show running-config, hostname NAME, disable, show version, show clock, exit"
        end
        return "Commands: " .. list .. "\r\n"
    end,
}
user_commands["?"] = user_commands["help"]

local function command(conn, st, line)
    local cmd = line:match("^%s*(.-)%s*$"):gsub("%s+", " ")
    if cmd == "" then return "" end
    local privileged = st.mode == "privileged"
    if cmd == "enable" then
        if privileged then return "" end
        set_mode(conn, st, "enable")
        return ""
    elseif cmd == "disable" then
        set_mode(conn, st, "user")
        return ""
    elseif cmd == "exit" or cmd == "logout" or cmd == "quit" then
        if privileged and cmd == "exit" then
            set_mode(conn, st, "user")
            return ""
        end
        st.closed = true -- closed once the reply is sent
        quarlen.log("ログアウト: " .. st.user .. " (" .. conn.peer .. ")")
        return "Bye.\r\n"
    elseif cmd == "show running-config" then
        if not privileged then return "% Privileged mode required (use enable)\r\n" end
        return (string.format(running_config, device.hostname):gsub("\n", "\r\n"))
    elseif cmd:match("^hostname ") then
        if not privileged then return "% Privileged mode required (use enable)\r\n" end
        local name = cmd:match("^hostname ([%w%-_.]+)$")
        if not name or #name > 63 then return "% Invalid hostname\r\n" end
        device.hostname = name
        return ""
    end
    local f = user_commands[cmd]
    if f then return f(st) end
    return "% Unknown command: " .. cmd .. "\r\n"
end

-- One whole line typed at the current prompt: what goes back, the next prompt included.
local function line_done(conn, st, line)
    local out
    if st.mode == "login" then
        st.user = line:match("^%s*(.-)%s*$")
        if st.user == "" then return prompt(st) end
        set_mode(conn, st, "password")
        return prompt(st)
    elseif st.mode == "password" then
        local right = USERS[st.user] ~= nil and USERS[st.user] == line
        if right then
            quarlen.log("ログイン: " .. st.user .. " (" .. conn.peer .. ")")
            set_mode(conn, st, "user")
            return "\r\nWelcome, " .. st.user .. ".\r\n" .. prompt(st)
        end
        st.failures = st.failures + 1
        quarlen.log("ログインを断りました: " .. st.user .. " (" .. conn.peer .. ", " .. st.failures .. " 回目)")
        if st.failures >= MAX_FAILURES then
            st.closed = true
            return "\r\nLogin incorrect\r\nToo many failures.\r\n"
        end
        set_mode(conn, st, "login")
        return "\r\nLogin incorrect\r\n\r\n" .. prompt(st)
    elseif st.mode == "enable" then
        if line == ENABLE_SECRET then
            quarlen.log("特権モード: " .. st.user .. " (" .. conn.peer .. ")")
            set_mode(conn, st, "privileged")
            return "\r\n" .. prompt(st)
        end
        set_mode(conn, st, "user")
        return "\r\n% Access denied\r\n" .. prompt(st)
    end
    out = command(conn, st, line)
    if st.closed then return out end
    return out .. prompt(st)
end

function on_connect(conn)
    local st = conn.state
    st.mode, st.failures, st.line, st.telnet = "login", 0, {}, false
    conn:send("\r\nUser Access Verification\r\n\r\n" .. prompt(st))
end

-- Bytes go through one at a time: telnet commands are answered or skipped, a line ends at CR,
-- LF, CR LF or CR NUL, backspace takes back a character. A telnet command cut at the end of
-- the bytes waits for its rest.
function on_data(conn, bytes)
    local st, out, i = conn.state, {}, 1
    st.out = out
    while i <= #bytes and not st.closed do
        local b = bytes:byte(i)
        if b == IAC then
            local cmd = bytes:byte(i + 1)
            if not cmd then break end
            st.telnet = true
            if cmd >= WILL and cmd <= DONT then
                local opt = bytes:byte(i + 2)
                if not opt then break end
                -- every option stays off: refuse what is asked, except the echo we offered
                if cmd == WILL then out[#out + 1] = string.char(IAC, DONT, opt)
                elseif cmd == DO and not (opt == ECHO and st.hidden) then out[#out + 1] = string.char(IAC, WONT, opt) end
                i = i + 3
            elseif cmd == SB then
                local e = bytes:find(string.char(IAC, SE), i + 2, true)
                if not e then
                    if #bytes - i > 256 then i = #bytes + 1 end -- a subnegotiation without end: dropped
                    break
                end
                i = e + 2
            elseif cmd == IAC then
                if #st.line < MAX_LINE then st.line[#st.line + 1] = "\255" end
                i = i + 2
            else
                i = i + 2
            end
        elseif st.afterCR and (b == 10 or b == 0) then
            st.afterCR = false
            i = i + 1
        elseif b == 13 or b == 10 then
            st.afterCR = b == 13
            local line = table.concat(st.line)
            st.line = {}
            local reply = line_done(conn, st, line) -- (may add to out first)
            out[#out + 1] = reply
            i = i + 1
        else
            st.afterCR = false
            if b == 8 or b == 127 then
                st.line[#st.line] = nil
            elseif #st.line < MAX_LINE then
                st.line[#st.line + 1] = string.char(b)
            end
            i = i + 1
        end
    end
    -- the replies first: what is sent after close() does not go out
    if #out > 0 then conn:send(table.concat(out)) end
    if st.closed then
        conn:close()
        return #bytes
    end
    return i - 1
end

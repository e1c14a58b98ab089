-- The login example: prompts, a wrong password, enable kept over commands, telnet negotiation.
local H = require("harness")
local script = arg[1] .. "/loginDevice.lua"

local function session()
    local w = H.world(script)
    local c = w:connect()
    H.eq(c:take(), "\r\nUser Access Verification\r\n\r\nlogin: ", "banner")
    return w, c
end
local function login(w, c)
    w:feed(c, "admin\r\n")
    H.eq(w:feed(c, "quarlen\r\n"), "\r\nWelcome, admin.\r\nrouter> ", "logged in")
end

H.run({
    { "a wrong password is refused; three end the session", function()
        local w, c = session()
        H.eq(w:feed(c, "admin\r\n"), "Password: ", "password prompt")
        H.eq(w:feed(c, "wrong\r\n"), "\r\nLogin incorrect\r\n\r\nlogin: ", "refused")
        H.eq(w:feed(c, "show version\r\n"), "Password: ", "no command before a login")
        H.eq(w:feed(c, "quarlen\r\n"), "\r\nLogin incorrect\r\n\r\nlogin: ", "user 'show version'")
        w:feed(c, "nobody\r\n")
        H.eq(w:feed(c, "\r\n"), "\r\nLogin incorrect\r\nToo many failures.\r\n", "third")
        H.ok(c.closed, "closed")
        H.eq(#w.logs, 3, "each refusal logged")
    end },
    { "enable goes to # and stays for every command until exit", function()
        local w, c = session()
        login(w, c)
        H.eq(w:feed(c, "show running-config\r\n"), "% Privileged mode required (use enable)\r\nrouter> ", "not yet")
        H.eq(w:feed(c, "enable\r\n"), "Password: ", "enable password")
        H.eq(w:feed(c, "nope\r\n"), "\r\n% Access denied\r\nrouter> ", "wrong secret")
        w:feed(c, "enable\r\n")
        H.eq(w:feed(c, "secret\r\n"), "\r\nrouter# ", "privileged")
        H.eq(w:feed(c, "show version\r\n"), "Quarlen test router, software version 1.0\r\nrouter# ", "kept")
        H.eq(w:feed(c, "\r\n"), "router# ", "empty line")
        local cfg = w:feed(c, "show running-config\r\n")
        H.ok(cfg:find("hostname router\r\n", 1, true) and cfg:sub(-8) == "router# ", "config")
        H.eq(w:feed(c, "hostname edge-1\r\n"), "edge-1# ", "renamed")
        H.eq(w:feed(c, "bogus\r\n"), "% Unknown command: bogus\r\nedge-1# ", "unknown, still #")
        H.eq(w:feed(c, "exit\r\n"), "edge-1> ", "exit leaves #")
        H.eq(w:feed(c, "show version\r\n"), "Quarlen test router, software version 1.0\r\nedge-1> ", "back at >")
        local other = w:connect()
        H.eq(other:take(), "\r\nUser Access Verification\r\n\r\nlogin: ", "other")
        w:feed(other, "guest\r\n")
        H.eq(w:feed(other, "guest\r\n"), "\r\nWelcome, guest.\r\nedge-1> ", "the name is the device's, not privileged")
        H.eq(w:feed(c, "exit\r\n"), "Bye.\r\n", "logout")
        H.ok(c.closed and not other.closed, "closed one")
    end },
    { "line ends CR LF, LF, CR NUL, CR; typed one byte at a time; backspace", function()
        for _, eol in ipairs({ "\r\n", "\n", "\r\0", "\r" }) do
            local w, c = session()
            local got = {}
            for ch in ("admin" .. eol .. "quarlex\8n" .. eol .. "enable" .. eol .. "secret" .. eol .. "show version" .. eol):gmatch(".") do
                got[#got + 1] = w:feed(c, ch)
            end
            H.eq(table.concat(got), "Password: \r\nWelcome, admin.\r\nrouter> Password: \r\nrouter# " ..
                "Quarlen test router, software version 1.0\r\nrouter# ", "eol " .. H.hex(eol))
        end
    end },
    { "telnet: options refused, echo off while a password is typed, commands cut wait", function()
        local w, c = session()
        -- DO terminal type, WILL window size, a subnegotiation, then the name
        local hello = "\255\253\24\255\251\31\255\250\31\0\80\0\24\255\240admin\r\n"
        local want = "\255\252\24\255\254\31\255\251\1Password: "
        H.eq(H.eachCut(script, hello, { pipeline = true }), want, "negotiation")
        H.eq(w:feed(c, hello), want, "whole")
        H.eq(w:feed(c, "\255\253"), "", "DO ECHO cut")
        H.eq(w:feed(c, "\1"), "", "confirms our WILL ECHO: no answer")
        H.eq(w:feed(c, "quarlen\r\0"), "\255\252\1\r\nWelcome, admin.\r\nrouter> ", "echo back on")
        H.eq(w:feed(c, "\255\255x\r\n"), "% Unknown command: \255x\r\nrouter> ", "IAC IAC is a 255")
    end },
    { "applying the script again keeps the name; long lines are bounded", function()
        local w, c = session()
        login(w, c)
        w:feed(c, "enable\r\nsecret\r\nhostname core\r\n")
        w:apply()
        H.eq(w:feed(c, "\r\n"), "core# ", "kept")
        H.eq(w:feed(c, string.rep("a", 100000)), "", "long line")
        H.eq(c.backlog, "", "consumed")
        H.eq(w:feed(c, "\r\n"), "% Unknown command: " .. string.rep("a", 512) .. "\r\ncore# ", "cut at 512")
    end },
})

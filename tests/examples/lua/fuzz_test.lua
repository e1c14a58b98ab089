-- Every example script against bytes no client sends: random bytes, and valid requests with
-- random bytes spliced in, cut at random places. No call may fail (a script error would be a
-- line in the log and a missed answer), every on_data answers a count within what it was given,
-- and the backlog stays bounded. A fixed seed, so that a failure can be replayed.
local H = require("harness")
local dir = arg[1]

math.randomseed(29)

local function random_bytes(n)
    local t = {}
    for i = 1, n do t[i] = string.char(math.random(0, 255)) end
    return table.concat(t)
end

-- Valid-looking starts of each protocol, so that the fuzz reaches past the first checks.
local seeds = {
    modbusRegisters = { "\0\1\0\0\0\6\1\3\0\0\0\10", "\0\1\0\0\0\11\1\16\0\0\0\2\4\0\1\0\2", "\0\1\0\0\0\8\2\15\0\0\0\9\2\255\1" },
    redisStore = { "*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$1\r\nv\r\n", "GET k\r\n", "INCRBY k 5\r\n", "SET k \"a b\" PX 10\r\n" },
    mqttBroker = { "\16\12\0\4MQTT\4\2\0\60\0\0", "\130\6\0\1\0\1#\1", "\50\8\0\1a\0\1msg", "\192\0", "\162\5\0\2\0\1a" },
    smtpSink = { "EHLO x\r\n", "MAIL FROM:<a@b>\r\n", "RCPT TO:<c@d>\r\n", "DATA\r\n", "line\r\n.\r\n", "..x\r\n" },
    loginDevice = { "admin\r\n", "quarlen\r\n", "enable\r\n", "secret\r\n", "\255\253\1", "\255\250\31\0\80\255\240" },
}

local function mutate(s)
    local kind = math.random(1, 4)
    if kind == 1 then return random_bytes(math.random(0, 40)) end
    local at = math.random(1, #s + 1)
    if kind == 2 then return s:sub(1, at - 1) .. random_bytes(math.random(1, 6)) .. s:sub(at) end
    if kind == 3 then return s:sub(1, at - 1) .. string.char(math.random(0, 255)) .. s:sub(at + 1) end
    return s
end

local function session(name, w)
    local c = w:connect()
    local stream = {}
    for _ = 1, math.random(1, 12) do
        local list = seeds[name]
        stream[#stream + 1] = mutate(list[math.random(1, #list)])
    end
    local bytes = table.concat(stream)
    local pos = 1
    while pos <= #bytes and not c.closed do
        local n = math.random(1, 20)
        w:feed(c, bytes:sub(pos, pos + n - 1))
        H.ok(#c.backlog <= 64 * 1024, name .. ": backlog " .. #c.backlog)
        pos = pos + n
    end
    w:advance(math.random(0, 3000))
    w:disconnect(c)
end

local cases = {}
for name in pairs(seeds) do
    cases[#cases + 1] = { name .. ": 300 sessions of bad bytes", function()
        local w = H.world(dir .. "/" .. name .. ".lua")
        for _ = 1, 300 do session(name, w) end
    end }
end
table.sort(cases, function(a, b) return a[1] < b[1] end)
cases[#cases + 1] = { "ntpServer: 2000 bad datagrams", function()
    local w = H.world(dir .. "/ntpServer.lua")
    local c = w:connect()
    for _ = 1, 2000 do
        local d = math.random(1, 2) == 1 and random_bytes(math.random(0, 100))
            or string.char(math.random(0, 255)) .. random_bytes(47)
        local reply = w:datagram(c, d)
        H.ok(reply == "" or #reply == 48, "reply length " .. #reply)
    end
end }
H.run(cases)

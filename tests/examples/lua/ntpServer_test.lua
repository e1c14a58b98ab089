-- The NTP example's reply fields, its offset setting, and the datagrams it leaves unanswered.
local H = require("harness")
local script = arg[1] .. "/ntpServer.lua"

local function request(first, poll)
    return string.char(first, 0, poll or 6, 0) .. string.rep("\0", 36) .. "\1\2\3\4\5\6\7\8"
end
local function fields(reply)
    H.eq(#reply, 48, "length")
    local f = {}
    f.first, f.stratum, f.poll, f.precision, f.delay, f.dispersion, f.refid, f.refs, f.reff, f.origin, f.rs, f.rf,
        f.ts, f.tf = string.unpack(">BBBbI4I4c4I4I4c8I4I4I4I4", reply)
    return f
end

H.run({
    { "a client request gets a server reply of the clock, 1900 epoch and fraction", function()
        local w = H.world(script)
        local c = w:connect()
        w:advance(500) -- the stand-in clock is then 1798000000.75
        local f = fields(w:datagram(c, request(0x23))) -- version 4, mode 3
        H.eq(f.first, 0x24, "leap 0, version 4, mode 4")
        H.eq(f.stratum, 1, "stratum")
        H.eq(f.poll, 6, "poll")
        H.eq(f.precision, -20, "precision")
        H.eq(f.refid, "LOCL", "reference id")
        H.eq(f.origin, "\1\2\3\4\5\6\7\8", "origin is the client's transmit time")
        H.eq(f.rs, 1798000000 + 2208988800, "seconds since 1900")
        H.eq(f.rf, 3 << 30, "fraction .75")
        H.eq(f.ts, f.rs, "transmit")
        H.eq(f.refs, f.rs, "reference second")
        H.eq(f.reff, 0, "reference at the second's start")
        H.eq(fields(w:datagram(c, request(0x1B, 20))).first, 0x1C, "version 3 answered as 3")
        H.eq(fields(w:datagram(c, request(0x1B, 20))).poll, 17, "poll bounded")
    end },
    { "the offset and stratum typed into the window move the answers", function()
        local w = H.world(script)
        local c = w:connect()
        local settings = w.published["設定（ずれの秒、ずれのミリ秒、階層）"].t
        settings[0], settings[1], settings[2] = -3600, 500, 3
        local f = fields(w:datagram(c, request(0x23)))
        H.eq(f.rs, 1798000000 + 2208988800 - 3600, "seconds")
        H.ok(math.abs(f.rf - (3 << 30)) < 2000, "fraction .25 + .5")
        H.eq(f.stratum, 3, "stratum")
        settings[0], settings[2] = "x", 99
        f = fields(w:datagram(c, request(0x23)))
        H.eq(f.rs, 1798000000 + 2208988800, "a bad offset is none")
        H.eq(f.stratum, 1, "a bad stratum is 1")
    end },
    { "other modes, short datagrams and versions are not answered", function()
        local w = H.world(script)
        local c = w:connect()
        for _, d in ipairs({ request(0x24), request(0x21), request(0x26), request(0x03), request(0x2B),
            request(0x23):sub(1, 47), "" }) do
            H.eq(w:datagram(c, d), "", H.hex(d:sub(1, 1)))
        end
        H.eq(w.published["統計（答えた要求、答えなかったデータグラム）"].t[1], 7, "counted")
    end },
})

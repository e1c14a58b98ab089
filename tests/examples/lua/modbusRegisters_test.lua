-- The Modbus/TCP example's answers, byte for byte, with requests whole, cut and several at once.
local H = require("harness")
local script = arg[1] .. "/modbusRegisters.lua"

local function req(tid, unit, pdu)
    return string.pack(">I2I2I2B", tid, 0, #pdu + 1, unit) .. pdu
end
local function fresh()
    local w = H.world(script)
    return w, w:connect()
end

H.run({
    { "written holding registers read back; input registers read their own values", function()
        local w, c = fresh()
        -- 16: write 1234, 5678 at 4..5
        H.eq(w:feed(c, req(1, 1, "\16\0\4\0\2\4" .. string.pack(">I2I2", 1234, 5678))),
            req(1, 1, "\16\0\4\0\2"), "write multiple")
        H.eq(w:feed(c, req(2, 1, "\3\0\4\0\2")), req(2, 1, "\3\4" .. string.pack(">I2I2", 1234, 5678)), "read")
        -- 6: single register, echoed
        H.eq(w:feed(c, req(3, 1, "\6\0\99\255\254")), req(3, 1, "\6\0\99\255\254"), "write single")
        H.eq(w:feed(c, req(4, 1, "\3\0\99\0\1")), req(4, 1, "\3\2\255\254"), "read last")
        -- 4: input registers 2..3 of unit 1 are 1002, 1003
        H.eq(w:feed(c, req(5, 1, "\4\0\2\0\2")), req(5, 1, "\4\4" .. string.pack(">I2I2", 1002, 1003)), "input")
    end },
    { "units keep tables of their own; another unit is answered 0B", function()
        local w, c = fresh()
        w:feed(c, req(1, 2, "\6\0\0\0\7"))
        H.eq(w:feed(c, req(2, 1, "\3\0\0\0\1")), req(2, 1, "\3\2\0\0"), "unit 1 untouched")
        H.eq(w:feed(c, req(3, 2, "\3\0\0\0\1")), req(3, 2, "\3\2\0\7"), "unit 2 written")
        H.eq(w:feed(c, req(4, 9, "\3\0\0\0\1")), req(4, 9, "\131\11"), "unknown unit")
    end },
    { "coils: 5 and 15 write, 1 reads them back packed low bit first", function()
        local w, c = fresh()
        H.eq(w:feed(c, req(1, 1, "\5\0\3\255\0")), req(1, 1, "\5\0\3\255\0"), "coil 3 on")
        -- 15: coils 8..17 = 1,0,1,1,0,0,0,0, 1,1
        H.eq(w:feed(c, req(2, 1, "\15\0\8\0\10\2\13\3")), req(2, 1, "\15\0\8\0\10"), "write coils")
        H.eq(w:feed(c, req(3, 1, "\1\0\0\0\20")), req(3, 1, "\1\3\8\13\3"), "read coils 0..19")
        H.eq(w:feed(c, req(4, 1, "\5\0\3\0\0")), req(4, 1, "\5\0\3\0\0"), "coil 3 off")
        H.eq(w:feed(c, req(5, 1, "\1\0\3\0\1")), req(5, 1, "\1\1\0"), "coil 3 reads off")
        -- discrete inputs: every third is on
        H.eq(w:feed(c, req(6, 1, "\2\0\0\0\9")), req(6, 1, "\2\2\73\0"), "discrete")
    end },
    { "exceptions 01, 02 and 03", function()
        local cases = {
            { "\7", "\135\1", "unknown function" },
            { "\43\14\1\0", "\171\1", "function 43" },
            { "\3\0\95\0\6", "\131\2", "read past the table" },
            { "\3\0\100\0\1", "\131\2", "read at the end" },
            { "\4\255\255\0\1", "\132\2", "input far out" },
            { "\1\0\99\0\2", "\129\2", "coils past" },
            { "\6\0\100\0\1", "\134\2", "write single past" },
            { "\16\0\99\0\2\4\0\1\0\2", "\144\2", "write multiple past" },
            { "\15\0\96\0\5\1\31", "\143\2", "write coils past" },
            { "\3\0\0\0\0", "\131\3", "quantity 0" },
            { "\3\0\0\0\126", "\131\3", "quantity 126" },
            { "\1\0\0\7\209", "\129\3", "2001 bits" },
            { "\5\0\0\18\52", "\133\3", "coil value not FF00/0000" },
            { "\16\0\0\0\2\3\0\1\0", "\144\3", "byte count not 2 x quantity" },
            { "\16\0\0\0\2\4\0\1\0", "\144\3", "fewer bytes than the count" },
            { "\15\0\0\0\9\1\255", "\143\3", "coil byte count short" },
            { "\3\0\0\0", "\131\3", "read request short" },
        }
        for i, k in ipairs(cases) do
            local w, c = fresh()
            H.eq(w:feed(c, req(i, 1, k[1])), req(i, 1, k[2]), k[3])
        end
    end },
    { "a request cut anywhere waits; three at once are three answers", function()
        local r = req(0x1234, 1, "\16\0\0\0\3\6\0\1\0\2\0\3")
        H.eq(H.eachCut(script, r), req(0x1234, 1, "\16\0\0\0\3"), "answer")
        local w, c = fresh()
        local three = req(1, 1, "\6\0\1\0\9") .. req(2, 1, "\3\0\1\0\1") .. req(3, 1, "\7")
        local partial = req(4, 1, "\3\0\0\0\1")
        H.eq(w:feed(c, three .. partial:sub(1, 5)),
            req(1, 1, "\6\0\1\0\9") .. req(2, 1, "\3\2\0\9") .. req(3, 1, "\135\1"), "three")
        H.eq(c.backlog, partial:sub(1, 5), "the start of the fourth waits")
        H.eq(w:feed(c, partial:sub(6)), req(4, 1, "\3\2\0\0"), "fourth")
    end },
    { "a header that is no Modbus/TCP closes the connection", function()
        for _, bad in ipairs({ "\0\1\0\1\0\6\1\3\0\0\0\1", "\0\1\0\0\0\1\1", "\0\1\0\0\1\0\1\3" }) do
            local w, c = fresh()
            H.eq(w:feed(c, bad), "", "no answer")
            H.ok(c.closed, "closed")
            H.eq(c.backlog, "", "all consumed")
            H.ok(#w.logs == 1, "logged")
        end
    end },
    { "input registers 0 and 1 move (sine, ramp); published tables are the device's", function()
        local w, c = fresh()
        local function read()
            return string.unpack(">I2I2", w:feed(c, req(1, 1, "\4\0\0\0\2")), 10)
        end
        local s0, r0 = read()
        w:advance(2500) -- a quarter period on, 25 ramp steps
        local s1, r1 = read()
        H.eq(r1, (r0 + 25) % 1000, "ramp")
        H.ok(s1 >= 1990 and s1 <= 2000, "sine at its top: " .. s1)
        w:advance(5000)
        local s2 = read()
        H.ok(s2 <= 10, "sine at its bottom: " .. s2)
        local names = {}
        for name, p in pairs(w.published) do
            names[#names + 1] = name
            H.eq(p.count, 100, name)
        end
        H.eq(#names, 8, "four tables of two units")
        local holding = w.published["ユニット1 保持レジスタ"]
        H.eq(holding.format, "u16", "format")
        holding.t[7] = 4321 -- typed into the window
        H.eq(w:feed(c, req(2, 1, "\3\0\7\0\1")), req(2, 1, "\3\2\16\225"), "typed value read")
        w.published["ユニット1 コイル"].t[0] = true
        H.eq(w:feed(c, req(3, 1, "\1\0\0\0\1")), req(3, 1, "\1\1\1"), "typed bit")
        holding.t[8] = "text"
        holding.t[9] = -1
        H.eq(w:feed(c, req(4, 1, "\3\0\8\0\2")), req(4, 1, "\3\4\0\0\255\255"), "odd values")
    end },
    { "applying the script again keeps the registers and runs one wave timer", function()
        local w, c = fresh()
        w:feed(c, req(1, 1, "\6\0\5\0\77"))
        w:apply()
        w:apply()
        H.eq(w:feed(c, req(2, 1, "\3\0\5\0\1")), req(2, 1, "\3\2\0\77"), "kept")
        local n = 0
        for _ in pairs(w.timers) do n = n + 1 end
        H.eq(n, 1, "timers")
    end },
})

-- The MQTT example: connect, subscribe, publish fanned out across connections, and bad packets.
local H = require("harness")
local script = arg[1] .. "/mqttBroker.lua"

local function varint(n)
    local out = ""
    repeat
        local b = n % 128
        n = n // 128
        out = out .. string.char(n > 0 and b | 128 or b)
    until n == 0
    return out
end
local function pkt(first, body) return string.char(first) .. varint(#body) .. body end
local function s2(s) return string.pack(">s2", s) end
local function connect(id, flags, keepalive, extra)
    return pkt(0x10, s2("MQTT") .. "\4" .. string.char(flags or 2) .. string.pack(">I2", keepalive or 60) ..
        s2(id) .. (extra or ""))
end
local function subscribe(id, ...)
    local body = string.pack(">I2", id)
    for _, f in ipairs({ ... }) do body = body .. s2(f[1]) .. string.char(f[2]) end
    return pkt(0x82, body)
end
local function publish(topic, payload, qos, id, retain)
    local first = 0x30 | ((qos or 0) << 1) | (retain and 1 or 0)
    return pkt(first, s2(topic) .. (id and string.pack(">I2", id) or "") .. payload)
end
local CONNACK = "\32\2\0\0"

local function client(w, id)
    local c = w:connect()
    H.eq(w:feed(c, connect(id)), CONNACK, "connack " .. id)
    return c
end

H.run({
    { "a publish reaches every matching subscriber on other connections, once, at the lower QoS", function()
        local w = H.world(script)
        local a, b, c, pub = client(w, "a"), client(w, "b"), client(w, "c"), client(w, "p")
        H.eq(w:feed(a, subscribe(1, { "sensors/+/temp", 1 }, { "sensors/#", 0 })), pkt(0x90, "\0\1\1\0"), "suback a")
        H.eq(w:feed(b, subscribe(2, { "#", 0 })), pkt(0x90, "\0\2\0"), "suback b")
        H.eq(w:feed(c, subscribe(3, { "other", 1 }, { "bad/#/x", 0 }, { "a+", 0 }, { "q", 3 })),
            pkt(0x90, "\0\3\1\128\128\128"), "suback c")
        local payload = string.rep("x", 200) -- past 127: a two-byte remaining length
        H.eq(w:feed(pub, publish("sensors/1/temp", payload, 1, 77)), pkt(0x40, "\0\77"), "puback")
        H.eq(a:take(), publish("sensors/1/temp", payload, 1, 1), "a: once, at QoS 1, its own packet id")
        H.eq(b:take(), publish("sensors/1/temp", payload), "b: QoS 0")
        H.eq(c:take(), "", "c: no match")
        H.eq(w:feed(pub, publish("sensors", "s")), "", "qos 0: no ack")
        H.eq(a:take(), publish("sensors", "s"), "# matches its parent")
        H.eq(b:take(), publish("sensors", "s"), "b: sensors")
        H.eq(w:feed(pub, publish("$SYS/x", "s")), "", "")
        H.eq(b:take(), "", "# does not match $ topics")
        H.eq(w:feed(a, pkt(0xA2, "\0\9" .. s2("sensors/#") .. s2("sensors/+/temp"))), pkt(0xB0, "\0\9"), "unsuback")
        w:feed(pub, publish("sensors/2/temp", "t"))
        H.eq(a:take(), "", "unsubscribed")
        H.eq(w.published["統計（接続中のクライアント、受けた PUBLISH、配った PUBLISH）"].t[0], 4, "clients")
    end },
    { "QoS 2 from a client: PUBREC, PUBREL, PUBCOMP, delivered once", function()
        local w = H.world(script)
        local sub, pub = client(w, "s"), client(w, "p")
        w:feed(sub, subscribe(1, { "t", 2 }))
        H.eq(w:feed(pub, publish("t", "m", 2, 5)), pkt(0x50, "\0\5"), "pubrec")
        H.eq(w:feed(pub, pkt(0x3C, s2("t") .. "\0\5m")), pkt(0x50, "\0\5"), "a resend: pubrec again")
        H.eq(w:feed(pub, pkt(0x62, "\0\5")), pkt(0x70, "\0\5"), "pubcomp")
        H.eq(sub:take(), publish("t", "m", 1, 1), "once")
    end },
    { "retained messages go to later subscribers; a will goes out when a client drops", function()
        local w = H.world(script)
        local pub = client(w, "p")
        w:feed(pub, publish("r/1", "kept", 1, 1, true))
        w:feed(pub, publish("r/2", "gone", 0, nil, true))
        w:feed(pub, publish("r/2", "", 0, nil, true))
        local sub = client(w, "s")
        H.eq(w:feed(sub, subscribe(1, { "r/#", 1 })), pkt(0x90, "\0\1\1") .. publish("r/1", "kept", 1, 1, true),
            "suback then the retained one")
        local will = w:connect()
        local flags = 2 | 4 | 8 -- clean, will, will QoS 1
        H.eq(w:feed(will, connect("w", flags, 0, s2("r/will") .. s2("bye"))), CONNACK, "connack with will")
        w:disconnect(will)
        H.eq(sub:take(), publish("r/will", "bye", 1, 2), "will")
        local polite = w:connect()
        w:feed(polite, connect("w2", flags, 0, s2("r/will") .. s2("bye")))
        w:feed(polite, "\224\0")
        H.ok(polite.closed, "disconnect closes")
        w:disconnect(polite)
        H.eq(sub:take(), "", "no will after DISCONNECT")
    end },
    { "packets cut anywhere, and several in one reception", function()
        local big = publish("a/b", string.rep("y", 300), 1, 9)
        H.eq(H.eachCut(script, big, { prepare = function(w, c) w:feed(c, connect("x")) end }), pkt(0x40, "\0\9"),
            "puback")
        local both = connect("x") .. subscribe(1, { "a", 0 }) .. "\192\0" .. publish("a", "m")
        H.eq(H.eachCut(script, both, { pipeline = true }),
            CONNACK .. pkt(0x90, "\0\1\0") .. "\208\0" .. publish("a", "m"), "connect, subscribe, ping, publish to self")
    end },
    { "bad packets close the connection with a log line", function()
        local cases = {
            { subscribe(1, { "a", 0 }), "before CONNECT" },
            { connect("x") .. connect("y"), "a second CONNECT" },
            { "\16\255\255\255\255\1", "a remaining length of five bytes" },
            { "\16\255\255\4", "a packet past the bound" },
            { connect("x") .. pkt(0x80, "\0\1" .. s2("a") .. "\0"), "SUBSCRIBE flags" },
            { connect("x") .. pkt(0x36, s2("a") .. "\0\1"), "QoS 3" },
            { connect("x") .. publish("a/+", "m"), "wildcard topic" },
            { connect("x") .. pkt(0x30, "\0\9ab"), "a topic past the packet" },
            { connect("x") .. pkt(0xF0, ""), "unknown type" },
            { pkt(0x10, s2("MQTT") .. "\4\1\0\60" .. s2("x")), "reserved flag" },
        }
        for _, k in ipairs(cases) do
            local w = H.world(script)
            local c = w:connect()
            w:feed(c, k[1])
            H.ok(c.closed, k[2] .. ": closed")
            H.eq(c.backlog, "", k[2] .. ": consumed")
            H.eq(#w.logs, 1, k[2] .. ": logged")
        end
        local w = H.world(script)
        local c = w:connect()
        H.eq(w:feed(c, pkt(0x10, s2("MQTT") .. "\5\2\0\60" .. s2("x"))), "\32\2\0\1", "MQTT 5: refused version")
        H.ok(c.closed, "closed")
    end },
    { "bounds: subscriptions per client, retained bytes, QoS 2 awaiting PUBREL", function()
        local w = H.world(script)
        local c = client(w, "s")
        local filters = {}
        for i = 1, 101 do filters[i] = { "t/" .. i, 0 } end
        local suback = w:feed(c, subscribe(1, table.unpack(filters)))
        H.eq(suback:sub(-2), "\0\128", "the 101st refused")
        local big = string.rep("r", 50000)
        for i = 1, 200 do w:feed(c, publish("keep/" .. i, big, 0, nil, true)) end
        H.ok(w.device.retainedBytes <= 8 * 1024 * 1024, "retained bytes bounded")
        H.ok(#w.logs > 0, "logged")
        w:feed(c, publish("keep/1", "", 0, nil, true))
        H.ok(w.device.retained["keep/1"] == nil, "an empty retained message deletes")
        local q = client(w, "q")
        for i = 1, 100 do w:feed(q, publish("x", "m", 2, i)) end
        H.ok(not q.closed, "100 open")
        w:feed(q, publish("x", "m", 2, 101))
        H.ok(q.closed, "the 101st closes")
    end },
    { "a client silent past its keep-alive is closed; a pinging one stays", function()
        local w = H.world(script)
        local quiet, talker = w:connect(), w:connect()
        w:feed(quiet, connect("q", 2, 2))
        w:feed(talker, connect("t", 2, 2))
        for _ = 1, 5 do
            w:advance(1000)
            H.eq(w:feed(talker, "\192\0"), "\208\0", "pingresp")
        end
        H.ok(quiet.closed, "quiet closed")
        H.ok(not talker.closed, "talker open")
    end },
    { "applying the script again keeps subscriptions", function()
        local w = H.world(script)
        local sub, pub = client(w, "s"), client(w, "p")
        w:feed(sub, subscribe(1, { "k", 0 }))
        w:apply()
        w:feed(pub, publish("k", "v"))
        H.eq(sub:take(), publish("k", "v"), "kept")
    end },
})

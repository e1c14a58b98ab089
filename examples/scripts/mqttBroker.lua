-- MQTT 3.1.1 broker for tests: CONNECT, SUBSCRIBE (filters with + and #), UNSUBSCRIBE, PUBLISH
-- QoS 0, 1 and 2 from clients, fanned out to every matching subscriber of every connection at the
-- QoS it was granted (at most 1), retained messages, will messages, PINGREQ, DISCONNECT, and
-- the keep-alive. Not kept: sessions over a reconnect, resending of unacknowledged QoS 1
-- messages (loopback does not lose them).
-- Clients (their subscriptions) and retained messages are in `device`, so they survive applying
-- an edited script.

local MAX_PACKET = 60 * 1024 -- a packet must fit the session's 64 KiB backlog
local MAX_RETAINED = 1000                -- retained messages
local MAX_RETAINED_BYTES = 8 * 1024 * 1024
local MAX_SUBSCRIPTIONS = 100            -- per client (each publish is matched against all)
local MAX_QOS2 = 100                     -- QoS 2 publishes of a client awaiting PUBREL

device.clients = device.clients or {}   -- channel -> the client on it
device.retained = device.retained or {} -- topic -> { payload, qos }
device.retainedBytes = device.retainedBytes or 0
device.counts = device.counts or { [0] = 0, [1] = 0, [2] = 0 }
quarlen.publish("統計（接続中のクライアント、受けた PUBLISH、配った PUBLISH）", device.counts,
    { first = 0, count = 3, format = "u32" })
local clients, retained, counts = device.clients, device.retained, device.counts

local function varint(n)
    local out = {}
    repeat
        local b = n % 128
        n = n // 128
        if n > 0 then b = b | 0x80 end
        out[#out + 1] = string.char(b)
    until n == 0
    return table.concat(out)
end
local function packet(first, body)
    return string.char(first) .. varint(#body) .. body
end
local function str(s) return string.pack(">s2", s) end

local function levels(s)
    local out, i = {}, 1
    while true do
        local j = s:find("/", i, true)
        if not j then
            out[#out + 1] = s:sub(i)
            return out
        end
        out[#out + 1] = s:sub(i, j - 1)
        i = j + 1
    end
end

-- A filter's levels, or nil when it is no valid filter.
local function filter_levels(f)
    if f == "" then return nil end
    local l = levels(f)
    for i, part in ipairs(l) do
        if (part:find("#", 1, true) and (part ~= "#" or i ~= #l)) or (part:find("+", 1, true) and part ~= "+") then
            return nil
        end
    end
    return l
end

local function matches(fl, topic, tl)
    if topic:byte(1) == 36 and (fl[1] == "+" or fl[1] == "#") then return false end -- "$SYS/..."
    for i, part in ipairs(fl) do
        if part == "#" then return true end
        if i > #tl then return false end
        if part ~= "+" and part ~= tl[i] then return false end
    end
    return #fl == #tl
end

local function next_id(client)
    local id = client.nextId
    client.nextId = id % 65535 + 1
    return id
end

local function deliver(channel, client, topic, payload, qos, retain)
    local body = str(topic)
    local first = 0x30 | (qos << 1) | (retain and 1 or 0)
    if qos > 0 then body = body .. string.pack(">I2", next_id(client)) end
    if quarlen.send(channel, packet(first, body .. payload)) then counts[2] = counts[2] + 1 end
end

-- To every connected client with a matching subscription, once, at the lower of the two QoS.
local function fan_out(topic, payload, qos)
    local tl = levels(topic)
    for _, c in ipairs(quarlen.connections()) do
        local client = clients[c.channel]
        if client and client.connected then
            local best = -1
            for _, s in pairs(client.subs) do
                if s.qos > best and matches(s.levels, topic, tl) then best = s.qos end
            end
            if best >= 0 then deliver(c.channel, client, topic, payload, math.min(qos, best), false) end
        end
    end
end

local function keep(topic, payload, qos)
    local old = retained[topic]
    local freed = old and #topic + #old.payload or 0
    if payload == "" then
        retained[topic] = nil
        device.retainedBytes = device.retainedBytes - freed
        return
    end
    if old == nil then
        local n = 0
        for _ in pairs(retained) do n = n + 1 end
        if n >= MAX_RETAINED then
            quarlen.log("MQTT: 保持メッセージが上限の " .. MAX_RETAINED .. " 件に達したので保持しません: " .. topic)
            return
        end
    end
    if device.retainedBytes - freed + #topic + #payload > MAX_RETAINED_BYTES then
        quarlen.log("MQTT: 保持メッセージが合わせて " .. MAX_RETAINED_BYTES .. " バイトを超えるので保持しません: " .. topic)
        return
    end
    device.retainedBytes = device.retainedBytes - freed + #topic + #payload
    retained[topic] = { payload = payload, qos = qos }
end

-- A reader over one packet's body; every read past its end fails the packet.
local function reader(body)
    local r = { pos = 1 }
    function r.u8()
        local v = body:byte(r.pos)
        if not v then error("short", 0) end
        r.pos = r.pos + 1
        return v
    end
    function r.u16()
        if r.pos + 1 > #body then error("short", 0) end
        local v = string.unpack(">I2", body, r.pos)
        r.pos = r.pos + 2
        return v
    end
    function r.str()
        local n = r.u16()
        if r.pos + n - 1 > #body then error("short", 0) end
        local s = body:sub(r.pos, r.pos + n - 1)
        r.pos = r.pos + n
        return s
    end
    function r.rest() return body:sub(r.pos) end
    function r.done() return r.pos > #body end
    return r
end

local handlers = {}

handlers[1] = function(conn, client, flags, r) -- CONNECT
    if client then return "a second CONNECT" end
    local name, level = r.str(), r.u8()
    local cflags, keepalive = r.u8(), r.u16()
    if (name ~= "MQTT" or level ~= 4) and (name ~= "MQIsdp" or level ~= 3) then
        conn:send("\32\2\0\1") -- unacceptable protocol version
        return "protocol " .. name .. " " .. level
    end
    if cflags & 1 ~= 0 then return "reserved flag" end
    local id = r.str()
    if id == "" and cflags & 2 == 0 then
        conn:send("\32\2\0\2") -- identifier rejected
        return "no client identifier"
    end
    client = { connected = true, id = id, subs = {}, nsubs = 0, nextId = 1, keepalive = keepalive,
        qos2 = {}, nqos2 = 0 }
    if cflags & 4 ~= 0 then
        client.will = { topic = r.str(), payload = r.str(), qos = math.min((cflags >> 3) & 3, 1),
            retain = cflags & 32 ~= 0 }
    end
    if cflags & 128 ~= 0 then r.str() end -- user name: anyone is let in
    if cflags & 64 ~= 0 then r.str() end  -- password
    clients[conn.channel] = client
    counts[0] = counts[0] + 1
    conn:send("\32\2\0\0")
end

handlers[3] = function(conn, client, flags, r) -- PUBLISH
    local qos, retain = (flags >> 1) & 3, flags & 1 ~= 0
    if qos == 3 then return "QoS 3" end
    local topic = r.str()
    if topic == "" or topic:find("[#+]") then return "a publish topic with wildcards" end
    local id = qos > 0 and r.u16() or nil
    local payload = r.rest()
    counts[1] = counts[1] + 1
    if qos == 1 then conn:send(packet(0x40, string.pack(">I2", id))) end
    if qos == 2 then
        conn:send(packet(0x50, string.pack(">I2", id)))
        if client.qos2[id] then return end -- a resend before PUBREL: delivered already
        if client.nqos2 >= MAX_QOS2 then return "more than " .. MAX_QOS2 .. " QoS 2 publishes without PUBREL" end
        client.qos2[id] = true
        client.nqos2 = client.nqos2 + 1
    end
    if retain then keep(topic, payload, math.min(qos, 1)) end
    fan_out(topic, payload, math.min(qos, 1))
end

handlers[4] = function() end -- PUBACK of what we delivered
handlers[5] = function() end -- PUBREC: we deliver at QoS 1 at most
handlers[6] = function(conn, client, flags, r) -- PUBREL
    local id = r.u16()
    if client.qos2[id] then
        client.qos2[id] = nil
        client.nqos2 = client.nqos2 - 1
    end
    conn:send(packet(0x70, string.pack(">I2", id)))
end
handlers[7] = function() end -- PUBCOMP

handlers[8] = function(conn, client, flags, r) -- SUBSCRIBE
    if flags ~= 2 then return "SUBSCRIBE flags" end
    local id = r.u16()
    local granted, new = {}, {}
    repeat
        local filter, want = r.str(), r.u8()
        local fl = filter_levels(filter)
        if want > 2 or fl == nil or (client.subs[filter] == nil and client.nsubs >= MAX_SUBSCRIPTIONS) then
            granted[#granted + 1] = "\128"
        else
            local qos = math.min(want, 1)
            if client.subs[filter] == nil then client.nsubs = client.nsubs + 1 end
            client.subs[filter] = { levels = fl, qos = qos }
            granted[#granted + 1] = string.char(qos)
            new[#new + 1] = { levels = fl, qos = qos }
        end
    until r.done()
    conn:send(packet(0x90, string.pack(">I2", id) .. table.concat(granted)))
    for topic, m in pairs(retained) do
        local tl = levels(topic)
        for _, s in ipairs(new) do
            if matches(s.levels, topic, tl) then
                deliver(conn.channel, client, topic, m.payload, math.min(m.qos, s.qos), true)
                break
            end
        end
    end
end

handlers[10] = function(conn, client, flags, r) -- UNSUBSCRIBE
    if flags ~= 2 then return "UNSUBSCRIBE flags" end
    local id = r.u16()
    repeat
        local filter = r.str()
        if client.subs[filter] then
            client.subs[filter] = nil
            client.nsubs = client.nsubs - 1
        end
    until r.done()
    conn:send(packet(0xB0, string.pack(">I2", id)))
end

handlers[12] = function(conn) conn:send("\208\0") end -- PINGREQ

handlers[14] = function(conn, client) -- DISCONNECT: no will
    client.will = nil
    conn:close()
    return false
end

local names = { "CONNECT", "CONNACK", "PUBLISH", "PUBACK", "PUBREC", "PUBREL", "PUBCOMP", "SUBSCRIBE",
    "SUBACK", "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT" }

local function drop(conn, why)
    quarlen.log("MQTT: 接続を閉じます (" .. conn.peer .. "): " .. why)
    conn:close()
end

local function forget(conn)
    local client = clients[conn.channel]
    if client and client.connected then counts[0] = counts[0] - 1 end
    clients[conn.channel] = nil
    return client
end

function on_connect(conn)
    forget(conn)
    conn.state.last = quarlen.monotonic()
    -- The keep-alive: a client silent for one and a half times its interval is gone.
    conn:every(1000, function(c)
        local client = clients[c.channel]
        if client and client.keepalive > 0 and quarlen.monotonic() - c.state.last > 1500 * client.keepalive then
            drop(c, "キープアライブの時間内に何も届きませんでした")
        end
    end)
end

function on_close(conn)
    local client = forget(conn)
    if client and client.will then
        local w = client.will
        if w.retain then keep(w.topic, w.payload, w.qos) end
        fan_out(w.topic, w.payload, w.qos)
    end
end

function on_data(conn, bytes)
    local pos = 1
    conn.state.last = quarlen.monotonic()
    while not conn.state.gone and #bytes - pos >= 1 do
        -- the remaining length: one to four bytes of seven bits, low first
        local len, mul, i = 0, 1, pos + 1
        while true do
            local b = bytes:byte(i)
            if not b then return pos - 1 end
            len = len + (b & 127) * mul
            if b < 128 then break end
            if i - pos >= 4 then
                drop(conn, "残りの長さが 4 バイトを超えています")
                conn.state.gone = true
                return #bytes
            end
            mul, i = mul * 128, i + 1
        end
        if len > MAX_PACKET then
            drop(conn, "パケットが " .. len .. " バイトで、上限の " .. MAX_PACKET .. " バイトを超えています")
            conn.state.gone = true
            return #bytes
        end
        if #bytes - i < len then break end
        local first = bytes:byte(pos)
        local kind, flags = first >> 4, first & 15
        local body = bytes:sub(i + 1, i + len)
        pos = i + len + 1
        local client = clients[conn.channel]
        local why
        local handler = handlers[kind]
        if not handler then
            why = "知らないパケット種別 " .. kind
        elseif kind ~= 1 and not client then
            why = (names[kind] or kind) .. " が CONNECT より先に届きました"
        else
            local okay, result = pcall(handler, conn, client, flags, reader(body))
            if not okay then
                if result ~= "short" then error(result, 0) end
                why = (names[kind] or kind) .. " が短すぎます"
            elseif result == false then
                conn.state.gone = true
            elseif result then
                why = (names[kind] or kind) .. ": " .. result
            end
        end
        if why then
            drop(conn, why)
            conn.state.gone = true
        end
    end
    if conn.state.gone then return #bytes end
    return pos - 1
end

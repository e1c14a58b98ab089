-- A stand-in for the session around a device script: the `quarlen` module and `conn` objects of
-- the script API, timers on a clock the test moves, and the byte backlog the session keeps, so
-- an example's logic can be checked without the program.
local H = {}

local function hex(s)
    return (s:gsub(".", function(c) return string.format("%02X ", c:byte()) end))
end
H.hex = hex

-- The libraries a script is offered, and nothing else.
local function sandbox(world)
    local env = {
        assert = assert, error = error, ipairs = ipairs, next = next, pairs = pairs, pcall = pcall,
        rawequal = rawequal, rawget = rawget, rawlen = rawlen, rawset = rawset, select = select,
        setmetatable = setmetatable, getmetatable = getmetatable, tonumber = tonumber,
        tostring = tostring, type = type, xpcall = xpcall, _VERSION = _VERSION,
        load = function(chunk, name, _, e) return load(chunk, name, "t", e) end,
        string = string, table = table, math = math, utf8 = utf8,
        os = { time = os.time, clock = os.clock, date = os.date },
    }
    env._G = env
    env.device = world.device
    env.quarlen = world.quarlen
    return env
end

local Conn = {}
Conn.__index = Conn
function Conn:send(bytes)
    assert(type(bytes) == "string", "conn:send takes a string")
    assert(self.open, "send on a closed connection")
    -- as the session does: what is sent after close() or reset() in the same call is dropped
    if self.closed or self.wasReset then return false end
    self.sent[#self.sent + 1] = bytes
    return true
end
function Conn:close() self.closed = true end
function Conn:reset() self.wasReset = true end
function Conn:after(ms, fn) return self.world:timer(ms, nil, fn, self) end
function Conn:every(ms, fn) return self.world:timer(ms, ms, fn, self) end
-- What was sent since the last take, as one string.
function Conn:take()
    local s = table.concat(self.sent)
    self.sent = {}
    return s
end

local World = {}
World.__index = World

function World:timer(ms, period, fn, conn)
    assert(type(ms) == "number" and ms >= 0 and type(fn) == "function")
    self.nextTimer = self.nextTimer + 1
    self.timers[self.nextTimer] = { due = self.now + ms, period = period, fn = fn, conn = conn }
    return self.nextTimer
end

-- Runs the script's chunk again with the same device table, as applying an edit does.
function World:apply()
    self.env = sandbox(self)
    local chunk = assert(load(self.source, "=script", "t", self.env))
    chunk()
end

function World:call(name, ...)
    local fn = self.env[name]
    if fn then return fn(...) end
end

function World:connect(peer)
    local ch = 1
    while self.conns[ch] do ch = ch + 1 end
    local c = setmetatable({ channel = ch, peer = peer or ("127.0.0.1:" .. (50000 + ch)), state = {},
        sent = {}, open = true, backlog = "", world = self }, Conn)
    self.conns[ch] = c
    self:call("on_connect", c)
    return c
end

function World:disconnect(c)
    self:call("on_close", c)
    c.open = false
    self.conns[c.channel] = nil
    for id, t in pairs(self.timers) do
        if t.conn == c then self.timers[id] = nil end
    end
end

-- Hands bytes to on_data as the session does (with the unconsumed backlog before them) and
-- answers what the script sent on c meanwhile.
function World:feed(c, bytes)
    local all = c.backlog .. bytes
    local n = self:call("on_data", c, all)
    if n == nil then n = #all end
    assert(math.type(n) == "integer" and n >= 0 and n <= #all,
        "on_data returned " .. tostring(n) .. " of " .. #all .. " bytes")
    c.backlog = all:sub(n + 1)
    return c:take()
end

-- One UDP datagram: its own call, the return value ignored.
function World:datagram(c, bytes)
    self:call("on_data", c, bytes)
    return c:take()
end

-- Moves the clock on, firing every timer that falls due, in time order.
function World:advance(ms)
    local target = self.now + ms
    while true do
        local id, best
        for i, t in pairs(self.timers) do
            if t.due <= target and (not best or t.due < best.due or (t.due == best.due and i < id)) then
                id, best = i, t
            end
        end
        if not best then break end
        self.now = best.due
        if best.period then
            best.due = best.due + math.max(best.period, 1)
        else
            self.timers[id] = nil
        end
        if best.conn then best.fn(best.conn) else best.fn() end
    end
    self.now = target
end

function World:openConnections()
    local list = {}
    for ch, c in pairs(self.conns) do list[#list + 1] = c end
    table.sort(list, function(a, b) return a.channel < b.channel end)
    return list
end

function H.world(path)
    local f = assert(io.open(path, "rb"))
    local source = f:read("a")
    f:close()
    local w = setmetatable({ source = source, device = {}, conns = {}, timers = {}, nextTimer = 0,
        now = 0, epoch = 1798000000.25, logs = {}, published = {} }, World)
    w.quarlen = {
        send = function(ch, bytes)
            local c = w.conns[ch]
            if not c then return false end
            c:send(bytes)
            return true
        end,
        connections = function() return w:openConnections() end,
        log = function(text)
            assert(type(text) == "string")
            w.logs[#w.logs + 1] = text
        end,
        after = function(ms, fn) return w:timer(ms, nil, fn) end,
        every = function(ms, fn) return w:timer(ms, ms, fn) end,
        cancel = function(id) w.timers[id] = nil end,
        time = function() return w.epoch + w.now / 1000 end,
        monotonic = function() return w.now + 0.0 end,
        ntp_time = function()
            local t = w.epoch + w.now / 1000
            local s = math.floor(t)
            return (s + 2208988800) & 0xFFFFFFFF, math.floor((t - s) * 4294967296)
        end,
        publish = function(name, t, opts)
            assert(type(name) == "string" and type(t) == "table" and type(opts) == "table")
            w.published[name] = { t = t, first = opts.first or 0, count = opts.count, format = opts.format }
        end,
    }
    w:apply()
    return w
end

-- Feeds request to a fresh world cut at every place into two receptions and checks each time
-- that the answer is the same as to the whole request at once (and, unless opts.pipeline says
-- it holds several requests, that nothing was answered before it was whole). opts.prepare(w, c)
-- runs first on each fresh connection.
function H.eachCut(path, request, opts)
    opts = opts or {}
    local prepare = opts.prepare
    local function run(parts)
        local w = H.world(path)
        local c = w:connect()
        if prepare then prepare(w, c) end
        c:take()
        local out = {}
        for _, p in ipairs(parts) do out[#out + 1] = w:feed(c, p) end
        return table.concat(out), out
    end
    local whole = run({ request })
    for k = 1, #request - 1 do
        local got, parts = run({ request:sub(1, k), request:sub(k + 1) })
        H.eq(got, whole, "answer when cut after byte " .. k)
        H.ok(opts.pipeline or parts[1] == "", "an answer before the request was whole (cut after byte " .. k .. ")")
    end
    return whole
end

-- Checks and a runner that names each failed case.
local failures, current = 0, "?"
function H.eq(got, want, what)
    if got ~= want then
        local function show(v)
            if type(v) ~= "string" then return tostring(v) end
            return "\"" .. v:gsub("[^\32-\126]", ".") .. "\" [" .. hex(v) .. "]"
        end
        error(string.format("%s: got %s, want %s", what or "value", show(got), show(want)), 2)
    end
end
function H.ok(cond, what)
    if not cond then error(what or "check failed", 2) end
end
function H.run(cases)
    for _, case in ipairs(cases) do
        current = case[1]
        local ok, err = xpcall(case[2], debug.traceback)
        if ok then
            print("ok   " .. current)
        else
            failures = failures + 1
            print("FAIL " .. current .. "\n" .. err)
        end
    end
    if failures > 0 then
        print(failures .. " case(s) failed")
        os.exit(1)
    end
end

return H

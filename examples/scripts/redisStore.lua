-- Redis-compatible key-value store: requests as RESP arrays (what redis-cli and redis-benchmark
-- send) or inline lines (telnet, socat), pipelined or cut anywhere. PING, ECHO, SET (EX, PX,
-- NX, XX), GET, DEL, EXISTS, INCR, DECR, INCRBY, DECRBY, DBSIZE, FLUSHDB, FLUSHALL, SELECT 0,
-- CONFIG GET, COMMAND and QUIT. The keys are in `device`, shared by every connection and kept
-- when an edited script is applied.

local MAX_ARGS = 1024
local MAX_BULK = 60 * 1024       -- a request must fit the session's 64 KiB backlog
local MAX_INLINE = 16 * 1024
local MAX_KEYS = 100000
local MAX_BYTES = 16 * 1024 * 1024

device.kv = device.kv or {}           -- key -> value (strings)
device.expires = device.expires or {} -- key -> monotonic ms when it goes
device.stats = device.stats or { [0] = 0, [1] = 0, [2] = 0 }
quarlen.publish("統計（キーの数、コマンドの数、値のバイト数）", device.stats,
    { first = 0, count = 3, format = "u32" })

local kv, expires, stats = device.kv, device.expires, device.stats

local function ok() return "+OK\r\n" end
local function err(text) return "-" .. text .. "\r\n" end
local function int(n) return ":" .. string.format("%d", n) .. "\r\n" end
local function bulk(s)
    if s == nil then return "$-1\r\n" end
    return "$" .. #s .. "\r\n" .. s .. "\r\n"
end
local function array(items)
    local out = { "*" .. #items .. "\r\n" }
    for _, s in ipairs(items) do out[#out + 1] = bulk(s) end
    return table.concat(out)
end

local function live(key)
    local due = expires[key]
    if due and quarlen.monotonic() >= due then
        stats[2] = stats[2] - #key - #kv[key]
        kv[key], expires[key] = nil, nil
        stats[0] = stats[0] - 1
    end
    return kv[key]
end

local function remove(key)
    if live(key) == nil then return 0 end
    stats[2] = stats[2] - #key - #kv[key]
    kv[key], expires[key] = nil, nil
    stats[0] = stats[0] - 1
    return 1
end

-- Stores a value within the store's bounds; false when it would pass them.
local function store(key, value)
    local old = live(key)
    local grow = #value - (old and #old or -#key)
    if (old == nil and stats[0] >= MAX_KEYS) or stats[2] + grow > MAX_BYTES then return false end
    if old == nil then stats[0] = stats[0] + 1 end
    stats[2] = stats[2] + grow
    kv[key], expires[key] = value, nil
    return true
end
local OOM = err("OOM command not allowed when used memory > 'maxmemory'.")

local function wrong_args(name)
    return err("ERR wrong number of arguments for '" .. name:lower() .. "' command")
end

-- A whole decimal 64-bit integer as Redis reads one, or nil.
local function integer(s)
    if not s:match("^%-?%d+$") or #s > 20 then return nil end
    local n = math.tointeger(tonumber(s))
    if n == nil or string.format("%d", n) ~= s then return nil end
    return n
end

local function incr(args, by)
    local old = live(args[2])
    local n = old == nil and 0 or integer(old)
    if n == nil then return err("ERR value is not an integer or out of range") end
    local sum = n + by
    if (by > 0 and sum < n) or (by < 0 and sum > n) then
        return err("ERR increment or decrement would overflow")
    end
    local due = expires[args[2]]
    if not store(args[2], string.format("%d", sum)) then return OOM end
    expires[args[2]] = due
    return int(sum)
end

local config = { save = "", appendonly = "no", databases = "1" }

local commands = {
    PING = { 1, 2, function(a) return a[2] and bulk(a[2]) or "+PONG\r\n" end },
    ECHO = { 2, 2, function(a) return bulk(a[2]) end },
    GET = { 2, 2, function(a) return bulk(live(a[2])) end },
    SET = { 3, 6, function(a)
        local nx, xx, ttl = false, false, nil
        local i = 4
        while a[i] do
            local opt = a[i]:upper()
            if opt == "NX" then nx = true
            elseif opt == "XX" then xx = true
            elseif (opt == "EX" or opt == "PX") and a[i + 1] and ttl == nil then
                local n = integer(a[i + 1])
                if n == nil or n <= 0 or n > 1e12 then return err("ERR invalid expire time in 'set' command") end
                ttl = opt == "EX" and n * 1000 or n
                i = i + 1
            else
                return err("ERR syntax error")
            end
            i = i + 1
        end
        if nx and xx then return err("ERR syntax error") end
        local exists = live(a[2]) ~= nil
        if (nx and exists) or (xx and not exists) then return bulk(nil) end
        if not store(a[2], a[3]) then return OOM end
        if ttl then expires[a[2]] = quarlen.monotonic() + ttl end
        return ok()
    end },
    DEL = { 2, nil, function(a)
        local n = 0
        for i = 2, #a do n = n + remove(a[i]) end
        return int(n)
    end },
    EXISTS = { 2, nil, function(a)
        local n = 0
        for i = 2, #a do if live(a[i]) ~= nil then n = n + 1 end end
        return int(n)
    end },
    INCR = { 2, 2, function(a) return incr(a, 1) end },
    DECR = { 2, 2, function(a) return incr(a, -1) end },
    INCRBY = { 3, 3, function(a)
        local by = integer(a[3])
        if by == nil then return err("ERR value is not an integer or out of range") end
        return incr(a, by)
    end },
    DECRBY = { 3, 3, function(a)
        local by = integer(a[3])
        if by == nil or by == math.mininteger then return err("ERR value is not an integer or out of range") end
        return incr(a, -by)
    end },
    DBSIZE = { 1, 1, function()
        for key in pairs(expires) do live(key) end
        return int(stats[0])
    end },
    FLUSHDB = { 1, 2, function()
        for key in pairs(kv) do kv[key] = nil end
        for key in pairs(expires) do expires[key] = nil end
        stats[0], stats[2] = 0, 0
        return ok()
    end },
    SELECT = { 2, 2, function(a)
        if a[2] ~= "0" then return err("ERR DB index is out of range") end
        return ok()
    end },
    CONFIG = { 2, 3, function(a)
        if a[2]:upper() ~= "GET" or not a[3] then return err("ERR unknown subcommand or wrong number of arguments") end
        local name = a[3]:lower()
        if config[name] == nil then return array({}) end
        return array({ name, config[name] })
    end },
    COMMAND = { 1, nil, function() return array({}) end },
    QUIT = { 1, 1, function(_, conn)
        conn.state.closing = true -- closed once the reply is sent
        return ok()
    end },
}
commands.FLUSHALL = commands.FLUSHDB

local function execute(args, conn)
    stats[1] = stats[1] + 1
    local name = args[1]:upper()
    local c = commands[name]
    if not c then
        local quoted = {}
        for i = 2, math.min(#args, 4) do quoted[#quoted + 1] = "'" .. args[i]:sub(1, 64) .. "' " end
        return err("ERR unknown command '" .. args[1]:sub(1, 64) .. "', with args beginning with: " ..
            table.concat(quoted))
    end
    if #args < c[1] or (c[2] and #args > c[2]) then return wrong_args(name) end
    return c[3](args, conn)
end

-- An inline request's words: runs of non-blanks, or "quoted" with \" \\ \n \r \t inside.
local escapes = { n = "\n", r = "\r", t = "\t" }
local function words(line)
    local out, i = {}, 1
    while true do
        i = line:find("[^ \t]", i)
        if not i then return out end
        if line:sub(i, i) == '"' then
            local buf, j = {}, i + 1
            while true do
                local ch = line:sub(j, j)
                if ch == "" then return nil end
                if ch == '"' then break end
                if ch == "\\" and j < #line then
                    j = j + 1
                    ch = line:sub(j, j)
                    ch = escapes[ch] or ch
                end
                buf[#buf + 1] = ch
                j = j + 1
            end
            out[#out + 1] = table.concat(buf)
            i = j + 1
        else
            local j = line:find("[ \t]", i) or #line + 1
            out[#out + 1] = line:sub(i, j - 1)
            i = j
        end
    end
end

-- One request from pos: its arguments and the position after it; nil when it is not whole yet;
-- false and a message for bytes no Redis client sends.
local function parse(bytes, pos)
    if bytes:byte(pos) ~= 42 then -- '*' starts an array; anything else is an inline line
        local e = bytes:find("\n", pos, true)
        if not e then
            if #bytes - pos >= MAX_INLINE then return false, "too big inline request" end
            return nil
        end
        local line = bytes:sub(pos, e - 1):gsub("\r$", "")
        local args = words(line)
        if not args then return false, "unbalanced quotes in request" end
        return args, e + 1
    end
    local e = bytes:find("\r\n", pos, true)
    if not e then
        if #bytes - pos > 16 then return false, "invalid multibulk length" end
        return nil
    end
    local n = integer(bytes:sub(pos + 1, e - 1))
    if n == nil or n > MAX_ARGS then return false, "invalid multibulk length" end
    local p, args = e + 2, {}
    for i = 1, n do
        if p > #bytes then return nil end
        if bytes:byte(p) ~= 36 then
            return false, "expected '$', got '" .. bytes:sub(p, p) .. "'"
        end
        e = bytes:find("\r\n", p, true)
        if not e then
            if #bytes - p > 16 then return false, "invalid bulk length" end
            return nil
        end
        local len = integer(bytes:sub(p + 1, e - 1))
        if len == nil or len < 0 or len > MAX_BULK then return false, "invalid bulk length" end
        if #bytes < e + 3 + len then return nil end
        if bytes:sub(e + 2 + len, e + 3 + len) ~= "\r\n" then return false, "bulk not ended by CRLF" end
        args[i] = bytes:sub(e + 2, e + 1 + len)
        p = e + 4 + len
    end
    return args, p
end

function on_data(conn, bytes)
    local replies, pos = {}, 1
    while pos <= #bytes and not conn.state.closing do
        local args, next_pos = parse(bytes, pos)
        if args == nil then break end
        if args == false then
            replies[#replies + 1] = err("ERR Protocol error: " .. next_pos)
            quarlen.log("Redis の要求として読めないので接続を閉じます: " .. conn.peer .. " (" .. next_pos .. ")")
            conn.state.closing = true
            break
        end
        if #args > 0 then replies[#replies + 1] = execute(args, conn) end
        pos = next_pos
    end
    -- the replies first: what is sent after close() does not go out
    if #replies > 0 then conn:send(table.concat(replies)) end
    if conn.state.closing then
        conn:close()
        return #bytes
    end
    return pos - 1
end

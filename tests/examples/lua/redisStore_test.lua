-- The Redis example's replies to arrays and inline lines, pipelined, cut, and to bad requests.
local H = require("harness")
local script = arg[1] .. "/redisStore.lua"

local function cmd(...)
    local out = { "*" .. select("#", ...) .. "\r\n" }
    for _, a in ipairs({ ... }) do out[#out + 1] = "$" .. #a .. "\r\n" .. a .. "\r\n" end
    return table.concat(out)
end
local function fresh()
    local w = H.world(script)
    return w, w:connect()
end

H.run({
    { "the commands, as arrays", function()
        local w, c = fresh()
        local cases = {
            { cmd("PING"), "+PONG\r\n" },
            { cmd("ping", "hi"), "$2\r\nhi\r\n" },
            { cmd("SET", "k", "v\r\n\0x"), "+OK\r\n" },
            { cmd("GET", "k"), "$5\r\nv\r\n\0x\r\n" },
            { cmd("GET", "none"), "$-1\r\n" },
            { cmd("EXISTS", "k", "none", "k"), ":2\r\n" },
            { cmd("INCR", "n"), ":1\r\n" },
            { cmd("INCRBY", "n", "41"), ":42\r\n" },
            { cmd("DECR", "n"), ":41\r\n" },
            { cmd("DECRBY", "n", "50"), ":-9\r\n" },
            { cmd("INCR", "k"), "-ERR value is not an integer or out of range\r\n" },
            { cmd("SET", "big", "9223372036854775807"), "+OK\r\n" },
            { cmd("INCR", "big"), "-ERR increment or decrement would overflow\r\n" },
            { cmd("SET", "k", "w", "NX"), "$-1\r\n" },
            { cmd("SET", "new", "w", "XX"), "$-1\r\n" },
            { cmd("SET", "k", "w", "XX"), "+OK\r\n" },
            { cmd("SET", "k", "w", "EX"), "-ERR syntax error\r\n" },
            { cmd("DBSIZE"), ":3\r\n" },
            { cmd("DEL", "k", "n", "none"), ":2\r\n" },
            { cmd("GET"), "-ERR wrong number of arguments for 'get' command\r\n" },
            { cmd("CONFIG", "GET", "save"), "*2\r\n$4\r\nsave\r\n$0\r\n\r\n" },
            { cmd("CONFIG", "GET", "maxmemory"), "*0\r\n" },
            { cmd("SELECT", "0"), "+OK\r\n" },
            { cmd("FOO", "a", "b"), "-ERR unknown command 'FOO', with args beginning with: 'a' 'b' \r\n" },
            { cmd("FLUSHALL"), "+OK\r\n" },
            { cmd("DBSIZE"), ":0\r\n" },
        }
        for _, k in ipairs(cases) do H.eq(w:feed(c, k[1]), k[2], k[1]) end
        H.eq(w.published["統計（キーの数、コマンドの数、値のバイト数）"].t[1], #cases, "commands counted")
    end },
    { "inline lines, with quotes and bare LF", function()
        local w, c = fresh()
        H.eq(w:feed(c, "SET greeting \"hello world\\n\"\r\nGET greeting\nPING\r\n\r\n"),
            "+OK\r\n$12\r\nhello world\n\r\n+PONG\r\n", "inline")
        H.eq(w:feed(c, "exists greeting\r\n"), ":1\r\n", "lower case")
    end },
    { "a pipeline cut anywhere answers the same; the other connections see the same keys", function()
        local p = cmd("SET", "a", "1") .. cmd("INCR", "a") .. "GET a\r\n"
        H.eq(H.eachCut(script, p, { pipeline = true }), "+OK\r\n:2\r\n$1\r\n2\r\n", "pipeline")
        local w, c = fresh()
        local other = w:connect()
        w:feed(c, cmd("SET", "shared", "x"))
        H.eq(w:feed(other, cmd("GET", "shared")), "$1\r\nx\r\n", "shared")
    end },
    { "keys expire; applying the script again keeps them", function()
        local w, c = fresh()
        w:feed(c, cmd("SET", "t", "1", "PX", "100") .. cmd("SET", "keep", "2"))
        w:apply()
        H.eq(w:feed(c, cmd("GET", "t")), "$1\r\n1\r\n", "before")
        w:advance(100)
        H.eq(w:feed(c, cmd("GET", "t") .. cmd("GET", "keep") .. cmd("DBSIZE")), "$-1\r\n$1\r\n2\r\n:1\r\n", "after")
    end },
    { "bad requests are refused and the connection closed; QUIT closes", function()
        local cases = {
            { "*1\r\n+PING\r\n", "-ERR Protocol error: expected '$', got '+'\r\n" },
            { "*x\r\n", "-ERR Protocol error: invalid multibulk length\r\n" },
            { "*99999\r\n", "-ERR Protocol error: invalid multibulk length\r\n" },
            { "*1\r\n$999999\r\n", "-ERR Protocol error: invalid bulk length\r\n" },
            { "*1\r\n$4\r\nPINGxx", "-ERR Protocol error: bulk not ended by CRLF\r\n" },
            { string.rep("A", 20000), "-ERR Protocol error: too big inline request\r\n" },
            { "*1\r\n" .. string.rep("$", 40), "-ERR Protocol error: invalid bulk length\r\n" },
            { "PING\r\nQUIT\r\nPING\r\n", "+PONG\r\n+OK\r\n" },
        }
        for _, k in ipairs(cases) do
            local w, c = fresh()
            H.eq(w:feed(c, k[1]), k[2], k[1]:sub(1, 20))
            H.ok(c.closed, "closed")
            H.eq(c.backlog, "", "consumed")
        end
        local w, c = fresh()
        H.eq(w:feed(c, "*1\r\n$4\r\nPI"), "", "a bulk not whole waits")
        H.ok(not c.closed, "open")
    end },
    { "the store's bounds answer OOM", function()
        local w, c = fresh()
        local big = string.rep("x", 60 * 1024)
        local n = 0
        while true do
            n = n + 1
            local r = w:feed(c, cmd("SET", "k" .. n, big))
            if r ~= "+OK\r\n" then
                H.eq(r, "-OOM command not allowed when used memory > 'maxmemory'.\r\n", "oom")
                break
            end
            H.ok(n < 1000, "no bound")
        end
        H.eq(w:feed(c, cmd("DEL", "k1") .. cmd("SET", "k1", "y")), ":1\r\n+OK\r\n", "room again")
    end },
})

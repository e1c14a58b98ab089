-- Modbus/TCP device: two units (1 and 2), each with coils, discrete inputs, holding and input
-- registers of SIZE entries at addresses 0..SIZE-1. Functions 1, 2, 3, 4, 5, 6, 15 and 16;
-- exception 01 for other functions, 02 for addresses past a table, 03 for a bad quantity or
-- value; another unit gets exception 0B (as a gateway answers for a device that is not there).
-- Input registers 0 and 1 of every unit change by themselves: a sine and a ramp.
-- The tables are in `device`, so they survive applying an edited script, and are published to
-- the device state window, where a value typed in is what the next read returns.

local SIZE = 100
local UNITS = { 1, 2 }
local MAX_READ_BITS, MAX_READ_REGS = 2000, 125
local MAX_WRITE_BITS, MAX_WRITE_REGS = 1968, 123

local function new_unit(unit)
    local u = { coils = {}, discrete = {}, holding = {}, input = {} }
    for a = 0, SIZE - 1 do
        u.coils[a] = 0
        u.discrete[a] = (a % 3 == 0) and 1 or 0
        u.holding[a] = 0
        u.input[a] = unit * 1000 + a
    end
    return u
end

device.units = device.units or {}
for _, unit in ipairs(UNITS) do
    device.units[unit] = device.units[unit] or new_unit(unit)
    local u = device.units[unit]
    local prefix = "ユニット" .. unit .. " "
    quarlen.publish(prefix .. "コイル", u.coils, { first = 0, count = SIZE, format = "bit" })
    quarlen.publish(prefix .. "ディスクリート入力", u.discrete, { first = 0, count = SIZE, format = "bit" })
    quarlen.publish(prefix .. "保持レジスタ", u.holding, { first = 0, count = SIZE, format = "u16" })
    quarlen.publish(prefix .. "入力レジスタ", u.input, { first = 0, count = SIZE, format = "u16" })
end

-- Input register 0: a sine of period 10 s around 1000 (0..2000); register 1: a ramp 0..999,
-- one step every 100 ms. One timer for the device, replaced when the script is applied again.
local function wave()
    local t = quarlen.monotonic() / 1000
    for _, unit in ipairs(UNITS) do
        local input = device.units[unit].input
        input[0] = math.floor(1000 + 1000 * math.sin(2 * math.pi * t / 10) + 0.5)
        input[1] = (input[1] + 1) % 1000
    end
end
if device.wave_timer then
    quarlen.cancel(device.wave_timer)
end
device.wave_timer = quarlen.every(100, wave)

-- A table's value as a register: numbers are cut to 16 bits, anything else (text typed into
-- the window, nil) reads as 0.
local function reg(v)
    v = math.tointeger(type(v) == "number" and math.floor(v) or 0) or 0
    return v & 0xFFFF
end
local function bit(v)
    return (v == true or (type(v) == "number" and v ~= 0)) and 1 or 0
end

local function exception(fn, code)
    return string.char(fn | 0x80, code)
end

local function read_bits(t, pdu, fn)
    if #pdu ~= 5 then return exception(fn, 3) end
    local start, qty = string.unpack(">I2I2", pdu, 2)
    if qty < 1 or qty > MAX_READ_BITS then return exception(fn, 3) end
    if start + qty > SIZE then return exception(fn, 2) end
    local bytes = {}
    for i = 0, (qty + 7) // 8 - 1 do
        local b = 0
        for j = 0, 7 do
            local k = i * 8 + j
            if k < qty and bit(t[start + k]) == 1 then b = b | (1 << j) end
        end
        bytes[#bytes + 1] = string.char(b)
    end
    return string.char(fn, #bytes) .. table.concat(bytes)
end

local function read_regs(t, pdu, fn)
    if #pdu ~= 5 then return exception(fn, 3) end
    local start, qty = string.unpack(">I2I2", pdu, 2)
    if qty < 1 or qty > MAX_READ_REGS then return exception(fn, 3) end
    if start + qty > SIZE then return exception(fn, 2) end
    local words = {}
    for a = start, start + qty - 1 do
        words[#words + 1] = string.pack(">I2", reg(t[a]))
    end
    return string.char(fn, qty * 2) .. table.concat(words)
end

local function write_coil(u, pdu, fn)
    if #pdu ~= 5 then return exception(fn, 3) end
    local addr, value = string.unpack(">I2I2", pdu, 2)
    if value ~= 0xFF00 and value ~= 0 then return exception(fn, 3) end
    if addr >= SIZE then return exception(fn, 2) end
    u.coils[addr] = value == 0xFF00 and 1 or 0
    return pdu
end

local function write_reg(u, pdu, fn)
    if #pdu ~= 5 then return exception(fn, 3) end
    local addr, value = string.unpack(">I2I2", pdu, 2)
    if addr >= SIZE then return exception(fn, 2) end
    u.holding[addr] = value
    return pdu
end

local function write_coils(u, pdu, fn)
    if #pdu < 6 then return exception(fn, 3) end
    local start, qty, count = string.unpack(">I2I2B", pdu, 2)
    if qty < 1 or qty > MAX_WRITE_BITS or count ~= (qty + 7) // 8 or #pdu ~= 6 + count then
        return exception(fn, 3)
    end
    if start + qty > SIZE then return exception(fn, 2) end
    for k = 0, qty - 1 do
        local b = pdu:byte(7 + k // 8)
        u.coils[start + k] = (b >> (k % 8)) & 1
    end
    return pdu:sub(1, 5)
end

local function write_regs(u, pdu, fn)
    if #pdu < 6 then return exception(fn, 3) end
    local start, qty, count = string.unpack(">I2I2B", pdu, 2)
    if qty < 1 or qty > MAX_WRITE_REGS or count ~= qty * 2 or #pdu ~= 6 + count then
        return exception(fn, 3)
    end
    if start + qty > SIZE then return exception(fn, 2) end
    for k = 0, qty - 1 do
        u.holding[start + k] = string.unpack(">I2", pdu, 7 + 2 * k)
    end
    return pdu:sub(1, 5)
end

local functions = {
    [1] = function(u, pdu, fn) return read_bits(u.coils, pdu, fn) end,
    [2] = function(u, pdu, fn) return read_bits(u.discrete, pdu, fn) end,
    [3] = function(u, pdu, fn) return read_regs(u.holding, pdu, fn) end,
    [4] = function(u, pdu, fn) return read_regs(u.input, pdu, fn) end,
    [5] = write_coil,
    [6] = write_reg,
    [15] = write_coils,
    [16] = write_regs,
}

local function answer(unit, pdu)
    local fn = pdu:byte(1)
    local u = device.units[unit]
    if not u then return exception(fn, 0x0B) end
    local handler = functions[fn]
    if not handler then return exception(fn, 1) end
    return handler(u, pdu, fn)
end

-- Every whole request in bytes is answered; a request cut over two receptions waits for the rest.
-- A header that is no Modbus/TCP (protocol not 0, a length out of 2..254) ends the connection,
-- as a device cannot find the next request after it.
function on_data(conn, bytes)
    local pos = 1
    while #bytes - pos + 1 >= 7 do
        local tid, proto, len, unit = string.unpack(">I2I2I2B", bytes, pos)
        if proto ~= 0 or len < 2 or len > 254 then
            quarlen.log("Modbus/TCP ではない見出しを受けたので接続を閉じます: " .. conn.peer)
            conn:close()
            return #bytes
        end
        if #bytes - pos + 1 < 6 + len then break end
        local pdu = bytes:sub(pos + 7, pos + 5 + len)
        local reply = answer(unit, pdu)
        conn:send(string.pack(">I2I2I2B", tid, 0, #reply + 1, unit) .. reply)
        pos = pos + 6 + len
    end
    return pos - 1
end

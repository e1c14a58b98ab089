-- NTP server over UDP: answers each client request (mode 3) with a server reply (mode 4) of
-- this machine's clock, with the 1900 epoch and the binary fraction of the second, the client's
-- transmit time as the origin, stratum 1 and the reference "LOCL". The settings table in the
-- device state window makes the clock lie: an offset in seconds and milliseconds (so a client's
-- handling of a wrong server can be tried), and the stratum.

device.settings = device.settings or { [0] = 0, [1] = 0, [2] = 1 }
device.stats = device.stats or { [0] = 0, [1] = 0 }
quarlen.publish("設定（ずれの秒、ずれのミリ秒、階層）", device.settings, { first = 0, count = 3, format = "s32" })
quarlen.publish("統計（答えた要求、答えなかったデータグラム）", device.stats, { first = 0, count = 2, format = "u32" })

local function setting(i, low, high, default)
    local v = math.tointeger(device.settings[i])
    if v == nil or v < low or v > high then return default end
    return v
end

-- Now plus the offset as one 64-bit NTP timestamp (seconds in the high half, wrapping as NTP's
-- era does).
local function now()
    local s, f = quarlen.ntp_time()
    local offset = setting(0, -2 ^ 31, 2 ^ 31 - 1, 0) * 4294967296 + setting(1, -999999, 999999, 0) * 4294967
    return ((s << 32) | f) + offset
end

function on_data(conn, datagram)
    if #datagram < 48 then
        device.stats[1] = device.stats[1] + 1
        return
    end
    local first, poll = datagram:byte(1), datagram:byte(3)
    local version, mode = (first >> 3) & 7, first & 7
    if mode ~= 3 or version < 1 or version > 4 then
        device.stats[1] = device.stats[1] + 1
        return
    end
    local received = now()
    local reference = received & ~0xFFFFFFFF -- the start of this second
    local stratum = setting(2, 1, 15, 1)
    local reply = string.pack(">BBBbI4I4c4I8c8I8", (version << 3) | 4, stratum, math.min(math.max(poll, 4), 17), -20,
        0, 16, "LOCL", reference, datagram:sub(41, 48), received)
    conn:send(reply .. string.pack(">I8", now()))
    device.stats[0] = device.stats[0] + 1
end

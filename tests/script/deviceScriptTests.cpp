// The device script over a fake host: framing by the consumed count, the shared device table,
// per-connection state, timers on a test clock, the sandbox and its limits, and the published
// tables the device state window reads and writes.
#include "script/deviceScript.h"

#include "rules/checksums.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using script::DeviceScript;
using script::ScriptLimits;

struct FakeHost final : script::ScriptHost {
    bool Send(int channel, std::string_view bytes) override {
        if (!open.count(channel))
            return false;
        sent[channel] += std::string(bytes);
        return true;
    }
    void Close(int channel) override { ended.push_back("close " + std::to_string(channel)); }
    void Reset(int channel) override { ended.push_back("reset " + std::to_string(channel)); }
    void Log(std::string_view text) override { logged.emplace_back(text); }
    void Error(std::string_view text) override { errors.emplace_back(text); }
    uint32_t NowMs() override { return now; }

    std::set<int> open{0, 1, 2};
    std::map<int, std::string> sent;
    std::vector<std::string> ended, logged, errors;
    uint32_t now = 1000;
};

class DeviceScriptTest : public ::testing::Test {
protected:
    void Apply(const std::string& text) {
        std::string error;
        ASSERT_TRUE(script->Apply(host, text, &error)) << error;
    }
    std::string ApplyError(const std::string& text) {
        std::string error;
        EXPECT_FALSE(script->Apply(host, text, &error));
        return error;
    }
    void Receive(int ch, const std::string& bytes) {
        script->Receive(host, ch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void Datagram(int ch, const std::string& bytes) {
        script->ReceiveDatagram(host, ch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    FakeHost host;
    std::unique_ptr<DeviceScript> script = std::make_unique<DeviceScript>();
};

// A line protocol: each whole line is answered, a partial one waits for the rest.
constexpr char kLines[] = R"lua(
function on_data(conn, bytes)
  local used = 0
  for line, stop in bytes:gmatch("([^\n]*)\n()") do
    conn:send("<" .. line .. ">")
    used = stop - 1
  end
  return used
end
)lua";

TEST_F(DeviceScriptTest, UnconsumedBytesAreHandedAgainWithWhatFollows) {
    Apply(kLines);
    script->Connect(host, 0, "127.0.0.1:1");
    Receive(0, "AB");
    EXPECT_EQ(host.sent[0], "");
    EXPECT_EQ(script->Backlog(0), 2u);
    Receive(0, "C\nD");
    EXPECT_EQ(host.sent[0], "<ABC>");
    Receive(0, "\nE\n");
    EXPECT_EQ(host.sent[0], "<ABC><D><E>");
    EXPECT_EQ(script->Backlog(0), 0u);
}

TEST_F(DeviceScriptTest, TheConsumedCountIsClampedAndNilMeansAll) {
    struct Case {
        const char* result;
        size_t backlog;
    } cases[] = {{"nil", 0}, {"0", 4}, {"2", 2}, {"-5", 4}, {"99", 0}, {"2.0", 2}};
    for (const Case& c : cases) {
        script = std::make_unique<DeviceScript>();
        Apply(std::string("function on_data(conn, b) return ") + c.result + " end");
        script->Connect(host, 0, "");
        Receive(0, "abcd");
        EXPECT_EQ(script->Backlog(0), c.backlog) << c.result;
    }
    // Not a count: an error with its reason, and the bytes are not handed again.
    script = std::make_unique<DeviceScript>();
    Apply("function on_data(conn, b) return 'x' end");
    Receive(0, "abcd");
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("on_data"), std::string::npos) << host.errors[0];
    EXPECT_EQ(script->Backlog(0), 0u);
}

TEST_F(DeviceScriptTest, TheBacklogIsBoundedAndTheDropIsTold) {
    script = std::make_unique<DeviceScript>(ScriptLimits{.backlogBytes = 8});
    Apply("function on_data(conn, b) conn.state.last = b return 0 end\n"
          "function show(conn) conn:send(conn.state.last) end");
    script->Connect(host, 0, "");
    Receive(0, "0123456");
    Receive(0, "789AB");
    EXPECT_EQ(script->Backlog(0), 8u);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].find("4バイト"), std::string::npos) << host.errors[0];
    Apply("function on_data(conn, b) conn:send(b) end");
    Receive(0, "C");
    EXPECT_EQ(host.sent[0], "56789ABC"); // the oldest went, the rest is kept in order
}

TEST_F(DeviceScriptTest, TheDeviceTableIsSharedAndEachConnectionHasItsOwnState) {
    Apply(R"lua(
device.n = 0
function on_connect(conn) conn.state.mine = 0 end
function on_data(conn, b)
  device.n = device.n + 1
  conn.state.mine = conn.state.mine + 1
  conn:send(conn.channel .. ":" .. device.n .. "/" .. conn.state.mine .. " ")
end)lua");
    script->Connect(host, 0, "");
    script->Connect(host, 1, "");
    Receive(0, "x");
    Receive(1, "x");
    Receive(0, "x");
    EXPECT_EQ(host.sent[0], "0:1/1 0:3/2 ");
    EXPECT_EQ(host.sent[1], "1:2/1 ");
    // A new client on channel 0 starts with a fresh state; the device keeps counting.
    script->Connect(host, 0, "");
    Receive(0, "x");
    EXPECT_EQ(host.sent[0], "0:1/1 0:3/2 0:4/1 ");
}

TEST_F(DeviceScriptTest, ApplyingAnEditKeepsTheDeviceTableAndAFailedApplyKeepsTheOldScript) {
    Apply("device.holding = device.holding or {}\n"
          "function on_data(conn, b) device.holding[1] = b end");
    script->Connect(host, 0, "");
    Receive(0, "1234");
    Apply("device.holding = device.holding or {}\n"
          "function on_data(conn, b) conn:send('v=' .. tostring(device.holding[1])) end\n"
          "helper = 1");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "v=1234");
    // A syntax error names its line and changes nothing.
    const std::string error = ApplyError("x = 1\n\nfunction on_data(conn, b)\n  conn:send('broken'\nend");
    EXPECT_EQ(error.rfind("script:5:", 0), 0u) << error;
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "v=1234v=1234");
    // So does a chunk whose first run fails; its globals do not leak into the running script.
    EXPECT_EQ(ApplyError("helper = 2\nerror('no')"), "script:2: no");
    Apply("function on_data(conn, b) conn:send(tostring(helper)) end");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "v=1234v=1234nil"); // globals are fresh on every apply
}

TEST_F(DeviceScriptTest, ConnectionsCloseResetAndFanOut) {
    Apply(R"lua(
function on_data(conn, b)
  if b == "close" then conn:close() conn:send("late") return end
  if b == "reset" then conn:close() conn:reset() return end
  for _, c in ipairs(quarlen.connections()) do
    if c.channel ~= conn.channel then quarlen.send(c.channel, b) end
  end
  conn:send(tostring(quarlen.send(7, b)))
end
function on_close(conn) quarlen.log("gone " .. conn.channel .. " " .. conn.peer) end)lua");
    script->Connect(host, 0, "127.0.0.1:5");
    script->Connect(host, 1, "[::1]:6");
    script->Connect(host, 2, "");
    Receive(0, "pub");
    EXPECT_EQ(host.sent[0], "false");
    EXPECT_EQ(host.sent[1], "pub");
    EXPECT_EQ(host.sent[2], "pub");
    Receive(0, "close");
    Receive(1, "reset");
    EXPECT_EQ(host.sent[0], "false"); // nothing goes out after a close
    EXPECT_EQ(host.ended, (std::vector<std::string>{"close 0", "reset 1"}));
    script->Disconnect(host, 1);
    EXPECT_EQ(host.logged, (std::vector<std::string>{"gone 1 [::1]:6"}));
    EXPECT_FALSE(script->IsOpen(1));
}

TEST_F(DeviceScriptTest, AConnKeptPastItsCloseSendsNothing) {
    Apply("function on_connect(c) if old == nil then old = c end end\n"
          "function on_data(c, b) c:send(tostring(old:send('x'))) end");
    script->Connect(host, 0, "");
    script->Disconnect(host, 0);
    script->Connect(host, 0, ""); // another client, whose conn is not the old one
    script->Connect(host, 1, "");
    Receive(1, "?");
    EXPECT_EQ(host.sent[1], "false");
    EXPECT_EQ(host.sent[0], "");
}

TEST_F(DeviceScriptTest, TimersRunWhenDueAndEndWithTheirConnection) {
    Apply(R"lua(
ticks = 0
quarlen.every(100, function() ticks = ticks + 1 end)
function on_connect(conn)
  conn:after(50, function(c) c:send("once ") end)
  conn:every(30, function(c) c:send("t" .. ticks .. " ") end)
end)lua");
    script->Connect(host, 0, "");
    EXPECT_EQ(script->NextTimerInMs(host.now), 30);
    host.now += 30;
    EXPECT_EQ(script->RunTimers(host), 20);
    host.now += 20;
    script->RunTimers(host);
    host.now += 50;
    script->RunTimers(host); // behind: once, not twice, before the device's timer of 100
    host.now += 30;
    script->RunTimers(host);
    EXPECT_EQ(host.sent[0], "t0 once t0 t1 ");
    script->Disconnect(host, 0);
    EXPECT_EQ(script->TimerCount(), 1u); // the device's stays
    EXPECT_EQ(script->NextTimerInMs(host.now), 70);
    // Applying another script ends the old script's timers.
    Apply("x = 1");
    EXPECT_EQ(script->TimerCount(), 0u);
    EXPECT_EQ(script->RunTimers(host), -1);
}

TEST_F(DeviceScriptTest, ATimerThatSetsAnotherOfZeroDoesNotSpinInOnePass) {
    Apply("function again() n = (n or 0) + 1 quarlen.after(0, again) end\n"
          "quarlen.after(0, again)\n"
          "function on_data(c) c:send(tostring(n)) end");
    EXPECT_EQ(script->RunTimers(host), 0);
    EXPECT_EQ(script->RunTimers(host), 0);
    script->Connect(host, 0, "");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "2");
}

TEST_F(DeviceScriptTest, CancelAndTheTimerLimit) {
    script = std::make_unique<DeviceScript>(ScriptLimits{.timers = 3});
    Apply("ids = {}\n"
          "for i = 1, 3 do ids[i] = quarlen.every(10, function() end) end\n"
          "quarlen.cancel(ids[2])");
    EXPECT_EQ(script->TimerCount(), 2u);
    const std::string error = ApplyError("for i = 1, 5 do\n  quarlen.after(10, function() end)\nend");
    EXPECT_EQ(error, "script:2: タイマーが多すぎます（上限 3）");
    EXPECT_EQ(script->TimerCount(), 2u); // the failed apply's timers went with it
}

TEST_F(DeviceScriptTest, TheSandboxOffersNoFilesProcessesOrBinaryChunks) {
    Apply(R"lua(
function on_data(conn, b)
  local function has(v) return v ~= nil and "yes" or "no" end
  local ok = pcall(load, string.char(27) .. "Lua")
  local f, err = load(string.char(27) .. "LuaT")
  conn:send(table.concat({has(io), has(os.execute), has(os.exit), has(os.getenv), has(os.remove),
    has(require), has(package), has(debug), has(dofile), has(loadfile), has(string.dump),
    has(("").dump), has(f), has(os.time), has(os.clock), has(os.date), has(string.pack),
    has(utf8), has(math.sin), has(table.concat)}, " "))
end)lua");
    script->Connect(host, 0, "");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "no no no no no no no no no no no no no yes yes yes yes yes yes yes");
}

TEST_F(DeviceScriptTest, AFinalizerIsRefusedSinceItWouldRunOutsideTheBudget) {
    // Lua runs __gc with its hooks off: an endless one would hang the program.
    const std::string error = ApplyError("local mt = {__gc = function() while true do end end}\n"
                                         "setmetatable({}, mt)\ncollectgarbage()");
    EXPECT_EQ(error, "script:2: __gc（ファイナライザ）は使えません");
    Apply("local t = setmetatable({}, {__index = function(_, k) return k * 2 end})\n"
          "function on_data(c, b) c:send(tostring(t[21])) end");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "42");
}

TEST_F(DeviceScriptTest, LoadRunsTextInTheScriptsOwnGlobals) {
    Apply("secret = 5\n"
          "function on_data(c, b) c:send(tostring(load('return secret, loadfile')())) end");
    script->Connect(host, 0, "");
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "5");
}

// The cases the window and the other connections must survive: each stops with its line
// named, and the device answers the next request.
TEST_F(DeviceScriptTest, AnEndlessLoopOrEndlessAllocationStopsWithItsLineAndTheDeviceGoesOn) {
    script = std::make_unique<DeviceScript>(ScriptLimits{.memoryBytes = size_t(8) << 20});
    Apply(R"lua(function on_data(conn, b)
  if b == "loop" then
    while true do end
  elseif b == "caught" then
    while true do pcall(function() while true do end end) end
  elseif b == "grow" then
    local t = {}
    while true do t[#t + 1] = string.rep("x", 4096) .. #t end
  elseif b == "rep" then
    local s = string.rep("x", 1 << 30)
  elseif b == "deep" then
    local function f(n) return 1 + f(n + 1) end
    f(1)
  elseif b == "cdeep" then
    local function g(s) return (s:gsub(".", g)) end
    g("xx")
  end
  conn:send("ok:" .. b .. " ")
end)lua");
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"loop", "script:3: 時間の上限を超えたため中断しました"},
        {"caught", "script:5: 時間の上限を超えたため中断しました"},
        {"grow", "script:8: not enough memory"},
        {"rep", "script:10: not enough memory"},
        {"deep", "script:12: "}, // the stack or the memory cap, whichever comes first
        {"cdeep", "script:15: "},
    };
    script->Connect(host, 0, "");
    script->Connect(host, 1, "");
    for (const Case& c : cases) {
        host.errors.clear();
        host.sent.clear();
        script->RunTimers(host); // a pass of its own
        Receive(0, c.request);
        ASSERT_EQ(host.errors.size(), 1u) << c.request;
        EXPECT_EQ(host.errors[0].rfind(c.error, 0), 0u) << host.errors[0];
        Receive(1, "next");
        EXPECT_EQ(host.sent[1], "ok:next ") << c.request;
        EXPECT_LT(script->MemoryUsed(), size_t(8) << 20);
    }
}

TEST_F(DeviceScriptTest, ErrorsNameTheirLine) {
    Apply("function on_data(conn, b)\n"
          "  if b == 'a' then error('boom') end\n"
          "  if b == 'b' then error({}) end\n"
          "  if b == 'c' then local x = nil; x.y = 1 end\n"
          "  if b == 'd' then error('plain', 0) end\n"
          "end");
    script->Connect(host, 0, "");
    for (const char* b : {"a", "b", "c", "d"})
        Receive(0, b);
    ASSERT_EQ(host.errors.size(), 4u);
    EXPECT_EQ(host.errors[0], "script:2: boom");
    EXPECT_EQ(host.errors[1].rfind("script:3: ", 0), 0u) << host.errors[1];
    EXPECT_EQ(host.errors[2].rfind("script:4: attempt to index", 0), 0u) << host.errors[2];
    EXPECT_EQ(host.errors[3], "script:5: plain");
}

TEST_F(DeviceScriptTest, OnePassOfRunawayCallsIsBoundedButEveryCallStillRuns) {
    script = std::make_unique<DeviceScript>(
        ScriptLimits{.instructions = 200'000, .passInstructions = 400'000, .floorInstructions = 20'000});
    Apply("function on_data(c, b) if b == 'loop' then while true do end end c:send('ok') end");
    for (int ch = 0; ch < 3; ++ch)
        script->Connect(host, ch, "");
    for (int i = 0; i < 10; ++i)
        Receive(0, "loop");
    Receive(1, "fine");
    EXPECT_EQ(host.sent[1], "ok");
    EXPECT_EQ(host.errors.size(), 10u);
}

TEST_F(DeviceScriptTest, RunawayTimersRunAsFarAsThePassGoesAndTheRestInTheNextPasses) {
    script = std::make_unique<DeviceScript>(
        ScriptLimits{.instructions = 200'000, .passInstructions = 400'000, .floorInstructions = 20'000});
    Apply("ran = 0\n"
          "for i = 1, 20 do quarlen.after(10, function() ran = ran + 1 while true do end end) end\n"
          "function on_data(c, b) c:send(tostring(ran)) end");
    host.now += 10;
    EXPECT_EQ(script->RunTimers(host), 0); // some are late
    const size_t first = host.errors.size();
    EXPECT_GE(first, 1u);
    EXPECT_LT(first, 20u);
    for (int pass = 0; pass < 20 && script->TimerCount() > 0; ++pass)
        script->RunTimers(host);
    EXPECT_EQ(script->TimerCount(), 0u);
    EXPECT_EQ(host.errors.size(), 20u); // every one ran, and was stopped
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "20");
}

TEST_F(DeviceScriptTest, UdpHasOneCallPerDatagramAndNoBacklog) {
    Apply("function on_data(c, b) c:send('[' .. b .. ']') return 0 end");
    Datagram(2, "one");
    Datagram(2, "two");
    EXPECT_EQ(host.sent[2], "[one][two]");
    EXPECT_EQ(script->Backlog(2), 0u);
}

TEST_F(DeviceScriptTest, TheChecksumsAreTheRulesOnes) {
    Apply("function on_data(c, b)\n"
          "  c:send(string.format('%d %d %d %d %d %d', quarlen.sum8(b), quarlen.xor8(b), quarlen.lrc(b),\n"
          "    quarlen.crc16_modbus(b), quarlen.crc16_ccitt(b), quarlen.crc32(b)))\n"
          "end");
    const std::string input = "123456789";
    Receive(0, input);
    const std::span bytes(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    EXPECT_EQ(host.sent[0],
              std::to_string(rules::Sum8(bytes)) + " " + std::to_string(rules::Xor8(bytes)) + " " +
                  std::to_string(rules::Lrc8(bytes)) + " " + std::to_string(rules::Crc16Modbus(bytes)) + " " +
                  std::to_string(rules::Crc16CcittFalse(bytes)) + " " + std::to_string(rules::Crc32(bytes)));
    EXPECT_EQ(host.sent[0].substr(host.sent[0].rfind(' ') + 1), "3421780262"); // CRC-32 check value
}

TEST_F(DeviceScriptTest, TheNtpTimeCountsFrom1900) {
    Apply("function on_data(c, b)\n"
          "  local s, f = quarlen.ntp_time()\n"
          "  local unix = quarlen.time()\n"
          "  c:send(string.format('%d %d', s - 2208988800 - math.floor(unix), f))\n"
          "end");
    Receive(0, "?");
    const std::string out = host.sent[0];
    const long long delta = std::stoll(out.substr(0, out.find(' ')));
    const long long fraction = std::stoll(out.substr(out.find(' ') + 1));
    EXPECT_TRUE(delta == 0 || delta == 1) << out; // the second may turn between the two reads
    EXPECT_GE(fraction, 0);
    EXPECT_LT(fraction, 1LL << 32);
}

TEST_F(DeviceScriptTest, PublishedTablesShowAndTakeTypedValues) {
    Apply(R"lua(
device.hr = device.hr or {[0] = 7, [1] = -1, [2] = 1.5}
device.coils = {[10] = true}
device.name = {[1] = "pump"}
quarlen.publish("holding", device.hr, {first = 0, count = 4, format = "u16"})
quarlen.publish("coils", device.coils, {first = 10, count = 2, format = "bit"})
quarlen.publish("name", device.name, {first = 1, count = 1, format = "text"})
function on_data(c, b) c:send(tostring(device.hr[3]) .. " " .. tostring(device.coils[11]) .. " " ..
  tostring(device.coils[10]) .. " " .. device.name[1]) end)lua");
    ASSERT_EQ(script->Published().size(), 3u);
    EXPECT_EQ(script->Published()[1].format, script::CellFormat::Bit);
    EXPECT_EQ(script->CellText(0, 0), "7");
    EXPECT_EQ(script->CellText(0, 2), "1.5");
    EXPECT_EQ(script->CellText(0, 3), "0"); // nil
    EXPECT_EQ(script->CellText(1, 0), "1");
    EXPECT_EQ(script->CellText(0, 4), ""); // past the count
    std::string error;
    EXPECT_FALSE(script->SetCell(0, 3, "65536", &error));
    EXPECT_EQ(error, "値は0～65535の整数で入力してください");
    EXPECT_TRUE(script->SetCell(0, 3, "0x1234", &error));
    EXPECT_TRUE(script->SetCell(1, 1, "1", &error));
    EXPECT_TRUE(script->SetCell(1, 0, "0", &error));
    EXPECT_TRUE(script->SetCell(2, 0, "valve", &error));
    Receive(0, "?");
    EXPECT_EQ(host.sent[0], "4660 1 false valve"); // a boolean coil stays a boolean
    // Publishing the same name again replaces it; a failed apply keeps the tables as they were.
    ApplyError("quarlen.publish('x', {}, {format = 'u8'})");
    EXPECT_EQ(script->Published().size(), 3u);
    Apply("quarlen.publish('holding', device.hr, {count = 2, format = 's16'})");
    ASSERT_EQ(script->Published().size(), 1u);
    EXPECT_EQ(script->CellText(0, 1), "-1");
}

TEST_F(DeviceScriptTest, CompilesChecksWithoutRunning) {
    std::string error;
    EXPECT_TRUE(DeviceScript::Compiles("while true do end", &error));
    EXPECT_FALSE(DeviceScript::Compiles("x = = 1", &error));
    EXPECT_EQ(error.rfind("script:1:", 0), 0u) << error;
    EXPECT_FALSE(DeviceScript::Compiles(std::string("\x1bLua", 4), &error));
}

} // namespace

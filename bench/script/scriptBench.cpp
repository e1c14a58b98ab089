// The cost of a device script per reception, side by side: the library call alone (a fake host)
// and through the engine's hook (a session, no sockets), for a script that has no on_data, one
// that consumes everything and answers nothing, one that frames lines and answers nothing, and
// a small Modbus/TCP register table answering a read; a response rule answering the same read.
#include "benchSupport.h"
#include "engine/engineUi.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "log/logModel.h"
#include "rules/responseRules.h"
#include "script/deviceScript.h"

#include <memory>
#include <string>

namespace {

struct NullHost final : script::ScriptHost {
    bool Send(int, std::string_view bytes) override {
        sent += bytes.size();
        return true;
    }
    void Close(int) override {}
    void Reset(int) override {}
    void Log(std::string_view) override {}
    void Error(std::string_view) override { ++errors; }
    uint32_t NowMs() override { return 0; }
    size_t sent = 0;
    int errors = 0;
};

struct NullUi final : EngineUi {
    void SetChannelLine(int, const QString&) override {}
    bool IsChannelLineSelected(int) const override { return false; }
    int FocusedChannelLine() const override { return -1; }
    void SetConnectionCountText(const QString&) override {}
    void SetStatusText(StatusPanel, const QString&) override {}
    void ShowConnectionState(ConnectionState) override {}
    void ShowModeControls(bool) override {}
    void SetReceiveTitle(const QString&) override {}
    void ReceiveViewGrew(const ByteBuffer&, size_t) override {}
    void ShowInReceiveView(const ByteBuffer&) override {}
    LogModel& Log() override { return log; }
    LogModel log; // not recording, as with the log window closed
};

const char* const kScripts[] = {
    "x = 1",                             // 0: no on_data
    "function on_data(conn, bytes) end", // 1: consumes all, answers nothing
    "function on_data(conn, bytes)\n"    // 2: frames lines, answers nothing
    "  local last = bytes:find('\\n[^\\n]*$')\n"
    "  return last or 0\n"
    "end",
    R"lua(device.hr = device.hr or {}
for a = 0, 99 do device.hr[a] = 42 end
local pack, unpack = string.pack, string.unpack
function on_data(conn, bytes)
  local at = 1
  while #bytes - at + 1 >= 8 do
    local tid, len, unit, fc = unpack(">I2 xx I2 B B", bytes, at)
    if #bytes - at + 1 < 6 + len then break end
    local a, n = unpack(">I2 I2", bytes, at + 8)
    if fc == 3 then
      local out = {}
      for i = 0, n - 1 do out[i + 1] = pack(">I2", device.hr[a + i] or 0) end
      local data = table.concat(out)
      conn:send(pack(">I2 I2 I2 B B B", tid, 0, 3 + #data, unit, 3, #data) .. data)
    end
    at = at + 6 + len
  end
  return at - 1
end)lua", // 3: a Modbus/TCP read of two registers answered
};
const std::string kLine = "MEAS:VOLT?\n";
const std::string kModbusRead("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x02", 12);

const std::string& Request(int which) {
    return which == 3 ? kModbusRead : kLine;
}

void BM_ScriptCall(benchmark::State& state) {
    const int which = int(state.range(0));
    NullHost host;
    script::DeviceScript device;
    std::string error;
    if (!device.Apply(host, kScripts[which], &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    device.Connect(host, 0, "127.0.0.1:1");
    const std::string& request = Request(which);
    const auto* bytes = reinterpret_cast<const uint8_t*>(request.data());
    for (auto _ : state)
        device.Receive(host, 0, bytes, request.size());
    if (host.errors > 0)
        state.SkipWithError("the script failed");
    state.counters["answered_B"] = double(host.sent) / double(state.iterations());
}
BENCHMARK(BM_ScriptCall)->DenseRange(0, 3)->ArgName("script");

// Through the engine's hook, as a pass calls it after the reception was stored.
void BM_ScriptHook(benchmark::State& state) {
    const int which = int(state.range(0));
    auto session = std::make_unique<Session>();
    NullUi ui;
    std::string message;
    if (!SetDeviceScript(*session, ui, kScripts[which], &message)) {
        state.SkipWithError(message.c_str());
        return;
    }
    const std::string& request = Request(which);
    const auto* bytes = reinterpret_cast<const uint8_t*>(request.data());
    for (auto _ : state)
        ScriptReceived(*session, ui, 0, bytes, int32_t(request.size()));
}
BENCHMARK(BM_ScriptHook)->DenseRange(0, 3)->ArgName("script");

// What the time budget is in time: a call that never ends, stopped at its instruction count
// (a loop of table writes, and the tightest loop there is).
void BM_RunawayCallStopped(benchmark::State& state) {
    static const char* const kLoops[] = {
        "function on_data(c, b) local t = {} local i = 0 while true do i = i + 1 t[i % 64] = i end end",
        "function on_data(c, b) while true do end end",
    };
    NullHost host;
    script::DeviceScript device;
    std::string error;
    device.Apply(host, kLoops[state.range(0)], &error);
    device.Connect(host, 0, "");
    const auto* bytes = reinterpret_cast<const uint8_t*>(kLine.data());
    for (auto _ : state) {
        device.Receive(host, 0, bytes, kLine.size());
        device.RunTimers(host); // a pass of its own: the whole budget again
    }
    state.counters["stopped"] = double(host.errors) / double(state.iterations());
}
BENCHMARK(BM_RunawayCallStopped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The response rule answering the same Modbus read, for comparison.
void BM_RuleModbusRead(benchmark::State& state) {
    rules::RuleSettings rule;
    rule.match = {rules::MatchKind::Hex, "(?? ??) 00 00 00 06 (??) 03 ?? ?? (?? ??)"};
    rule.answer = "$1 00 00 {len16be:u..} <u> $2 03 {len8:d..} <d> {repeat:$3:00 2A}";
    std::vector<rules::RuleError> errors;
    auto compiled = rules::ResponseRules::Compile({rule}, {}, &errors);
    rules::RuleConnection connection(compiled, 1);
    std::vector<rules::RuleAnswer> answers;
    const rules::RenderContext now{0, 0};
    const std::span bytes(reinterpret_cast<const uint8_t*>(kModbusRead.data()), kModbusRead.size());
    for (auto _ : state) {
        answers.clear();
        connection.Receive(bytes, now, answers);
        benchmark::DoNotOptimize(answers.data());
    }
}
BENCHMARK(BM_RuleModbusRead);

} // namespace

int main(int argc, char** argv) {
    return RunBenchmarks(argc, argv);
}

#pragma once
// A device script: one sandboxed Lua 5.4 state per session, with the device table that every
// connection shares and a table per connection. The session tells it of connections,
// receptions and the time; the script answers through the host, in the same call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace script {

// What a script does to the connections; the engine implements it for one call at a time.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // Sends on an open channel now (UDP: one datagram to its sender); false when it cannot.
    virtual bool Send(int channel, std::string_view bytes) = 0;
    // Told after the call that asked for it: closes once what was sent is out (TCP: FIN;
    // UDP: frees the sender's channel), or resets at once (TCP: RST).
    virtual void Close(int channel) = 0;
    virtual void Reset(int channel) = 0;
    // A line the script logs, and an error of a call with its line ("script:12: ...").
    virtual void Log(std::string_view text) = 0;
    virtual void Error(std::string_view text) = 0;
    // Milliseconds of a monotonic clock, wrapping at 2^32: the timers' time.
    virtual uint32_t NowMs() = 0;
    // A script's text (UTF-8, as it is written) in the code page the peer reads, for
    // quarlen.text: the project's choice, CP932 or UTF-8.
    virtual std::string PeerText(std::string_view utf8) { return std::string(utf8); }
};

struct ScriptLimits {
    // Lua instructions one call may run before it is stopped (a few milliseconds).
    uint64_t instructions = 2'000'000;
    // What one pass of calls may run in all (RunTimers starts the next pass); past it each
    // call still gets floorInstructions, so other connections keep being answered.
    uint64_t passInstructions = 8'000'000;
    uint64_t floorInstructions = 100'000;
    size_t memoryBytes = size_t(64) << 20;
    // Unconsumed received bytes kept per connection; past it the oldest are dropped.
    size_t backlogBytes = size_t(64) << 10;
    // Timers alive at once, and tables published.
    size_t timers = 65536;
    size_t publishedTables = 256;
};

// The channels a script can know: server channels 0..999 and the client's index up to 1000.
inline constexpr int kScriptChannels = 1001;

// How the device state window shows and parses a published table's values.
enum class CellFormat { U16, S16, U32, S32, Float, Bit, Text };
// A format's name in scripts ("u16", ...), and back; false for an unknown name.
std::string_view CellFormatName(CellFormat format);
bool CellFormatFromName(std::string_view name, CellFormat& format);

// One table as quarlen.publish gave it: rows first .. first+count-1.
struct PublishedTable {
    std::string name;
    int64_t first = 0;
    int64_t count = 0;
    CellFormat format = CellFormat::U16;
};
inline constexpr int64_t kMaxPublishedRows = 65536;

class DeviceScript {
public:
    explicit DeviceScript(ScriptLimits limits = {});
    ~DeviceScript();
    DeviceScript(const DeviceScript&) = delete;
    DeviceScript& operator=(const DeviceScript&) = delete;

    // Compiles text and runs it once as the script from now on, with fresh globals but the
    // device table, the open connections and their state kept; the old script's timers end.
    // False with *error (its line named) when it does not compile or its run fails: the script
    // before it then goes on as it was.
    bool Apply(ScriptHost& host, std::string_view text, std::string* error);
    bool Applied() const;
    // Checks that text compiles, without running anything; false with *error.
    static bool Compiles(std::string_view text, std::string* error);

    // A connection arrived on channel (a fresh conn.state); one already there goes first.
    void Connect(ScriptHost& host, int channel, std::string_view peer);
    // Bytes arrived on a stream: handed with what is left unconsumed before them.
    void Receive(ScriptHost& host, int channel, const uint8_t* bytes, size_t count);
    // One datagram: handed on its own; what the call answers is ignored.
    void ReceiveDatagram(ScriptHost& host, int channel, const uint8_t* bytes, size_t count);
    // The connection ended: on_close, then its timers and its backlog go.
    void Disconnect(ScriptHost& host, int channel);
    bool IsOpen(int channel) const;
    std::vector<int> OpenChannels() const;
    size_t Backlog(int channel) const;

    // Runs the timers that are due, as far as the pass's instruction budget goes (the rest run
    // in the next pass), and starts a new pass of the budget; answers the milliseconds until the
    // next timer (0: one is late), -1 with none.
    int RunTimers(ScriptHost& host);
    // Milliseconds until the next timer from now, -1 with none.
    int NextTimerInMs(uint32_t nowMs) const;
    size_t TimerCount() const;

    // The tables the script published, for the device state window. A cell's text is its
    // value in the table's format (nil as 0); SetCell stores a typed value, false with *error
    // when the text is no such value. Reading runs no script code.
    const std::vector<PublishedTable>& Published() const;
    std::string CellText(size_t table, int64_t row) const;
    bool SetCell(size_t table, int64_t row, std::string_view text, std::string* error);
    // Counts changes of the published list (a publish, an apply).
    uint64_t PublishedChanges() const;

    size_t MemoryUsed() const;
    const ScriptLimits& Limits() const;
    uint64_t ErrorCount() const;

    struct Core;

private:
    std::unique_ptr<Core> core;
};

} // namespace script

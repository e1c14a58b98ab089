#pragma once
// What the parts of a device script share: the Lua state with its allocator and budget, the
// connections' backlogs, the timers and the published tables.
#include "script/deviceScript.h"

#include <lua.hpp>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace script {

// The Lua state's memory is counted here and refused past the cap.
struct ScriptConn {
    bool open = false;
    bool closing = false; // a close or reset was asked: nothing more goes out
    std::string pending;  // received, not yet consumed
};

struct ScriptTimer {
    uint64_t dueMs = 0;
    uint32_t periodMs = 0; // 0: once
    int channel = -1;      // -1: the device's
    uint64_t generation = 0;
};

struct DeviceScript::Core {
    lua_State* L = nullptr;
    ScriptLimits limits;
    size_t used = 0;
    int refusedLine = -1; // where the last refused allocation was asked for

    // The instruction budget, counted in hook ticks.
    uint64_t ticks = 0;
    uint64_t callTicks = 0;
    uint64_t passTicksLeft = 0;
    bool overBudget = false;
    int depth = 0; // calls under way (a host that calls back in is refused)

    ScriptHost* host = nullptr; // during a call
    std::array<ScriptConn, kScriptChannels> conns;
    std::vector<std::pair<int, bool>> actions; // close (false) or reset (true), after the call

    std::map<uint64_t, ScriptTimer> timers;
    std::set<std::pair<uint64_t, uint64_t>> timerQueue; // (due, id)
    uint64_t nextTimerId = 1;
    uint64_t generation = 0; // of the applied chunk
    uint32_t lastNow = 0;
    uint64_t nowMs = 0; // the host's clock, widened
    bool clockStarted = false;

    std::vector<PublishedTable> published;
    uint64_t publishedChanges = 0;
    uint64_t errorCount = 0;
    bool applied = false;

    // Registry references.
    int refTemplate = LUA_NOREF, refEnv = LUA_NOREF, refDevice = LUA_NOREF, refConns = LUA_NOREF,
        refConnMeta = LUA_NOREF, refTimers = LUA_NOREF, refPublished = LUA_NOREF, refPreviousEnv = LUA_NOREF,
        refPreviousPublished = LUA_NOREF;

    uint64_t Now();
    // Runs fn(L) with arg under the budget as one call; a failure is told to the host.
    // Answers whether it ran through.
    bool Call(ScriptHost* host, lua_CFunction fn, void* arg, std::string* error = nullptr);
    void RunActions();
    void ReportError(const std::string& text);
    // Timers.
    uint64_t AddTimer(uint32_t ms, bool every, int channel);
    void CancelTimer(uint64_t id);
    void CancelTimersOf(int channel);
};

DeviceScript::Core& CoreOf(lua_State* L);
// Builds the sandboxed globals template and the shared tables in a fresh state (protected).
int OpenLibraries(lua_State* L);
// The line of the innermost Lua function running, -1 when none.
int CurrentLine(lua_State* L);
// Raises an error at the calling script line.
[[noreturn]] int RaiseAtLine(lua_State* L, const char* text);
// Pushes the connection object of channel (nil when none).
void PushConn(lua_State* L, int channel);
// The published tables' Lua side (publish).
int Publish(lua_State* L);

} // namespace script

#include "script/deviceScript.h"

#include "script/scriptCore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace script {

namespace {

// The hook runs every kTick instructions: the budget is counted in ticks.
constexpr int kTick = 1000;
constexpr char kChunkName[] = "=script";

void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto& c = *static_cast<DeviceScript::Core*>(ud);
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        c.used -= old;
        return nullptr;
    }
    // Only growth is refused: Lua counts on a shrink never failing.
    if (nsize > old && c.used - old + nsize > c.limits.memoryBytes) {
        if (c.L && c.depth > 0)
            c.refusedLine = CurrentLine(c.L);
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (!p)
        return nullptr;
    c.used = c.used - old + nsize;
    return p;
}

void Hook(lua_State* L, lua_Debug*) {
    auto& c = CoreOf(L);
    if (!c.overBudget) {
        if (++c.ticks < c.callTicks)
            return;
        // From here every instruction fails, so a pcall in the script cannot go on looping.
        c.overBudget = true;
        lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
    }
    lua_pushfstring(L, "script:%d: 時間の上限を超えたため中断しました（%d万命令）", CurrentLine(L),
                    int(c.callTicks * kTick / 10000));
    lua_error(L);
}

// Every error names the script's line where it can.
int MessageHandler(lua_State* L) {
    const char* text = lua_tostring(L, 1);
    if (!text) {
        lua_pushfstring(L, "(%s のエラー)", luaL_typename(L, 1));
        text = lua_tostring(L, -1);
    }
    if (std::strncmp(text, "script:", 7) != 0) {
        if (const int line = CurrentLine(L); line > 0)
            lua_pushfstring(L, "script:%d: %s", line, text);
        else
            lua_pushfstring(L, "script: %s", text);
    }
    return 1;
}

struct ApplyArgs {
    std::string_view text;
    bool compileFailed = false;
};

void CopyTable(lua_State* L, int from, int to) {
    from = lua_absindex(L, from);
    to = lua_absindex(L, to);
    lua_pushnil(L);
    while (lua_next(L, from) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, to);
    }
}

int ProtectedApply(lua_State* L) {
    auto& a = *static_cast<ApplyArgs*>(lua_touserdata(L, 1));
    auto& c = CoreOf(L);
    if (luaL_loadbufferx(L, a.text.data(), a.text.size(), kChunkName, "t") != LUA_OK) {
        a.compileFailed = true;
        return lua_error(L);
    }
    const int chunk = lua_gettop(L);
    lua_newtable(L); // what this script publishes
    lua_rawseti(L, LUA_REGISTRYINDEX, c.refPublished);
    // Fresh globals from the template; the device table from the script before.
    lua_newtable(L);
    const int env = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refTemplate);
    CopyTable(L, -1, env);
    lua_pop(L, 1);
    lua_pushvalue(L, env);
    lua_setfield(L, env, "_G");
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refEnv);
    if (lua_istable(L, -1)) {
        // What the old globals call device now (raw: no metamethods of the script run here).
        lua_pushliteral(L, "device");
        if (lua_rawget(L, -2) == LUA_TTABLE)
            lua_rawseti(L, LUA_REGISTRYINDEX, c.refDevice);
    }
    lua_settop(L, env);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refDevice);
    lua_setfield(L, env, "device");
    lua_pushvalue(L, env);
    lua_setupvalue(L, chunk, 1);
    lua_pushvalue(L, env);
    lua_rawseti(L, LUA_REGISTRYINDEX, c.refEnv); // load() inside the chunk sees these globals
    lua_pushvalue(L, chunk);
    lua_call(L, 0, 0);
    return 0;
}

struct ConnectArgs {
    int channel;
    std::string_view peer;
};

// Pushes the current globals' field name, raw, or nil.
int PushCallback(lua_State* L, const char* name) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, CoreOf(L).refEnv);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return LUA_TNIL;
    }
    lua_pushstring(L, name);
    const int type = lua_rawget(L, -2);
    lua_remove(L, -2);
    return type;
}

int ProtectedConnect(lua_State* L) {
    auto& a = *static_cast<ConnectArgs*>(lua_touserdata(L, 1));
    auto& c = CoreOf(L);
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, a.channel);
    lua_setfield(L, -2, "channel");
    lua_pushlstring(L, a.peer.data(), a.peer.size());
    lua_setfield(L, -2, "peer");
    lua_newtable(L);
    lua_setfield(L, -2, "state");
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refConnMeta);
    lua_setmetatable(L, -2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refConns);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, a.channel);
    lua_pop(L, 1);
    ScriptConn& conn = c.conns[size_t(a.channel)];
    conn = ScriptConn{};
    conn.open = true;
    if (PushCallback(L, "on_connect") != LUA_TFUNCTION)
        return 0;
    lua_insert(L, -2);
    lua_call(L, 1, 0);
    return 0;
}

struct DataArgs {
    int channel;
    const char* bytes;
    size_t count;
    bool datagram;
    size_t consumed; // in: all
    bool badResult = false;
};

int ProtectedData(lua_State* L) {
    auto& a = *static_cast<DataArgs*>(lua_touserdata(L, 1));
    if (PushCallback(L, "on_data") != LUA_TFUNCTION)
        return 0;
    PushConn(L, a.channel);
    lua_pushlstring(L, a.bytes, a.count);
    lua_call(L, 2, 1);
    if (a.datagram || lua_isnil(L, -1))
        return 0;
    int isInteger = 0;
    const lua_Integer n = lua_tointegerx(L, -1, &isInteger);
    if (!isInteger || lua_type(L, -1) != LUA_TNUMBER) {
        a.badResult = true;
        return luaL_error(L, "script: on_data の戻り値（%s）は消費したバイト数の整数にしてください",
                          luaL_typename(L, -1));
    }
    a.consumed = size_t(std::clamp<lua_Integer>(n, 0, lua_Integer(a.count)));
    return 0;
}

int ProtectedClose(lua_State* L) {
    const int channel = int(reinterpret_cast<intptr_t>(lua_touserdata(L, 1)));
    if (PushCallback(L, "on_close") != LUA_TFUNCTION)
        return 0;
    PushConn(L, channel);
    lua_call(L, 1, 0);
    return 0;
}

int ProtectedForget(lua_State* L) {
    const int channel = int(reinterpret_cast<intptr_t>(lua_touserdata(L, 1)));
    lua_rawgeti(L, LUA_REGISTRYINDEX, CoreOf(L).refConns);
    lua_pushnil(L);
    lua_rawseti(L, -2, channel);
    return 0;
}

struct TimerArgs {
    uint64_t id;
    int channel;
    bool once;
};

int ProtectedTimer(lua_State* L) {
    auto& a = *static_cast<TimerArgs*>(lua_touserdata(L, 1));
    auto& c = CoreOf(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refTimers);
    lua_rawgeti(L, -1, lua_Integer(a.id));
    if (a.once) {
        lua_pushnil(L);
        lua_rawseti(L, -3, lua_Integer(a.id));
    }
    if (!lua_isfunction(L, -1))
        return 0;
    int args = 0;
    if (a.channel >= 0) {
        PushConn(L, a.channel);
        args = 1;
    }
    lua_call(L, args, 0);
    return 0;
}

bool ValidChannel(int channel) {
    return channel >= 0 && channel < kScriptChannels;
}

} // namespace

DeviceScript::Core& CoreOf(lua_State* L) {
    return **static_cast<DeviceScript::Core**>(lua_getextraspace(L));
}

int CurrentLine(lua_State* L) {
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "Sl", &ar))
            break;
        if (ar.currentline > 0)
            return ar.currentline;
    }
    return -1;
}

int RaiseAtLine(lua_State* L, const char* text) {
    lua_pushfstring(L, "script:%d: %s", CurrentLine(L), text);
    lua_error(L);
    std::abort(); // lua_error does not return
}

void PushConn(lua_State* L, int channel) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, CoreOf(L).refConns);
    lua_rawgeti(L, -1, channel);
    lua_remove(L, -2);
}

uint64_t DeviceScript::Core::Now() {
    const uint32_t now = host ? host->NowMs() : lastNow;
    if (!clockStarted) {
        clockStarted = true;
        lastNow = now;
    }
    nowMs += uint32_t(now - lastNow);
    lastNow = now;
    return nowMs;
}

bool DeviceScript::Core::Call(ScriptHost* h, lua_CFunction fn, void* arg, std::string* error) {
    if (depth > 0 || !L)
        return false; // a host that calls back into the script from a call
    ++depth;
    host = h;
    const uint64_t floor = std::max<uint64_t>(limits.floorInstructions, kTick);
    const uint64_t passLeft = passTicksLeft * kTick;
    const uint64_t allowed = passLeft >= floor ? std::min(limits.instructions, passLeft) : floor;
    callTicks = std::max<uint64_t>(allowed / kTick, 1);
    ticks = 0;
    overBudget = false;
    refusedLine = -1;
    lua_sethook(L, Hook, LUA_MASKCOUNT, kTick);
    const int base = lua_gettop(L);
    lua_pushcfunction(L, MessageHandler);
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, arg);
    const int status = lua_pcall(L, 1, 0, base + 1);
    passTicksLeft -= std::min(passTicksLeft, ticks);
    std::string text;
    if (status == LUA_ERRMEM) {
        text = (refusedLine > 0 ? "script:" + std::to_string(refusedLine) + ": " : std::string("script: ")) +
               "not enough memory（上限 " + std::to_string(limits.memoryBytes >> 20) + " MiB）";
    } else if (status != LUA_OK) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        text = s ? std::string(s, n) : std::string("script: エラー");
    }
    lua_settop(L, base);
    if (overBudget)
        lua_sethook(L, Hook, LUA_MASKCOUNT, kTick);
    overBudget = false;
    if (status != LUA_OK) {
        ++errorCount;
        if (error)
            *error = text;
        else if (host)
            host->Error(text);
    }
    RunActions();
    host = nullptr;
    --depth;
    return status == LUA_OK;
}

void DeviceScript::Core::RunActions() {
    if (actions.empty() || !host)
        return;
    const auto todo = std::exchange(actions, {});
    for (const auto& [channel, reset] : todo) {
        if (reset)
            host->Reset(channel);
        else
            host->Close(channel);
    }
}

void DeviceScript::Core::ReportError(const std::string& text) {
    ++errorCount;
    if (host)
        host->Error(text);
}

uint64_t DeviceScript::Core::AddTimer(uint32_t ms, bool every, int channel) {
    const uint64_t id = nextTimerId++;
    const uint64_t due = Now() + ms;
    timers[id] = ScriptTimer{due, every ? std::max<uint32_t>(ms, 1) : 0, channel, generation};
    timerQueue.insert({due, id});
    return id;
}

void DeviceScript::Core::CancelTimer(uint64_t id) {
    const auto it = timers.find(id);
    if (it == timers.end())
        return;
    timerQueue.erase({it->second.dueMs, id});
    timers.erase(it);
    // Setting a field to nil allocates nothing.
    lua_rawgeti(L, LUA_REGISTRYINDEX, refTimers);
    lua_pushnil(L);
    lua_rawseti(L, -2, lua_Integer(id));
    lua_pop(L, 1);
}

void DeviceScript::Core::CancelTimersOf(int channel) {
    std::vector<uint64_t> ids;
    for (const auto& [id, t] : timers)
        if (t.channel == channel)
            ids.push_back(id);
    for (const uint64_t id : ids)
        CancelTimer(id);
}

DeviceScript::DeviceScript(ScriptLimits limits) : core(std::make_unique<Core>()) {
    core->limits = limits;
    core->passTicksLeft = limits.passInstructions / kTick;
    lua_State* L = lua_newstate(Allocate, core.get());
    if (!L)
        return;
    *static_cast<Core**>(lua_getextraspace(L)) = core.get();
    core->L = L;
    lua_pushcfunction(L, OpenLibraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        lua_close(L);
        core->L = nullptr;
    }
}

DeviceScript::~DeviceScript() {
    if (core->L) {
        // Finalizers of the script run at the close: under a budget, never a host.
        core->host = nullptr;
        core->ticks = 0;
        core->callTicks = std::max<uint64_t>(core->limits.instructions / kTick, 1);
        lua_sethook(core->L, Hook, LUA_MASKCOUNT, kTick);
        lua_close(core->L);
    }
}

bool DeviceScript::Compiles(std::string_view text, std::string* error) {
    lua_State* L = luaL_newstate();
    if (!L) {
        if (error)
            *error = "script: not enough memory";
        return false;
    }
    const bool ok = luaL_loadbufferx(L, text.data(), text.size(), kChunkName, "t") == LUA_OK;
    if (!ok && error) {
        const char* s = lua_tostring(L, -1);
        *error = s ? s : "script: エラー";
    }
    lua_close(L);
    return ok;
}

bool DeviceScript::Apply(ScriptHost& host, std::string_view text, std::string* error) {
    Core& c = *core;
    if (!c.L) {
        if (error)
            *error = "script: Luaを開始できません";
        return false;
    }
    const uint64_t previous = c.generation;
    const auto publishedBefore = c.published;
    c.generation = previous + 1;
    c.published.clear();
    // The globals before, kept in a slot of their own (no allocation outside a call).
    lua_rawgeti(c.L, LUA_REGISTRYINDEX, c.refEnv);
    lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refPreviousEnv);
    lua_rawgeti(c.L, LUA_REGISTRYINDEX, c.refPublished);
    lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refPreviousPublished);
    ApplyArgs args{text};
    std::string failure;
    const bool ok = c.Call(&host, ProtectedApply, &args, &failure);
    // The timers of the script that lost: the new one's when it failed, else the old one's.
    std::vector<uint64_t> ended;
    for (const auto& [id, t] : c.timers)
        if (ok ? t.generation != c.generation : t.generation == c.generation)
            ended.push_back(id);
    for (const uint64_t id : ended)
        c.CancelTimer(id);
    if (ok) {
        c.applied = true;
    } else {
        c.generation = previous;
        c.published = publishedBefore;
        lua_rawgeti(c.L, LUA_REGISTRYINDEX, c.refPreviousEnv);
        lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refEnv);
        if (error)
            *error = failure;
    }
    if (!ok) {
        lua_rawgeti(c.L, LUA_REGISTRYINDEX, c.refPreviousPublished);
        lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refPublished);
    }
    lua_pushboolean(c.L, false);
    lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refPreviousEnv);
    lua_pushboolean(c.L, false);
    lua_rawseti(c.L, LUA_REGISTRYINDEX, c.refPreviousPublished);
    ++c.publishedChanges;
    return ok;
}

bool DeviceScript::Applied() const {
    return core->applied;
}

void DeviceScript::Connect(ScriptHost& host, int channel, std::string_view peer) {
    if (!core->applied || !ValidChannel(channel))
        return;
    if (core->conns[size_t(channel)].open)
        Disconnect(host, channel);
    ConnectArgs args{channel, peer};
    core->Call(&host, ProtectedConnect, &args);
}

void DeviceScript::Receive(ScriptHost& host, int channel, const uint8_t* bytes, size_t count) {
    Core& c = *core;
    if (!c.applied || !ValidChannel(channel) || count == 0)
        return;
    if (!c.conns[size_t(channel)].open)
        Connect(host, channel, {}); // the script came after the client
    ScriptConn& conn = c.conns[size_t(channel)];
    if (!conn.open || conn.closing)
        return;
    const char* in = reinterpret_cast<const char*>(bytes);
    const bool direct = conn.pending.empty();
    if (!direct)
        conn.pending.append(in, count);
    std::string_view view = direct ? std::string_view(in, count) : std::string_view(conn.pending);
    if (view.size() > c.limits.backlogBytes) {
        const size_t dropped = view.size() - c.limits.backlogBytes;
        if (direct) {
            view.remove_prefix(dropped);
        } else {
            conn.pending.erase(0, dropped);
            view = conn.pending;
        }
        c.host = &host;
        c.ReportError("script: ch" + std::to_string(channel) + ": 未処理の受信データが" +
                      std::to_string(c.limits.backlogBytes >> 10) + "KiBを超えたため、古い" +
                      std::to_string(dropped) + "バイトを捨てました");
        c.host = nullptr;
    }
    DataArgs args{channel, view.data(), view.size(), false, view.size()};
    if (!c.Call(&host, ProtectedData, &args))
        args.consumed = view.size(); // the bytes that failed are not handed again
    if (!conn.open)
        return;
    if (direct) {
        if (args.consumed < view.size())
            conn.pending.assign(view.data() + args.consumed, view.size() - args.consumed);
    } else {
        conn.pending.erase(0, args.consumed);
    }
}

void DeviceScript::ReceiveDatagram(ScriptHost& host, int channel, const uint8_t* bytes, size_t count) {
    Core& c = *core;
    if (!c.applied || !ValidChannel(channel))
        return;
    if (!c.conns[size_t(channel)].open)
        Connect(host, channel, {});
    if (!c.conns[size_t(channel)].open || c.conns[size_t(channel)].closing)
        return;
    DataArgs args{channel, reinterpret_cast<const char*>(bytes), count, true, count};
    c.Call(&host, ProtectedData, &args);
}

void DeviceScript::Disconnect(ScriptHost& host, int channel) {
    Core& c = *core;
    if (!ValidChannel(channel) || !c.conns[size_t(channel)].open)
        return;
    void* arg = reinterpret_cast<void*>(intptr_t(channel));
    c.Call(&host, ProtectedClose, arg);
    c.CancelTimersOf(channel);
    c.Call(&host, ProtectedForget, arg);
    c.conns[size_t(channel)] = ScriptConn{};
}

bool DeviceScript::IsOpen(int channel) const {
    return ValidChannel(channel) && core->conns[size_t(channel)].open;
}

std::vector<int> DeviceScript::OpenChannels() const {
    std::vector<int> out;
    for (int ch = 0; ch < kScriptChannels; ++ch)
        if (core->conns[size_t(ch)].open)
            out.push_back(ch);
    return out;
}

size_t DeviceScript::Backlog(int channel) const {
    return ValidChannel(channel) ? core->conns[size_t(channel)].pending.size() : 0;
}

int DeviceScript::RunTimers(ScriptHost& host) {
    Core& c = *core;
    struct NextPass { // whatever way this ends, the next pass has its whole budget again
        Core& c;
        ~NextPass() { c.passTicksLeft = c.limits.passInstructions / kTick; }
    } next{c};
    if (c.timerQueue.empty())
        return -1;
    c.host = &host;
    const uint64_t now = c.Now();
    c.host = nullptr;
    // Only what was due before the first call runs: a timer that sets one of 0 ms waits a pass.
    std::vector<uint64_t> due;
    for (auto it = c.timerQueue.begin(); it != c.timerQueue.end() && it->first <= now; ++it)
        due.push_back(it->second);
    for (const uint64_t id : due) {
        // The pass's budget is spent (runaway calls): the rest are late by a pass, and the
        // event loop gets its turn meanwhile.
        if (c.passTicksLeft == 0)
            break;
        const auto it = c.timers.find(id);
        if (it == c.timers.end())
            continue;
        ScriptTimer& t = it->second;
        TimerArgs args{id, t.channel, t.periodMs == 0};
        c.timerQueue.erase({t.dueMs, id});
        if (t.periodMs == 0) {
            c.timers.erase(it);
        } else {
            // A timer that fell behind (a box was up) does not burst to catch up.
            t.dueMs += t.periodMs;
            if (t.dueMs <= now)
                t.dueMs = now + t.periodMs;
            c.timerQueue.insert({t.dueMs, id});
        }
        c.Call(&host, ProtectedTimer, &args);
    }
    return NextTimerInMs(host.NowMs());
}

int DeviceScript::NextTimerInMs(uint32_t nowMs) const {
    const Core& c = *core;
    if (c.timerQueue.empty())
        return -1;
    const uint64_t now = c.nowMs + uint32_t(nowMs - c.lastNow);
    const uint64_t due = c.timerQueue.begin()->first;
    return due <= now ? 0 : int(std::min<uint64_t>(due - now, INT_MAX));
}

size_t DeviceScript::TimerCount() const {
    return core->timers.size();
}

const std::vector<PublishedTable>& DeviceScript::Published() const {
    return core->published;
}

uint64_t DeviceScript::PublishedChanges() const {
    return core->publishedChanges;
}

size_t DeviceScript::MemoryUsed() const {
    return core->used;
}

const ScriptLimits& DeviceScript::Limits() const {
    return core->limits;
}

uint64_t DeviceScript::ErrorCount() const {
    return core->errorCount;
}

} // namespace script

// What a script sees: the sandboxed standard libraries, the connection objects' methods and
// the module `quarlen`.
#include "rules/checksums.h"
#include "script/scriptCore.h"

#include <cmath>
#include <ctime>
#include <span>

namespace script {

namespace {

DeviceScript::Core& C(lua_State* L) {
    return CoreOf(L);
}

std::span<const uint8_t> Bytes(lua_State* L, int arg) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, arg, &n);
    return {reinterpret_cast<const uint8_t*>(s), n};
}

// The channel of a connection object that is still the open connection of its channel; -1
// for one whose connection ended (a conn kept past on_close).
int OpenChannelOf(lua_State* L, int arg) {
    luaL_checktype(L, arg, LUA_TTABLE);
    lua_pushliteral(L, "channel");
    lua_rawget(L, arg);
    int isInteger = 0;
    const lua_Integer ch = lua_tointegerx(L, -1, &isInteger);
    lua_pop(L, 1);
    if (!isInteger || ch < 0 || ch >= kScriptChannels || !C(L).conns[size_t(ch)].open)
        return -1;
    PushConn(L, int(ch));
    const bool same = lua_rawequal(L, -1, arg);
    lua_pop(L, 1);
    return same ? int(ch) : -1;
}

bool SendOn(lua_State* L, int channel, int bytesArg) {
    const auto bytes = Bytes(L, bytesArg);
    auto& c = C(L);
    if (channel < 0 || c.conns[size_t(channel)].closing || !c.host)
        return false;
    return c.host->Send(channel, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

int ConnSend(lua_State* L) {
    const int ch = OpenChannelOf(L, 1);
    lua_pushboolean(L, SendOn(L, ch, 2));
    return 1;
}

void AskToEnd(lua_State* L, bool reset) {
    const int ch = OpenChannelOf(L, 1);
    if (ch < 0)
        return;
    auto& c = C(L);
    ScriptConn& conn = c.conns[size_t(ch)];
    if (conn.closing) {
        // A reset after a close: the reset wins.
        for (auto& [channel, r] : c.actions)
            if (channel == ch)
                r = r || reset;
        return;
    }
    conn.closing = true;
    c.actions.emplace_back(ch, reset);
}

int ConnClose(lua_State* L) {
    AskToEnd(L, false);
    return 0;
}

int ConnReset(lua_State* L) {
    AskToEnd(L, true);
    return 0;
}

uint32_t Milliseconds(lua_State* L, int arg) {
    const lua_Number ms = luaL_checknumber(L, arg);
    if (!(ms > 0)) // NaN too
        return 0;
    return uint32_t(std::min<lua_Number>(std::ceil(ms), lua_Number(INT32_MAX)));
}

int AddTimer(lua_State* L, int msArg, bool every, int channel) {
    const uint32_t ms = Milliseconds(L, msArg);
    luaL_checktype(L, msArg + 1, LUA_TFUNCTION);
    auto& c = C(L);
    if (c.timers.size() >= c.limits.timers) {
        // No C++ object may be alive across lua_error (it unwinds with longjmp).
        lua_pushfstring(L, "タイマーが多すぎます（上限 %d）", int(c.limits.timers));
        return RaiseAtLine(L, lua_tostring(L, -1));
    }
    // The function first: storing it may fail for memory, and then no timer exists.
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refTimers);
    lua_pushvalue(L, msArg + 1);
    lua_rawseti(L, -2, lua_Integer(c.nextTimerId));
    lua_pop(L, 1);
    lua_pushinteger(L, lua_Integer(c.AddTimer(ms, every, channel)));
    return 1;
}

int ConnTimer(lua_State* L, bool every) {
    const int ch = OpenChannelOf(L, 1);
    if (ch < 0) {
        lua_pushnil(L); // its connection ended: no timer
        return 1;
    }
    return AddTimer(L, 2, every, ch);
}

int ConnAfter(lua_State* L) {
    return ConnTimer(L, false);
}

int ConnEvery(lua_State* L) {
    return ConnTimer(L, true);
}

int QuarlenSend(lua_State* L) {
    const lua_Integer ch = luaL_checkinteger(L, 1);
    const bool open = ch >= 0 && ch < kScriptChannels && C(L).conns[size_t(ch)].open;
    lua_pushboolean(L, SendOn(L, open ? int(ch) : -1, 2));
    return 1;
}

int QuarlenConnections(lua_State* L) {
    lua_newtable(L);
    lua_Integer n = 0;
    for (int ch = 0; ch < kScriptChannels; ++ch)
        if (C(L).conns[size_t(ch)].open) {
            PushConn(L, ch);
            lua_rawseti(L, -2, ++n);
        }
    return 1;
}

// quarlen.text(s): s in the peer's code page, as the rules' texts go out (bytes are passed as
// they are: only characters beyond ASCII change).
int QuarlenText(lua_State* L) {
    size_t len = 0;
    const char* text = luaL_checklstring(L, 1, &len);
    if (!C(L).host) {
        lua_pushvalue(L, 1);
        return 1;
    }
    const std::string coded = C(L).host->PeerText({text, len});
    lua_pushlstring(L, coded.data(), coded.size());
    return 1;
}

int QuarlenLog(lua_State* L) {
    // As print: every argument as text, separated by tabs.
    const int n = lua_gettop(L); // before the buffer takes a slot
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    if (C(L).host)
        C(L).host->Log({text, len});
    return 0;
}

int QuarlenAfter(lua_State* L) {
    return AddTimer(L, 1, false, -1);
}

int QuarlenEvery(lua_State* L) {
    return AddTimer(L, 1, true, -1);
}

int QuarlenCancel(lua_State* L) {
    int isInteger = 0;
    const lua_Integer id = lua_tointegerx(L, 1, &isInteger);
    if (isInteger && id > 0)
        C(L).CancelTimer(uint64_t(id));
    return 0;
}

int QuarlenTime(lua_State* L) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    lua_pushnumber(L, lua_Number(ts.tv_sec) + lua_Number(ts.tv_nsec / 1000) / 1e6);
    return 1;
}

int QuarlenMonotonic(lua_State* L) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    lua_pushnumber(L, lua_Number(ts.tv_sec) * 1e3 + lua_Number(ts.tv_nsec) / 1e6);
    return 1;
}

// Seconds from 1900-01-01 to 1970-01-01.
constexpr uint64_t kNtpEpochOffset = 2208988800u;

int QuarlenNtpTime(lua_State* L) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t seconds = (uint64_t(ts.tv_sec) + kNtpEpochOffset) & 0xFFFFFFFFu;
    const uint64_t fraction = (uint64_t(ts.tv_nsec) << 32) / 1000000000u;
    lua_pushinteger(L, lua_Integer(seconds));
    lua_pushinteger(L, lua_Integer(fraction));
    return 2;
}

template <auto Sum> int Checksum(lua_State* L) {
    lua_pushinteger(L, lua_Integer(Sum(Bytes(L, 1))));
    return 1;
}

// load for text chunks only; without an environment, the script's own globals.
int TextLoad(lua_State* L) {
    const bool withEnv = !lua_isnone(L, 4);
    lua_settop(L, 4);
    lua_pushvalue(L, lua_upvalueindex(1)); // the base library's load
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushliteral(L, "t");
    if (withEnv)
        lua_pushvalue(L, 4);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, C(L).refEnv);
    lua_call(L, 4, LUA_MULTRET);
    return lua_gettop(L) - 4;
}

// setmetatable without __gc: Lua runs finalizers with every hook off, so one would run outside
// the instruction budget (an endless loop there would never be stopped).
int SetMetatableWithoutGc(lua_State* L) {
    if (lua_istable(L, 2)) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_error(L, "__gc（ファイナライザ）は使えません");
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

int NewRef(lua_State* L) {
    lua_newtable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void SetFunctions(lua_State* L, const luaL_Reg* functions) {
    luaL_setfuncs(L, functions, 0);
}

} // namespace

int OpenLibraries(lua_State* L) {
    auto& c = C(L);
    luaL_requiref(L, "_G", luaopen_base, 0);
    const int base = lua_gettop(L);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 0);
    const int string = lua_gettop(L);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 0);
    luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 0);
    luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 0);
    luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
    const int os = lua_gettop(L);
    // string.dump makes binary chunks; strings reach the table through their metatable too.
    lua_pushnil(L);
    lua_setfield(L, string, "dump");

    lua_newtable(L);
    const int t = lua_gettop(L);
    for (const char* name :
         {"_VERSION", "assert", "collectgarbage", "error", "getmetatable", "ipairs", "next", "pairs", "pcall",
          "rawequal", "rawget", "rawlen", "rawset", "select", "tonumber", "tostring", "type", "xpcall"}) {
        lua_getfield(L, base, name);
        lua_setfield(L, t, name);
    }
    lua_getfield(L, base, "setmetatable");
    lua_pushcclosure(L, SetMetatableWithoutGc, 1);
    lua_setfield(L, t, "setmetatable");
    lua_getfield(L, base, "load");
    lua_pushcclosure(L, TextLoad, 1);
    lua_setfield(L, t, "load");
    lua_pushvalue(L, string);
    lua_setfield(L, t, LUA_STRLIBNAME);
    lua_pushvalue(L, string + 1);
    lua_setfield(L, t, LUA_TABLIBNAME);
    lua_pushvalue(L, string + 2);
    lua_setfield(L, t, LUA_MATHLIBNAME);
    lua_pushvalue(L, string + 3);
    lua_setfield(L, t, LUA_UTF8LIBNAME);
    lua_createtable(L, 0, 3);
    for (const char* name : {"time", "clock", "date"}) {
        lua_getfield(L, os, name);
        lua_setfield(L, -2, name);
    }
    lua_setfield(L, t, LUA_OSLIBNAME);

    static const luaL_Reg quarlen[] = {
        {"send", QuarlenSend},
        {"connections", QuarlenConnections},
        {"log", QuarlenLog},
        {"text", QuarlenText},
        {"after", QuarlenAfter},
        {"every", QuarlenEvery},
        {"cancel", QuarlenCancel},
        {"time", QuarlenTime},
        {"monotonic", QuarlenMonotonic},
        {"ntp_time", QuarlenNtpTime},
        {"sum8", Checksum<rules::Sum8>},
        {"xor8", Checksum<rules::Xor8>},
        {"lrc", Checksum<rules::Lrc8>},
        {"crc16_modbus", Checksum<rules::Crc16Modbus>},
        {"crc16_ccitt", Checksum<rules::Crc16CcittFalse>},
        {"crc32", Checksum<rules::Crc32>},
        {"publish", Publish},
        {nullptr, nullptr},
    };
    lua_newtable(L);
    SetFunctions(L, quarlen);
    lua_setfield(L, t, "quarlen");
    lua_pushcfunction(L, QuarlenLog);
    lua_setfield(L, t, "print");
    c.refTemplate = luaL_ref(L, LUA_REGISTRYINDEX);

    static const luaL_Reg connMethods[] = {
        {"send", ConnSend},   {"close", ConnClose}, {"reset", ConnReset},
        {"after", ConnAfter}, {"every", ConnEvery}, {nullptr, nullptr},
    };
    lua_createtable(L, 0, 2);
    lua_newtable(L);
    SetFunctions(L, connMethods);
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, "conn");
    lua_setfield(L, -2, "__name");
    c.refConnMeta = luaL_ref(L, LUA_REGISTRYINDEX);

    c.refDevice = NewRef(L);
    c.refConns = NewRef(L);
    c.refTimers = NewRef(L);
    c.refPublished = NewRef(L);
    lua_pushboolean(L, false);
    c.refEnv = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushboolean(L, false);
    c.refPreviousEnv = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushboolean(L, false);
    c.refPreviousPublished = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

} // namespace script

// The tables a script publishes for the device state window: quarlen.publish, and reading and
// writing their cells without running script code.
#include "script/scriptCore.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace script {

namespace {

struct FormatName {
    CellFormat format;
    std::string_view name;
};
constexpr FormatName kFormats[] = {
    {CellFormat::U16, "u16"},   {CellFormat::S16, "s16"},     {CellFormat::U32, "u32"},
    {CellFormat::S32, "s32"},   {CellFormat::Float, "float"}, {CellFormat::Bit, "bit"},
    {CellFormat::Text, "text"},
};

// Addresses beyond this cannot be table keys without rounding in the window's arithmetic.
constexpr int64_t kMaxAddress = int64_t(1) << 53;

int64_t Field(lua_State* L, int opts, const char* name, int64_t fallback) {
    if (opts == 0)
        return fallback;
    lua_getfield(L, opts, name);
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    const bool absent = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (absent)
        return fallback;
    if (!isInteger)
        luaL_error(L, "quarlen.publish: %s は整数にしてください", name);
    return v;
}

} // namespace

std::string_view CellFormatName(CellFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format)
            return f.name;
    return "u16";
}

bool CellFormatFromName(std::string_view name, CellFormat& format) {
    for (const FormatName& f : kFormats)
        if (f.name == name) {
            format = f.format;
            return true;
        }
    return false;
}

int Publish(lua_State* L) {
    auto& c = CoreOf(L);
    size_t nameLength = 0;
    const char* name = luaL_checklstring(L, 1, &nameLength);
    luaL_checktype(L, 2, LUA_TTABLE);
    const int opts = lua_istable(L, 3) ? 3 : 0;
    if (!opts && !lua_isnoneornil(L, 3))
        luaL_typeerror(L, 3, "table");
    // Everything that may raise comes before the C++ objects (lua_error unwinds with longjmp).
    const int64_t first = std::clamp<int64_t>(Field(L, opts, "first", 0), -kMaxAddress, kMaxAddress);
    const int64_t count = std::clamp<int64_t>(Field(L, opts, "count", 10), 0, kMaxPublishedRows);
    CellFormat format = CellFormat::U16;
    if (opts) {
        lua_getfield(L, opts, "format");
        if (!lua_isnil(L, -1)) {
            const char* f = lua_tostring(L, -1);
            if (!f || !CellFormatFromName(f, format))
                luaL_error(L,
                           "quarlen.publish: 形式 '%s' は使えません（u16, s16, u32, s32, float, bit, text）",
                           f ? f : luaL_typename(L, -1));
        }
        lua_pop(L, 1);
    }
    const std::string_view key(name, nameLength);
    size_t index = 0;
    while (index < c.published.size() && c.published[index].name != key)
        ++index;
    if (index == c.published.size() && c.published.size() >= c.limits.publishedTables)
        luaL_error(L, "quarlen.publish: 公開できる表は%d個までです", int(c.limits.publishedTables));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refPublished);
    lua_pushvalue(L, 2);
    lua_rawseti(L, -2, lua_Integer(index + 1));
    lua_pop(L, 1);
    PublishedTable p{std::string(key), first, count, format};
    if (index == c.published.size())
        c.published.push_back(std::move(p));
    else
        c.published[index] = std::move(p);
    ++c.publishedChanges;
    return 0;
}

namespace {

// Pushes the published table's value at row (raw), answers its type; LUA_TNONE with nothing
// pushed when there is no such cell.
int PushCell(const DeviceScript::Core& c, size_t table, int64_t row) {
    if (!c.L || table >= c.published.size() || row < 0 || row >= c.published[table].count)
        return LUA_TNONE;
    lua_State* L = c.L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refPublished);
    if (lua_rawgeti(L, -1, lua_Integer(table + 1)) != LUA_TTABLE) {
        lua_pop(L, 2);
        return LUA_TNONE;
    }
    lua_remove(L, -2);
    const int type = lua_rawgeti(L, -1, lua_Integer(c.published[table].first + row));
    lua_remove(L, -2);
    return type;
}

std::string NumberText(double v) {
    char text[64];
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

struct SetArgs {
    size_t table;
    int64_t row;
    CellFormat format;
    std::string_view text;
    lua_Integer integer = 0;
    lua_Number number = 0;
};

int ProtectedSetCell(lua_State* L) {
    auto& a = *static_cast<SetArgs*>(lua_touserdata(L, 1));
    auto& c = CoreOf(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.refPublished);
    if (lua_rawgeti(L, -1, lua_Integer(a.table + 1)) != LUA_TTABLE)
        return 0;
    const lua_Integer key = lua_Integer(c.published[a.table].first + a.row);
    switch (a.format) {
    case CellFormat::Text:
        lua_pushlstring(L, a.text.data(), a.text.size());
        break;
    case CellFormat::Float:
        lua_pushnumber(L, a.number);
        break;
    case CellFormat::Bit:
        // A coil the script keeps as a boolean stays one.
        if (lua_rawgeti(L, -1, key) == LUA_TBOOLEAN) {
            lua_pop(L, 1);
            lua_pushboolean(L, a.integer != 0);
        } else {
            lua_pop(L, 1);
            lua_pushinteger(L, a.integer);
        }
        break;
    default:
        lua_pushinteger(L, a.integer);
        break;
    }
    lua_rawseti(L, -2, key);
    return 0;
}

bool ParseInteger(std::string_view text, int64_t low, int64_t high, lua_Integer& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > uint64_t(INT64_MAX))
        return false;
    const int64_t s = negative ? -int64_t(v) : int64_t(v);
    if (s < low || s > high)
        return false;
    out = s;
    return true;
}

std::string_view Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

} // namespace

std::string DeviceScript::CellText(size_t table, int64_t row) const {
    const Core& c = *core;
    const int type = PushCell(c, table, row);
    if (type == LUA_TNONE)
        return {};
    lua_State* L = c.L;
    const CellFormat format = c.published[table].format;
    std::string out;
    switch (type) {
    case LUA_TNIL:
        out = format == CellFormat::Text ? "" : "0";
        break;
    case LUA_TBOOLEAN:
        out = lua_toboolean(L, -1) ? "1" : "0";
        break;
    case LUA_TNUMBER:
        if (format == CellFormat::Bit)
            out = lua_tonumber(L, -1) != 0 ? "1" : "0";
        else if (lua_isinteger(L, -1))
            out = std::to_string(lua_tointeger(L, -1));
        else
            out = NumberText(lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n); // a string already: no conversion
        out.assign(s, n);
        break;
    }
    default:
        out = std::string("(") + lua_typename(L, type) + ")";
        break;
    }
    lua_pop(L, 1);
    return out;
}

bool DeviceScript::SetCell(size_t table, int64_t row, std::string_view text, std::string* error) {
    Core& c = *core;
    if (!c.L || table >= c.published.size() || row < 0 || row >= c.published[table].count) {
        if (error)
            *error = "その行はありません";
        return false;
    }
    SetArgs a{table, row, c.published[table].format, text};
    const std::string_view t = Trimmed(text);
    bool ok = true;
    switch (a.format) {
    case CellFormat::U16:
        ok = ParseInteger(t, 0, 65535, a.integer);
        break;
    case CellFormat::S16:
        ok = ParseInteger(t, -32768, 32767, a.integer);
        break;
    case CellFormat::U32:
        ok = ParseInteger(t, 0, 4294967295LL, a.integer);
        break;
    case CellFormat::S32:
        ok = ParseInteger(t, INT32_MIN, INT32_MAX, a.integer);
        break;
    case CellFormat::Float: {
        const std::string s(t);
        char* end = nullptr;
        a.number = s.empty() ? 0 : std::strtod(s.c_str(), &end);
        ok = !s.empty() && end == s.c_str() + s.size();
        break;
    }
    case CellFormat::Bit:
        if (t == "1" || t == "true" || t == "on")
            a.integer = 1;
        else if (t == "0" || t == "false" || t == "off")
            a.integer = 0;
        else
            ok = false;
        break;
    case CellFormat::Text:
        break;
    }
    if (!ok) {
        if (error) {
            static constexpr const char* kWant[] = {"0～65535の整数",
                                                    "-32768～32767の整数",
                                                    "0～4294967295の整数",
                                                    "-2147483648～2147483647の整数",
                                                    "数値",
                                                    "0か1",
                                                    ""};
            *error = std::string("値は") + kWant[int(a.format)] + "で入力してください";
        }
        return false;
    }
    if (!c.Call(nullptr, ProtectedSetCell, &a)) {
        if (error)
            *error = "not enough memory";
        return false;
    }
    return true;
}

} // namespace script

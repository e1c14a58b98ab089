#include "project/projectFormat.h"
#include "project/projectRuleKeys.h"

#include "customsend/numericEditors.h"
#include "platform/codePage.h"
#include "platform/hexDigit.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view kHeader = "[Quarlen]";
constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kPageKey = ":CUSTOMTRIGGERPAGE";
constexpr std::string_view kSendBlock = ":SENDDATA";
constexpr std::string_view kCustomBlock = ":CUSTOMSENDDATA";
constexpr std::string_view kTriggerBlock = ":CUSTOMTRIGGER";
constexpr std::string_view kAnswerBlock = ":CUSTOMTRIGGERDATA";
// Readers match key lines by their key and skip keys they do not know, so one more key line
// after the 20 leaves every other reader's view of the file as it was.
constexpr std::string_view kUnattendedKey = ":UNATTENDED";
using projectRuleKeys::kGreetingKey;
using projectRuleKeys::kPeriodicKey;
using projectRuleKeys::kPeriodicMsKey;
using projectRuleKeys::kRulePrefix;
using projectRuleKeys::kRulesKey;
// More rules than this in a file are not made (a key naming rule 10^9 must not cost memory).
constexpr size_t kMaxProjectRules = 10000;
constexpr std::string_view kCaptureLimitKey = ":CAPTURELIMIT";
// The peer's code page, written only as "UTF-8" (CP932 is what a file without it means).
constexpr std::string_view kTextCodeKey = ":TEXTCODE";
constexpr std::string_view kUtf8Value = "UTF-8";
constexpr std::string_view kBufferLimitKey = ":BUFFERLIMIT";
constexpr std::string_view kDeviceBoxesKey = ":DEVICEBOXES";
// A read number outside these bounds is clamped, not refused: 0 becomes 1 and 100000 becomes
// 65536.
constexpr int kCaptureLimitMinMiB = 1, kCaptureLimitMaxMiB = 65536;
// The connection's extra keys, each written only when not at its default.
constexpr std::string_view kModeKey = ":CONNECTIONMODE";
constexpr std::string_view kHostKey = ":HOST";
constexpr std::string_view kChannelsKey = ":CHANNELS";
constexpr std::string_view kListenKey = ":LISTENADDRESS";
constexpr std::string_view kRelayModeKey = ":RELAYMODE";
constexpr std::string_view kRelayHostKey = ":RELAYHOST";
constexpr std::string_view kRelayPortKey = ":RELAYPORT";
constexpr std::string_view kTransportKey = ":TRANSPORT";
constexpr std::string_view kBroadcastKey = ":BROADCAST";
constexpr std::string_view kGroupKey = ":MULTICASTGROUP";
constexpr std::string_view kUdpValue = "udp"; // any other transport word is TCP
constexpr std::string_view kServerValue = "server";
constexpr std::string_view kClientValue = "client";
// Clamped like the capture limit when read: 5000 channels become 1000.
constexpr int kMinChannels = 1, kMaxChannels = 1000;
// TLS's keys, written only while TLS is on; each file key only when a file is set.
constexpr std::string_view kTlsKey = ":TLS";
constexpr std::string_view kTlsCertKey = ":TLSCERT";
constexpr std::string_view kTlsKeyKey = ":TLSKEY";
constexpr std::string_view kTlsCaKey = ":TLSCA";
constexpr std::string_view kTlsInsecureKey = ":TLSINSECURE";
constexpr std::string_view kTlsRequestKey = ":TLSREQUESTCERT";

// The kind fixes both directions. Port and ViewMode are quoted texts, Boolean is a quoted true or
// false, and Integer is a bare decimal. Interval is written like Integer, but its text is not
// normalized when read.
enum class Kind { Port, ViewMode, Interval, Integer, Boolean };

// One of the 20 key lines, in file order; drives both the writer and the reader.
struct KeyLine {
    std::string_view key;
    Kind kind;
    QString ProjectData::*text = nullptr;             // Port, ViewMode
    NumericEditor editor{};                           // Integer, Interval: the box's text in custom
    bool CustomSendValues::*customFlag = nullptr;     // Boolean: a check box of the custom send,
    bool EditorOptions::*editorFlag = nullptr;        // or an editor option
    const char* const* items = nullptr;               // ViewMode: the selector's three item texts
};

// The rows stand in the order the writer puts them out; the reader finds them by key, so a file
// may hold them in another order. Keys are matched byte for byte, which makes each spelling here,
// RECEIVEREADONRY included, part of the format.
constexpr KeyLine kKeyLines[] = {
    {.key = ":PORT", .kind = Kind::Port, .text = &ProjectData::port},
    {.key = ":RECEIVEVIEWMODE", .kind = Kind::ViewMode, .text = &ProjectData::receiveViewMode, .items = kViewModeItems},
    {.key = ":SENDVIEWMODE", .kind = Kind::ViewMode, .text = &ProjectData::sendViewMode, .items = kViewModeItems},
    {.key = ":CUSTOMINTERVAL", .kind = Kind::Interval, .editor = NumericEditor::Interval},
    {.key = ":CUSTOMREPEAT", .kind = Kind::Boolean, .customFlag = &CustomSendValues::repeat},
    {.key = ":CUSTOMDATAVIEWMODE", .kind = Kind::ViewMode, .text = &ProjectData::customDataViewMode, .items = kViewModeItems},
    {.key = ":CUSTOMRANDOMMAX", .kind = Kind::Integer, .editor = NumericEditor::RandomMax},
    {.key = ":CUSTOMRANDOMMIN", .kind = Kind::Integer, .editor = NumericEditor::RandomMin},
    {.key = ":CUSTOMSINMAX", .kind = Kind::Integer, .editor = NumericEditor::SineAmplitude},
    {.key = ":CUSTOMSINBASE", .kind = Kind::Integer, .editor = NumericEditor::SineBase},
    {.key = ":CUSTOMSINSTEP", .kind = Kind::Integer, .editor = NumericEditor::SineStep},
    {.key = ":CUSTOMLINEARBASE", .kind = Kind::Integer, .editor = NumericEditor::LinearBase},
    {.key = ":CUSTOMLINEARTARGET", .kind = Kind::Integer, .editor = NumericEditor::LinearTarget},
    {.key = ":CUSTOMLINEARSTEP", .kind = Kind::Integer, .editor = NumericEditor::LinearStep},
    {.key = ":CUSTOMLINEARTURN", .kind = Kind::Boolean, .customFlag = &CustomSendValues::linearTurn},
    {.key = ":CUSTOMTRIGGERTRIGVIEWMODE", .kind = Kind::ViewMode, .text = &ProjectData::customTriggerTrigViewMode,
     .items = kViewModeItemsHalfWidth},
    {.key = ":CUSTOMTRIGGERSRNDVIEWMODE", .kind = Kind::ViewMode, .text = &ProjectData::customTriggerSrndViewMode,
     .items = kViewModeItemsHalfWidth},
    {.key = ":RECEIVEWORDWRAP", .kind = Kind::Boolean, .editorFlag = &EditorOptions::receiveWordWrap},
    {.key = ":RECEIVEREADONRY", .kind = Kind::Boolean, .editorFlag = &EditorOptions::receiveReadOnly},
    {.key = ":SENDWORDWRAP", .kind = Kind::Boolean, .editorFlag = &EditorOptions::sendWordWrap},
};
// Each row is written to every file, so a new optional setting belongs among the extra keys and
// not in this table.
static_assert(std::size(kKeyLines) == 20);

template <class Data>
auto& TextOf(const KeyLine& k, Data& data) {
    // A null text member marks a row whose text lives in custom under its editor. Data may be
    // const or not, so the writer and the reader share this lookup.
    return k.text ? data.*k.text : data.custom.Text(k.editor);
}
template <class Data>
auto& FlagOf(const KeyLine& k, Data& data) {
    // A Boolean row must set one of the two flag members: with both null this would go through a
    // null member pointer.
    return k.customFlag ? data.custom.*k.customFlag : data.editors.*k.editorFlag;
}

bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blanks, which would eat into CP932 and UTF-8 characters.
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}
bool IsSeparator(char c) {
    return c == ',' || c == '\t' || c == '=';
}

// Blanks and control bytes never occur inside a CP932 or UTF-8 character, so trimming and
// splitting the bytes gives the same fields as doing it on the decoded text.
std::string_view Trim(std::string_view s) {
    // The result is a view into s, empty when s is all blanks; nothing is copied.
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A start at or past the end finds nothing, so callers may step over a separator that ends the
// line.
size_t FindSeparator(std::string_view s, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (IsSeparator(s[i]))
            return i;
    return std::string_view::npos;
}

// A 32-bit integer: decimal with an optional sign, or (allowHex) hexadecimal after 0x or 0X,
// whose eight digits cover the unsigned range and are taken as the same 32 bits.
std::optional<int32_t> ReadInteger(std::string_view s, bool allowHex) {
    // A bare 0x is too short for this branch and fails below at the x.
    if (allowHex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t value = 0;
        for (char c : s.substr(2)) {
            const int d = platform::HexDigit(c);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + uint64_t(d);
            // Tested after each digit, so value cannot overflow its 64 bits however many digits
            // follow, and leading zeros do no harm.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // The bits are kept: 0xFFFFFFFF gives -1 and 0x80000000 gives the lowest int32_t.
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Reached by an empty text and by a lone sign.
    if (s.empty())
        return std::nullopt;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // 2147483648 itself passes here, because with a minus sign it is a valid value; without
        // one the INT32_MAX test below turns it away.
        if (value > int64_t(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// What a numeric key line holds when its box text is no integer: the box's initial value.
int32_t FileDefault(const KeyLine& k) {
    // The box's own initial text is read as decimal; should it not be a number, 0 stands in.
    return ReadInteger(EditorInfo(k.editor).initialText, false).value_or(0);
}

std::string Ansi(const QString& text) {
    return platform::WideToAnsi(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

// ---- writer ----

void WriteBlock(std::string& out, std::string_view key, const ByteBuffer& bytes) {
    // Eight items go on a line, with a comma after every item but the last. Ten bytes thus give a
    // line of eight ending in a comma and a line of two; the reader skips the empty field after
    // that comma. An empty block is its key line alone.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += key;
    out += kEol;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const char item[4] = {'0', 'x', kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
        out.append(item, 4);
        if (i + 1 < n)
            out += ',';
        if (i % 8 == 7 || i + 1 == n)
            out += kEol;
    }
}

// An upper bound for the reserve. The 20 covers the longest block key, :CUSTOMTRIGGERDATA, with
// its line end; each byte takes four characters and a comma, each full line two more, and the last
// 2 are for a part line. Ten bytes give 20 + 50 + 2 + 2 = 74, where that block really takes 73.
size_t BlockSize(const ByteBuffer& bytes) {
    return 20 + bytes.size() * 5 + bytes.size() / 8 * 2 + 2;
}

// ---- reader ----

enum class Block { None, Send, Custom, Trigger, Answer };

// Declared early because KeyValue needs it before its definition.
bool StartsWith(std::string_view s, std::string_view prefix);

// Gathers the settings straight into data but keeps the pages to itself until TakePages. Feed it
// the lines in file order, as the block and page keys set the state that later data lines are
// stored by.
class Reader {
public:
    Reader(ProjectData& data, bool utf8) : data(data), utf8(utf8) {}

    // False when the line stops the reading.
    bool Line(std::string_view line);
    // Moves the pages out, so call it once, after the last line read.
    std::vector<TRIGGERDATA> TakePages();

private:
    QString Decode(std::string_view bytes) const;
    void KeyValue(std::string_view key, std::string_view v);
    bool ConnectionKeyValue(std::string_view key, std::string_view v);
    bool TlsKeyValue(std::string_view key, std::string_view v);
    void BlockKey(std::string_view key);
    void PageLine(std::string_view number, std::string_view v);
    void RuleKey(std::string_view key, std::string_view v);
    std::string RuleText(std::string_view v) const;
    ByteBuffer* Target();

    ProjectData& data;
    // True when the bytes handed to Line are UTF-8, whether the file was or was converted;
    // otherwise they are in the ANSI code page.
    const bool utf8;
    // A trigger block is a role: after a valid page line it names that page's bytes.
    Block block = Block::None;
    // False before the first page line and after one with an unusable or too large number; trigger
    // and answer bytes then have no page to go to.
    bool pageCurrent = false;
    // The count set by the last usable page line; it may lie above kMaxProjectPages, in which case
    // no page stands behind it.
    uint64_t pageCount = 0;
    // The pages some page line named, in ascending page number (a page line drops every page
    // above its own, so they stay sorted); the current page is always the last. Pages between
    // them exist only as the count, so a resize costs nothing until the end however large.
    std::vector<TRIGGERDATA> named;
    // Runs parallel to named: entry i is the 1-based page number of named[i], so both must be
    // pushed and popped together.
    std::vector<uint32_t> namedNumbers;
    // Holds the current line without its quotes. Line's views point into it, so it must not change
    // until that line is done.
    std::string unquoted;
};

QString Reader::Decode(std::string_view bytes) const {
    if (utf8)
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QString::fromStdU16String(platform::AnsiToWide(bytes));
}

// word in lower case.
bool EqualsIgnoringCase(std::string_view v, std::string_view word) {
    if (v.size() != word.size())
        return false;
    for (size_t i = 0; i < v.size(); ++i) {
        // Only A to Z are folded, so the result does not depend on the locale.
        const char c = (v[i] >= 'A' && v[i] <= 'Z') ? char(v[i] - 'A' + 'a') : v[i];
        if (c != word[i])
            return false;
    }
    return true;
}

// Anything but the word true, in whatever case, counts as false, 1 and yes included.
bool EqualsTrue(std::string_view v) {
    return EqualsIgnoringCase(v, "true");
}

// An unknown mode word is the default, server.
bool IsServerWord(std::string_view v) {
    return !EqualsIgnoringCase(v, kClientValue);
}

// True means that the key belongs to the connection, not that its value was good. A channel count
// that is no number takes the default, 32, before the clamp.
bool Reader::ConnectionKeyValue(std::string_view key, std::string_view v) {
    ProjectConnection& c = data.connection;
    if (key == kModeKey)
        c.serverMode = IsServerWord(v);
    else if (key == kHostKey)
        c.host = Decode(v);
    else if (key == kChannelsKey)
        c.channels = std::clamp<int32_t>(ReadInteger(v, true).value_or(ProjectConnection{}.channels), kMinChannels,
                                         kMaxChannels);
    else if (key == kListenKey)
        c.listenAddress = Decode(v);
    else if (key == kRelayModeKey)
        c.relayServerForm = IsServerWord(v);
    else if (key == kRelayHostKey)
        c.relayHost = Decode(v);
    else if (key == kRelayPortKey)
        c.relayPort = Decode(v);
    else if (key == kTransportKey)
        c.udp = EqualsIgnoringCase(v, kUdpValue);
    else if (key == kBroadcastKey)
        c.broadcast = EqualsTrue(v);
    else if (key == kGroupKey)
        c.multicastGroup = Decode(v);
    else
        return false;
    return true;
}

// Returns as ConnectionKeyValue does. The keys may come in any order, and only kTlsKey itself
// switches TLS on.
bool Reader::TlsKeyValue(std::string_view key, std::string_view v) {
    ProjectTls& t = data.tls;
    if (key == kTlsKey)
        t.on = EqualsTrue(v);
    else if (key == kTlsCertKey)
        t.certFile = Decode(v);
    else if (key == kTlsKeyKey)
        t.keyFile = Decode(v);
    else if (key == kTlsCaKey)
        t.caFile = Decode(v);
    else if (key == kTlsInsecureKey)
        t.insecure = EqualsTrue(v);
    else if (key == kTlsRequestKey)
        t.requestCert = EqualsTrue(v);
    else
        return false;
    return true;
}

void Reader::KeyValue(std::string_view key, std::string_view v) {
    if (key.size() >= kPageKey.size() && key.substr(0, kPageKey.size()) == kPageKey) {
        PageLine(key.substr(kPageKey.size()), v);
        return;
    }
    if (key == kUnattendedKey) {
        data.unattended = EqualsTrue(v);
        return;
    }
    if (StartsWith(key, kRulePrefix)) {
        RuleKey(key, v);
        return;
    }
    if (key == kTextCodeKey) {
        data.textCode = EqualsIgnoringCase(v, "utf-8") ? platform::TextCode::Utf8 : platform::TextCode::Cp932;
        return;
    }
    if (key == kBufferLimitKey) {
        data.bufferLimitMiB = std::clamp<int32_t>(ReadInteger(v, true).value_or(ProjectData{}.bufferLimitMiB),
                                                  kCaptureLimitMinMiB, kCaptureLimitMaxMiB);
        return;
    }
    if (key == kDeviceBoxesKey) {
        data.deviceBoxes = EqualsTrue(v);
        return;
    }
    if (key == projectRuleKeys::kScriptKey) {
        data.script = RuleText(v);
        return;
    }
    if (key == kCaptureLimitKey) {
        data.captureLimitMiB =
            std::clamp<int32_t>(ReadInteger(v, true).value_or(ProjectData{}.captureLimitMiB),
                                kCaptureLimitMinMiB, kCaptureLimitMaxMiB);
        return;
    }
    if (ConnectionKeyValue(key, v))
        return;
    if (TlsKeyValue(key, v))
        return;
    for (const KeyLine& k : kKeyLines) {
        if (k.key != key)
            continue;
        switch (k.kind) {
        case Kind::Port:
            data.port = Decode(v);
            data.portEntries.append(data.port);
            break;
        case Kind::ViewMode: {
            const QString text = Decode(v);
            int item = 0;
            for (int i = 0; i < 3; ++i)
                if (text == QString::fromUtf8(k.items[i])) {
                    item = i;
                    break;
                }
            TextOf(k, data) = QString::fromUtf8(k.items[item]);
            break;
        }
        case Kind::Interval:
            TextOf(k, data) = Decode(v);
            break;
        case Kind::Integer:
            TextOf(k, data) = QString::number(ReadInteger(v, true).value_or(FileDefault(k)));
            break;
        case Kind::Boolean:
            FlagOf(k, data) = EqualsTrue(v);
            break;
        }
        return;
    }
}

void Reader::BlockKey(std::string_view key) {
    // Trigger and answer blocks open only while a page is current, since their bytes belong to it;
    // any other key leaves the open block as it was. Opening does not clear the buffer, so a
    // second block under the same key appends to the first.
    if (key == kSendBlock)
        block = Block::Send;
    else if (key == kCustomBlock)
        block = Block::Custom;
    else if (key == kTriggerBlock && pageCurrent)
        block = Block::Trigger;
    else if (key == kAnswerBlock && pageCurrent)
        block = Block::Answer;
}

// A plain decimal number of any length, saturated; nullopt when it is not one.
std::optional<uint64_t> LargeDecimal(std::string_view s) {
    // A plus sign is allowed, a minus sign is not.
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The bound leaves room for any next digit, so value * 10 + 9 still fits. Twenty nines go
        // over it and give UINT64_MAX, which is above the bound too and so stays put for all later
        // digits.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + uint64_t(c - '0');
    }
    return value;
}

void Reader::PageLine(std::string_view number, std::string_view v) {
    // Decimal comes first, because a number past 32 bits must still count as too many pages; the
    // second try is for hexadecimal such as 0x3.
    std::optional<uint64_t> asked = LargeDecimal(number);
    if (!asked) {
        const std::optional<int32_t> k = ReadInteger(number, true);
        if (k && *k >= 1)
            asked = uint64_t(*k);
    }
    if (!asked || *asked < 1) {
        // The count and the pages so far stay; just the blocks that follow lose their page.
        pageCurrent = false;
        return;
    }
    if (*asked > kMaxProjectPages) {
        // A resize past the limit: counted, never made. A later page line may bring the
        // count back down; if none does, the load is refused.
        pageCount = *asked;
        pageCurrent = false;
        return;
    }
    const uint32_t page = uint32_t(*asked);
    // Page line n resizes the list to n pages and makes n current. After pages 1, 2 and 5, a line
    // for page 3 drops 5, adds 3 and leaves a count of 3.
    pageCount = page;
    while (!namedNumbers.empty() && namedNumbers.back() > page) {
        namedNumbers.pop_back();
        named.pop_back();
    }
    // Naming the last page again keeps the bytes it has and changes its enabled state only.
    if (namedNumbers.empty() || namedNumbers.back() != page) {
        namedNumbers.push_back(page);
        named.emplace_back();
    }
    named.back().enabled = EqualsTrue(v);
    pageCurrent = true;
}

// Decodes the line's text to UTF-8 first and then turns each %XX into one byte, so %41 gives A.
// This is how a rule's text can hold bytes the line format uses itself, such as quotes, separators
// and line ends.
std::string Reader::RuleText(std::string_view v) const {
    const QByteArray text = Decode(v).toUtf8();
    std::string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A percent sign without two hexadecimal digits after it stands for itself, so 100% and %4
        // come through unchanged.
        const int hi = text[i] == '%' && i + 2 < text.size() ? platform::HexDigit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? platform::HexDigit(text[i + 2]) : -1;
        if (lo >= 0) {
            out += char(hi << 4 | lo);
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Reader::RuleKey(std::string_view key, std::string_view v) {
    rules::RuleSet& set = data.rules;
    // Held to the editor's range: a value past it would wrap a due time.
    const auto number = [v](uint32_t most) {
        return uint32_t(std::min<uint64_t>(LargeDecimal(v).value_or(0), most));
    };
    if (key == kRulesKey) {
        set.on = EqualsTrue(v);
    } else if (key == kGreetingKey) {
        set.actions.greeting = RuleText(v);
    } else if (key == kPeriodicKey) {
        set.actions.periodic = RuleText(v);
    } else if (key == kPeriodicMsKey) {
        set.actions.periodicMs = number(rules::kMaxPeriodicMs);
    } else {
        std::string_view rest = key.substr(kRulePrefix.size());
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        const uint64_t n = LargeDecimal(rest.substr(0, digits)).value_or(0);
        if (n < 1 || n > kMaxProjectRules)
            return;
        if (set.rules.size() < n)
            set.rules.resize(size_t(n));
        rules::RuleSettings& r = set.rules[size_t(n - 1)];
        const std::string_view field = rest.substr(digits);
        if (field.empty())
            r.enabled = EqualsTrue(v);
        else if (field == "KIND")
            r.match.kind = v == "text" ? rules::MatchKind::Text : rules::MatchKind::Hex;
        else if (field == "MATCH")
            r.match.text = RuleText(v);
        else if (field == "IGNORECASE")
            r.match.ignoreCase = EqualsTrue(v);
        else if (field == "ANYLINEEND")
            r.match.anyLineEnd = EqualsTrue(v);
        else if (field == "ANSWER")
            r.answer = RuleText(v);
        else if (field == "REPLY")
            r.actions.answer = EqualsTrue(v);
        else if (field == "DELAY")
            r.actions.delayMs = number(rules::kMaxDelayMs);
        else if (field == "JITTER")
            r.actions.jitterMs = number(rules::kMaxJitterMs);
        else if (field == "CLOSE")
            r.actions.closeAfter = EqualsTrue(v);
    }
}

// Null means that the items are to be dropped. A page's buffer may move with the next page line,
// so use the pointer within one line only.
ByteBuffer* Reader::Target() {
    switch (block) {
    case Block::None:
        return nullptr;
    case Block::Send:
        return &data.sendBuffer;
    case Block::Custom:
        return &data.customData;
    case Block::Trigger:
        // While pageCurrent holds, the current page is the last one named; without it back() could
        // be an older page, or there could be none.
        return pageCurrent ? &named.back().trigger : nullptr;
    case Block::Answer:
        return pageCurrent ? &named.back().sendData : nullptr;
    }
    return nullptr;
}

bool Reader::Line(std::string_view line) {
    line = Trim(line);
    // Quotes are dropped wherever they stand, before the line is split, so "true" and true read
    // alike.
    if (line.find('"') != std::string_view::npos) {
        unquoted.clear();
        for (char c : line)
            if (c != '"')
                unquoted += c;
        line = unquoted;
    }
    if (line.empty())
        return true;
    const size_t firstEnd = FindSeparator(line, 0);
    const std::string_view first = line.substr(0, firstEnd);
    // The line begins with a comma or an equals sign. This is the one thing that stops the
    // reading; unknown keys and bad numbers do not.
    if (first.empty())
        return false;
    if (firstEnd != std::string_view::npos) {
        const size_t secondEnd = FindSeparator(line, firstEnd + 1);
        // The value ends at the second separator, and the rest of a key line is ignored:
        // :PORT=1024,x gives 1024.
        const size_t secondLength =
            secondEnd == std::string_view::npos ? std::string_view::npos : secondEnd - firstEnd - 1;
        // A data line with several items comes through here too, with its first item as the key,
        // and goes on to be stored below.
        KeyValue(first, Trim(line.substr(firstEnd + 1, secondLength)));
    } else {
        BlockKey(first);
    }
    // A data line is known by its first character alone, so it must begin with 0, as the 0x items
    // of WriteBlock do. Later items may be plain decimals.
    if (first[0] != '0')
        return true;
    ByteBuffer* target = Target();
    if (!target)
        return true;
    size_t start = 0;
    for (;;) {
        const size_t end = FindSeparator(line, start);
        const std::string_view field = line.substr(start, end == std::string_view::npos ? end : end - start);
        // Empty fields, such as the one after a line's closing comma, add nothing. Any other field
        // adds exactly one byte: the low eight bits of its number, so 0x141 gives 0x41, or 0 when
        // it is no number or only blanks.
        if (!field.empty())
            target->push_back(static_cast<uint8_t>(ReadInteger(Trim(field), true).value_or(0)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::vector<TRIGGERDATA> Reader::TakePages() {
    std::vector<TRIGGERDATA> pages;
    data.pagesAboveLimit = 0;
    // The pages are not made in this case; the caller learns the count from pagesAboveLimit and
    // still gets one blank page.
    if (pageCount > kMaxProjectPages) {
        data.pagesAboveLimit = pageCount;
    } else if (named.size() == pageCount) {
        pages = std::move(named); // every page named, so in order 1..count
    } else {
        // Fills the gaps between named pages with default ones: a file that names only page 3 gets
        // three pages, its data in index 2.
        pages.resize(pageCount);
        for (size_t i = 0; i < named.size(); ++i)
            pages[namedNumbers[i] - 1] = std::move(named[i]);
    }
    // The window always holds a page; a file without page lines still gets one.
    if (pages.empty())
        pages.emplace_back();
    return pages;
}

// Takes code points up to 0x10FFFF, with surrogates already replaced by the caller. 0x20AC falls
// in the three-byte range and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 becomes UTF-8 so that one byte reader serves every encoding; a lone surrogate or an
// odd last byte becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // Exact for ASCII text, one byte for each unit; other text may make the string grow.
    out.reserve(bytes.size() / 2);
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        // Unsigned, so that a byte from 0x80 up does not spread its sign over the other half of
        // the unit.
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? uint32_t(a << 8 | b) : uint32_t(b << 8 | a);
    };
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            // The low half is used up; read again it would count as a lone surrogate.
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    if (bytes.size() % 2)
        AppendUtf8(out, 0xFFFD);
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

void QuotedLine(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += "=\"";
    out += value;
    out += '"';
    out += kEol;
}

void WriteConnection(std::string& out, const ProjectConnection& c) {
    // The reader resets to these same defaults, so changing one in ProjectConnection also changes
    // what a missing line means in files already saved.
    const ProjectConnection defaults;
    if (c.serverMode != defaults.serverMode)
        QuotedLine(out, kModeKey, c.serverMode ? kServerValue : kClientValue);
    if (c.host != defaults.host)
        QuotedLine(out, kHostKey, Ansi(c.host));
    if (c.channels != defaults.channels) {
        out += kChannelsKey;
        out += '=';
        out += std::to_string(c.channels);
        out += kEol;
    }
    if (c.listenAddress != defaults.listenAddress)
        QuotedLine(out, kListenKey, Ansi(c.listenAddress));
    if (c.relayServerForm != defaults.relayServerForm)
        QuotedLine(out, kRelayModeKey, c.relayServerForm ? kServerValue : kClientValue);
    if (c.relayHost != defaults.relayHost)
        QuotedLine(out, kRelayHostKey, Ansi(c.relayHost));
    if (c.relayPort != defaults.relayPort)
        QuotedLine(out, kRelayPortKey, Ansi(c.relayPort));
    if (c.udp != defaults.udp)
        QuotedLine(out, kTransportKey, kUdpValue);
    // The default is false, so a written line can only say true.
    if (c.broadcast != defaults.broadcast)
        QuotedLine(out, kBroadcastKey, "true");
    if (c.multicastGroup != defaults.multicastGroup)
        QuotedLine(out, kGroupKey, Ansi(c.multicastGroup));
}

void WriteTls(std::string& out, const ProjectTls& t) {
    // Nothing is kept while TLS is off, not even file names that are set.
    if (!t.on)
        return;
    auto line = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += "=\"";
        out += value;
        out += '"';
        out += kEol;
    };
    line(kTlsKey, "true");
    // Pointers, so that the list does not copy the three strings.
    for (const auto& [key, file] : {std::pair{kTlsCertKey, &t.certFile}, {kTlsKeyKey, &t.keyFile}, {kTlsCaKey, &t.caFile}})
        if (!file->isEmpty())
            line(key, Ansi(*file));
    if (t.insecure)
        line(kTlsInsecureKey, "true");
    if (t.requestCert)
        line(kTlsRequestKey, "true");
}

} // namespace

std::string WriteProject(const ProjectData& data) {
    size_t size = 1024 + BlockSize(data.sendBuffer) + BlockSize(data.customData);
    for (const TRIGGERDATA& page : data.triggerPages)
        size += 32 + BlockSize(page.trigger) + BlockSize(page.sendData);
    std::string out;
    out.reserve(size);
    out += kHeader;
    out += kEol;
    for (const KeyLine& k : kKeyLines) {
        out += k.key;
        out += '=';
        switch (k.kind) {
        case Kind::Port:
        case Kind::ViewMode:
            out += '"';
            out += Ansi(TextOf(k, data));
            out += '"';
            break;
        case Kind::Interval:
        case Kind::Integer:
            out += std::to_string(ReadInteger(TextOf(k, data).toStdString(), false).value_or(FileDefault(k)));
            break;
        case Kind::Boolean:
            out += FlagOf(k, data) ? "\"true\"" : "\"false\"";
            break;
        }
        out += kEol;
    }
    if (data.unattended) {
        out += kUnattendedKey;
        out += "=\"true\"";
        out += kEol;
    }
    WriteConnection(out, data.connection);
    if (data.bufferLimitMiB != ProjectData{}.bufferLimitMiB) {
        out += kBufferLimitKey;
        out += '=';
        out += std::to_string(data.bufferLimitMiB);
        out += kEol;
    }
    if (data.deviceBoxes) {
        out += kDeviceBoxesKey;
        out += "=\"true\"";
        out += kEol;
    }
    if (data.captureLimitMiB != ProjectData{}.captureLimitMiB) {
        out += kCaptureLimitKey;
        out += '=';
        out += std::to_string(data.captureLimitMiB);
        out += kEol;
    }
    WriteTls(out, data.tls);
    if (data.textCode == platform::TextCode::Utf8) {
        out += kTextCodeKey;
        out += "=\"";
        out += kUtf8Value;
        out += '"';
        out += kEol;
    }
    if (!data.rules.Empty())
        projectRuleKeys::Write(out, data.rules);
    if (!data.script.empty())
        projectRuleKeys::WriteScript(out, data.script);
    WriteBlock(out, kSendBlock, data.sendBuffer);
    WriteBlock(out, kCustomBlock, data.customData);
    for (size_t i = 0; i < data.triggerPages.size(); ++i) {
        const TRIGGERDATA& page = data.triggerPages[i];
        out += kPageKey;
        out += std::to_string(i + 1);
        out += page.enabled ? "=\"true\"" : "=\"false\"";
        out += kEol;
        WriteBlock(out, kTriggerBlock, page.trigger);
        WriteBlock(out, kAnswerBlock, page.sendData);
    }
    return out;
}

// Made for the first bytes of a file as well as the whole: only as much UTF-16 is converted as the
// header needs. Fewer bytes than the header give false.
bool StartsAsProject(std::string_view start) {
    std::string converted;
    if (StartsWith(start, "\xEF\xBB\xBF")) {
        start.remove_prefix(3);
    } else if (StartsWith(start, "\xFF\xFE") || StartsWith(start, "\xFE\xFF")) {
        // Enough code units for the header; a cut surrogate further on does not matter.
        converted = Utf16ToUtf8(start.substr(2, 2 * kHeader.size()), start[0] == '\xFE');
        start = converted;
    }
    return StartsWith(start, kHeader);
}

ProjectLoad ReadProject(std::string_view bytes, ProjectData& data) {
    bool utf8 = false;
    std::string converted;
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        utf8 = true;
        bytes.remove_prefix(3);
    } else if (StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF")) {
        converted = Utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE');
        bytes = converted;
        utf8 = true;
    }
    auto lineEnd = [&](size_t from) {
        size_t i = from;
        while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n')
            ++i;
        return i;
    };
    auto nextLine = [&](size_t end) {
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
            return end + 2;
        return end + 1;
    };
    if (bytes.empty())
        return ProjectLoad::NotProject;
    size_t end = lineEnd(0);
    if (!StartsWith(bytes.substr(0, end), kHeader))
        return ProjectLoad::NotProject;

    data.sendBuffer.clear();
    data.customData.clear();
    data.triggerPages.clear();
    data.portEntries.clear();
    // The settings a file does not name keep their present values; its content (blocks, pages,
    // rules) is the file's alone.
    data.rules = {};
    data.script.clear(); // content too: the file's alone
    Reader reader(data, utf8);
    ProjectLoad result = ProjectLoad::Ok;
    for (size_t pos = nextLine(end); pos < bytes.size(); pos = nextLine(end)) {
        end = lineEnd(pos);
        if (!reader.Line(bytes.substr(pos, end - pos))) {
            result = ProjectLoad::Stopped;
            break;
        }
    }
    data.triggerPages = reader.TakePages();
    return result;
}

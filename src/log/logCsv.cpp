#include "log/logCsv.h"

#include "platform/fileReplace.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

bool LooksLikeFormula(QByteArrayView b) {
    if (b.isEmpty())
        return false;
    if (QByteArrayView("=+-@\t\r").contains(b.front()))
        return true;
    // U+FF1D, U+FF0B, U+FF0D, U+FF20: a Japanese spreadsheet reads a full-width = as = too.
    if (b.size() < 3 || uchar(b[0]) != 0xEF || uchar(b[1]) != 0xBC)
        return false;
    // The four full-width signs share the lead bytes EF BC in UTF-8, so the third byte decides:
    // U+FF1D is EF BC 9D.
    const uchar c = uchar(b[2]);
    return c == 0x9D || c == 0x8B || c == 0x8D || c == 0xA0;
}

// The most a field of n bytes can take: quotes, apostrophe, every byte a doubled quote.
constexpr qsizetype FieldBound(qsizetype n) {
    return 2 * n + 3;
}

// Writes b at p without a terminator and answers the end; the caller provides FieldBound(b.size())
// bytes. The apostrophe goes inside the quotes, where a spreadsheet reads it as part of the cell.
char* PutField(char* p, QByteArrayView b) {
    const bool guard = LooksLikeFormula(b);
    bool quote = false;
    for (char c : b)
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
    if (!quote) {
        if (guard)
            *p++ = '\'';
        std::memcpy(p, b.data(), size_t(b.size()));
        return p + b.size();
    }
    *p++ = '"';
    if (guard)
        *p++ = '\'';
    for (qsizetype i = 0; i < b.size(); ++i) {
        const char c = b[i];
        if (c == '"') {
            *p++ = '"';
            *p++ = '"';
        } else if (c == '\r') {
            *p++ = '\n';
            // A CR LF pair gives one LF, not two; a lone CR gives one as well.
            if (i + 1 < b.size() && b[i + 1] == '\n')
                ++i;
        } else {
            *p++ = c;
        }
    }
    *p++ = '"';
    return p;
}

void AppendField(QByteArray& out, QByteArrayView b) {
    const qsizetype at = out.size();
    // Makes room for the worst case, then cuts back to what was written. The resize may move the
    // data, so the write position is taken after it.
    out.resize(at + FieldBound(b.size()));
    char* end = PutField(out.data() + at, b);
    out.resize(end - out.constData());
}

void AppendField(QByteArray& out, const QString& field) {
    AppendField(out, QByteArrayView(field.toUtf8()));
}

bool IsTraffic(uint32_t type) {
    return IsLogTraffic(type);
}

const QByteArray& EventName(uint32_t type) {
    static const QByteArray receive = QStringLiteral("受信").toUtf8(), send = QStringLiteral("送信").toUtf8(),
                            answer = QStringLiteral("応答").toUtf8();
    // Whatever is neither a receive nor an answer gets the send name, so callers check IsTraffic
    // first.
    return type == LOG_RECEIVE ? receive : type == LOG_ANSWER ? answer : send;
}

char* PutNumber(char* p, int32_t n) {
    char digits[12];
    int len = 0;
    // Negating as unsigned also holds for the lowest value: -2147483648 becomes 2147483648, which
    // an int32_t cannot take.
    uint32_t v = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    // Digits come out lowest first and are copied backwards below; the loop runs at least once, so
    // 0 gives "0".
    do {
        digits[len++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (n < 0)
        *p++ = '-';
    while (len > 0)
        *p++ = digits[--len];
    return p;
}

// Two digits with a leading zero; v must be 0 to 99.
char* Put2(char* p, int v) {
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
    return p;
}

// "hh:nn:ss.zzz" as LogTimeText writes it.
char* PutTime(char* p, int ms) {
    // For example, 32703042 ms gives 09, 05, 03 and 042.
    p = Put2(p, ms / 3600000);
    *p++ = ':';
    p = Put2(p, ms / 60000 % 60);
    *p++ = ':';
    p = Put2(p, ms / 1000 % 60);
    *p++ = '.';
    *p++ = char('0' + ms % 1000 / 100);
    return Put2(p, ms % 100);
}

// A traffic record's line after its time field: event, channel, count, hex dump, characters,
// line end. Made in one buffer and appended once, as the export writes a million of them.
void AppendTrafficFields(QByteArray& out, uint32_t type, int32_t channel, const uint8_t* bytes, int n,
                         platform::TextCode code) {
    static constexpr char digits[] = "0123456789ABCDEF";
    n = std::clamp(n, 0, kLogChunkBytes);
    char line[256];
    char* p = line;
    const QByteArray& event = EventName(type);
    *p++ = ',';
    std::memcpy(p, event.constData(), size_t(event.size()));
    p += event.size();
    *p++ = ',';
    if (channel >= 0)
        p = PutNumber(p, channel);
    *p++ = ',';
    p = PutNumber(p, n);
    *p++ = ',';
    // Hex digits and blanks: nothing to quote or guard.
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            *p++ = ' ';
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 0x0F];
    }
    *p++ = ',';
    int len = 0;
    bool plain = true;
    char text[kLogChunkBytes];
    for (; len < n && bytes[len] != 0; ++len) {
        plain = plain && bytes[len] < 0x80;
        text[len] = bytes[len] == '\r' || bytes[len] == '\n' ? '.' : char(bytes[len]);
    }
    if (plain) { // ASCII is UTF-8 already
        p = PutField(p, QByteArrayView(text, len));
    } else {
        // At most 16 characters of up to 3 UTF-8 bytes each.
        const QByteArray utf8 = LogAsciiText(bytes, n, code).toUtf8();
        static_assert(kLogChunkBytes * 3 * 2 + 3 + 80 < int(sizeof line));
        p = PutField(p, QByteArrayView(utf8).first(std::min<qsizetype>(utf8.size(), kLogChunkBytes * 3)));
    }
    *p++ = '\r';
    *p++ = '\n';
    out.append(line, p - line);
}

} // namespace

QByteArray LogCsvHeader() {
    return QByteArray("\xEF\xBB\xBF") +
           QStringLiteral("時刻,イベント,チャンネル,バイト数,16進ダンプ,テキスト\r\n").toUtf8();
}

QByteArray LogCsvLine(const SOCKETDATA& record) {
    QByteArray line;
    AppendField(line, record.time);
    line += ',';
    if (IsTraffic(record.type))
        line += EventName(record.type);
    else
        AppendField(line, LookOf(record).eventText);
    line += ',';
    if (record.channel >= 0)
        line += QByteArray::number(record.channel);
    line += ',';
    if (IsTraffic(record.type)) {
        line += QByteArray::number(record.text.size() / 3); // "XX " per byte
        line += ',';
        AppendField(line, record.text.trimmed());
        line += ',';
        AppendField(line, record.ascii);
    } else {
        // With the comma before them these leave count, dump and text empty, so the line keeps the
        // heading's six columns.
        line += ",,";
    }
    line += "\r\n";
    return line;
}

void AppendLogCsvLine(QByteArray& out, const LogStore::Row& row, platform::TextCode code) {
    const bool dated = row.day != LogStore::kNoDay;
    if (!IsTraffic(row.type)) {
        SOCKETDATA record = LogStore::RecordOf(row, code);
        if (dated)
            record.time = LogDateTimeText(row.day, record.time);
        out += LogCsvLine(record);
        return;
    }
    char time[24];
    char* p = time;
    if (dated) {
        p = PutLogDate(p, row.day);
        *p++ = 'T';
    }
    out.append(time, PutTime(p, row.msOfDay) - time);
    AppendTrafficFields(out, row.type, row.channel, row.bytes, row.count, code);
}

bool SaveLogCsv(const QString& path, const LogStore& store, size_t count, int* error) {
    constexpr qsizetype kSlice = 1 << 20;
    platform::FileReplacer file;
    const auto fail = [&] {
        if (error)
            *error = file.Error();
        return false;
    };
    if (!file.Open(QFile::encodeName(path).toStdString()))
        return fail();
    QByteArray buffer = LogCsvHeader();
    buffer.reserve(kSlice + 1024);
    bool ok = true;
    store.Visit(0, count, [&](const LogStore::Row& row) {
        if (!ok)
            return;
        AppendLogCsvLine(buffer, row, store.TextCode());
        if (buffer.size() >= kSlice) {
            ok = file.Write(std::string_view(buffer.constData(), size_t(buffer.size())));
            buffer.resize(0); // keeps its capacity
        }
    });
    if (!(ok && file.Write(std::string_view(buffer.constData(), size_t(buffer.size()))) && file.Commit()))
        return fail();
    if (error)
        *error = 0;
    return true;
}

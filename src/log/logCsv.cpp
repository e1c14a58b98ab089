#include "log/logCsv.h"

#include "platform/fileReplace.h"

#include <QFile>

#include <vector>

namespace {

bool LooksLikeFormula(QByteArrayView b) {
    if (b.isEmpty())
        return false;
    if (QByteArrayView("=+-@\t\r").contains(b.front()))
        return true;
    // U+FF1D, U+FF0B, U+FF0D, U+FF20: a Japanese spreadsheet reads a full-width = as = too.
    if (b.size() < 3 || uchar(b[0]) != 0xEF || uchar(b[1]) != 0xBC)
        return false;
    const uchar c = uchar(b[2]);
    return c == 0x9D || c == 0x8B || c == 0x8D || c == 0xA0;
}

void AppendField(QByteArray& out, QByteArrayView b) {
    const bool guard = LooksLikeFormula(b);
    bool quote = false;
    for (char c : b)
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
    if (!quote) {
        if (guard)
            out += '\'';
        out += b;
        return;
    }
    out += '"';
    if (guard)
        out += '\'';
    for (qsizetype i = 0; i < b.size(); ++i) {
        const char c = b[i];
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\r') {
            out += '\n';
            if (i + 1 < b.size() && b[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendField(QByteArray& out, const QString& field) {
    AppendField(out, QByteArrayView(field.toUtf8()));
}

bool IsTraffic(uint32_t type) { return type == LOG_RECEIVE || type == LOG_SEND; }

const QByteArray& EventName(uint32_t type) {
    static const QByteArray receive = QStringLiteral("受信").toUtf8(), send = QStringLiteral("送信").toUtf8();
    return type == LOG_RECEIVE ? receive : send;
}

// "hh:nn:ss.zzz" as LogTimeText writes it.
void AppendTime(QByteArray& out, int ms) {
    char t[12];
    const int parts[4] = {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
    t[0] = char('0' + parts[0] / 10), t[1] = char('0' + parts[0] % 10), t[2] = ':';
    t[3] = char('0' + parts[1] / 10), t[4] = char('0' + parts[1] % 10), t[5] = ':';
    t[6] = char('0' + parts[2] / 10), t[7] = char('0' + parts[2] % 10), t[8] = '.';
    t[9] = char('0' + parts[3] / 100), t[10] = char('0' + parts[3] / 10 % 10), t[11] = char('0' + parts[3] % 10);
    out.append(t, 12);
}

// A traffic record's line after its time field: event, channel, count, hex dump, characters.
void AppendTrafficFields(QByteArray& out, uint32_t type, int32_t channel, const uint8_t* bytes, int n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += ',';
    out += EventName(type);
    out += ',';
    if (channel >= 0)
        out += QByteArray::number(channel);
    out += ',';
    out += QByteArray::number(n);
    out += ',';
    // Hex digits and blanks: nothing to quote or guard.
    char hex[kLogChunkBytes * 3];
    for (int i = 0; i < n; ++i) {
        hex[3 * i] = digits[bytes[i] >> 4];
        hex[3 * i + 1] = digits[bytes[i] & 0x0F];
        hex[3 * i + 2] = ' ';
    }
    out.append(hex, n > 0 ? 3 * n - 1 : 0);
    out += ',';
    int len = 0;
    bool plain = true;
    char text[kLogChunkBytes];
    for (; len < n && bytes[len] != 0; ++len) {
        plain = plain && bytes[len] < 0x80;
        text[len] = bytes[len] == '\r' || bytes[len] == '\n' ? '.' : char(bytes[len]);
    }
    if (plain) // ASCII is UTF-8 already
        AppendField(out, QByteArrayView(text, len));
    else
        AppendField(out, LogAsciiText(bytes, n));
    out += "\r\n";
}

} // namespace

QByteArray LogCsvHeader() {
    return QByteArray("\xEF\xBB\xBF") + QStringLiteral("時刻,イベント,チャンネル,バイト数,16進ダンプ,テキスト\r\n").toUtf8();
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
        line += ",,";
    }
    line += "\r\n";
    return line;
}

int AppendLogCsv(QByteArray& out, uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes,
                 const QString& time, const QString& sourceText, const QString& peerAddress) {
    if (IsTraffic(type)) {
        if (count <= 0 || bytes == nullptr)
            return 0;
        const QByteArray timeField = time.toUtf8();
        int n = 0;
        for (int at = 0; at < count; at += kLogChunkBytes, ++n) {
            AppendField(out, QByteArrayView(timeField));
            AppendTrafficFields(out, type, channel, bytes + at, std::min(kLogChunkBytes, count - at));
        }
        return n;
    }
    std::vector<SOCKETDATA> records;
    const int n = BuildLogRecords(type, channel, count, bytes, time, sourceText, peerAddress, records);
    for (const SOCKETDATA& r : records)
        out += LogCsvLine(r);
    return n;
}

void AppendLogCsvLine(QByteArray& out, const LogStore::Row& row) {
    if (!IsTraffic(row.type)) {
        out += LogCsvLine(LogStore::RecordOf(row));
        return;
    }
    AppendTime(out, row.msOfDay);
    AppendTrafficFields(out, row.type, row.channel, row.bytes, row.count);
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
        AppendLogCsvLine(buffer, row);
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

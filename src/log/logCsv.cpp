#include "log/logCsv.h"

#include <vector>

namespace {

// Quotes a field that holds a separator, a quote or a line break. A text that a spreadsheet
// would take for a formula (peer bytes can begin with '=') is kept as text by a leading
// apostrophe.
void AppendField(QByteArray& out, const QString& field) {
    QByteArray bytes = field.toUtf8();
    if (!bytes.isEmpty() && QByteArrayView("=+-@\t\r").contains(bytes.front()))
        bytes.prepend('\'');
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        out += '"';
        out += bytes;
        out += '"';
    } else {
        out += bytes;
    }
}

bool IsTraffic(uint32_t type) { return type == LOG_RECEIVE || type == LOG_SEND; }

} // namespace

QByteArray LogCsvHeader() {
    return QByteArray("\xEF\xBB\xBF") + QStringLiteral("時刻,イベント,チャンネル,バイト数,16進ダンプ,テキスト\r\n").toUtf8();
}

QByteArray LogCsvLine(const SOCKETDATA& record) {
    const LogItemLook look = LookOf(record);
    QByteArray line;
    AppendField(line, record.time);
    line += ',';
    if (IsTraffic(record.type))
        AppendField(line, record.type == LOG_RECEIVE ? QStringLiteral("受信") : QStringLiteral("送信"));
    else
        AppendField(line, look.eventText);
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
    std::vector<SOCKETDATA> records;
    const int n = BuildLogRecords(type, channel, count, bytes, time, sourceText, peerAddress, records);
    for (const SOCKETDATA& r : records)
        out += LogCsvLine(r);
    return n;
}

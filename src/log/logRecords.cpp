#include "log/logRecords.h"

#include <QCoreApplication>

#include "platform/codePage.h"

#include <algorithm>
#include <ctime>
#include <string_view>

QString LogHexDump(const uint8_t* bytes, int n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Three characters per byte, the last blank included; the buffer starts uninitialised, so the
    // loop must fill all of it.
    QString s(n * 3, Qt::Uninitialized);
    QChar* p = s.data();
    for (int i = 0; i < n; ++i) {
        *p++ = QLatin1Char(digits[bytes[i] >> 4]);
        *p++ = QLatin1Char(digits[bytes[i] & 0x0F]);
        *p++ = QLatin1Char(' ');
    }
    return s;
}

QString LogAsciiText(const uint8_t* bytes, int n, platform::TextCode code) {
    int len = 0;
    bool plain = true;
    for (; len < n && bytes[len] != 0; ++len)
        plain = plain && bytes[len] < 0x80;
    QString s;
    if (plain) {
        // Both code pages equal ASCII below 0x80; traffic is mostly that, so skip the converter.
        s = QString::fromLatin1(reinterpret_cast<const char*>(bytes), len);
    } else {
        std::u16string wide =
            platform::DecodeText(code, std::string_view(reinterpret_cast<const char*>(bytes), len));
        s = QString::fromStdU16String(wide);
    }
    s.replace(QLatin1Char('\r'), QLatin1Char('.'));
    s.replace(QLatin1Char('\n'), QLatin1Char('.'));
    return s;
}

QString LogTimeText(const QTime& t) {
    return QString::asprintf("%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(), t.msec());
}

int64_t LogRealtimeUs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

LogClock LogClockAt(int64_t realtimeUs) {
    thread_local time_t second = -1, minute = -1;
    thread_local long offset = 0;
    const time_t tvSec = time_t(realtimeUs >= 0 ? realtimeUs / 1000000 : (realtimeUs - 999999) / 1000000);
    const long ms = long((realtimeUs - int64_t(tvSec) * 1000000) / 1000);
    if (tvSec != second) {
        if (tvSec / 60 != minute) {
            ::tzset(); // picks up a changed time zone, as QTime does
            minute = tvSec / 60;
        }
        tm local{};
        ::localtime_r(&tvSec, &local);
        offset = local.tm_gmtoff;
        second = tvSec;
    }
    const long long day = 86400;
    const long long localSeconds = static_cast<long long>(tvSec) + offset;
    const long long s = (localSeconds % day + day) % day;
    LogClock c;
    c.day = (localSeconds - s) / day;
    c.msOfDay = static_cast<int>(s * 1000 + ms);
    return c;
}

LogClock LogNow() {
    return LogClockAt(LogRealtimeUs());
}

int LogMsOfDayNow() {
    return LogNow().msOfDay;
}

char* PutLogDate(char* p, int64_t day) {
    // Days to a civil date (H. Hinnant's algorithm), without a calendar object per record.
    const int64_t z = day + 719468;
    // Eras are 400 years of 146097 days, counted from 1 March of year 0, so that a leap day ends
    // its year. The adjustment rounds down for negative z. Day 0 gives z = 719468, era 4 and doe
    // 135080.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 0 goes on to yoe 369, doy 306 and mp 10,
    // which is January, then d = 1.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before, hence the extra 1: 369
    // + 1600 + 1 = 1970.
    const int64_t y = yoe + era * 400 + (m <= 2);
    // Keeps the year at four digits, so that the text fills exactly ten characters.
    const int year = int(std::clamp<int64_t>(y, 0, 9999));
    *p++ = char('0' + year / 1000);
    *p++ = char('0' + year / 100 % 10);
    *p++ = char('0' + year / 10 % 10);
    *p++ = char('0' + year % 10);
    *p++ = '-';
    *p++ = char('0' + m / 10);
    *p++ = char('0' + m % 10);
    *p++ = '-';
    *p++ = char('0' + d / 10);
    *p++ = char('0' + d % 10);
    return p;
}

QString LogDateTimeText(int64_t day, const QString& timeText) {
    // PutLogDate sets no terminator, so the length is passed on explicitly below.
    char date[10];
    PutLogDate(date, day);
    return QString::fromLatin1(date, 10) + QLatin1Char('T') + timeText;
}

int LogRecordCount(uint32_t type, int32_t count, const uint8_t* bytes) {
    switch (type) {
    case LOG_START:
    case LOG_STOP:
    case LOG_ERROR:
    case LOG_SERVER_LOST:
    case LOG_NOTICE:
    case LOG_CLIENT_IN:
    case LOG_CLIENT_OUT:
    case LOG_PEER_IN:
    case LOG_PEER_OUT:
        return 1;
    case LOG_RECEIVE:
    case LOG_SEND:
    case LOG_ANSWER:
        if (count <= 0 || bytes == nullptr)
            return 0;
        // Rounds up: 16 bytes make one record, 17 make two.
        return (count + kLogChunkBytes - 1) / kLogChunkBytes;
    default:
        return 0;
    }
}

int BuildLogRecords(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, const QString& time,
                    const QString& sourceText, const QString& peerAddress, std::vector<SOCKETDATA>& out) {
    const int records = LogRecordCount(type, count, bytes);
    if (records == 0)
        return 0;
    SOCKETDATA record;
    record.channel = channel;
    record.type = type;
    record.time = time;
    if (!IsLogTraffic(type)) {
        record.text = IsPeerEvent(type) ? peerAddress : sourceText;
        out.push_back(std::move(record));
        return 1;
    }
    out.reserve(out.size() + records);
    for (int at = 0; at < count; at += kLogChunkBytes) {
        // The last chunk may be short: 20 bytes give records of 16 and 4.
        const int n = std::min(kLogChunkBytes, count - at);
        record.text = LogHexDump(bytes + at, n);
        record.ascii = LogAsciiText(bytes + at, n);
        // Copied, not moved, as the next chunk reuses the channel, type and time.
        out.push_back(record);
    }
    return records;
}

LogItemLook LookOf(const SOCKETDATA& record, bool shown) {
    LogItemLook look;
    look.background = LogRgb{255, 255, 255};
    look.timeText = record.time;
    look.asciiText = record.ascii;
    const char* suffix = "";
    const char* separator = ""; // between the record's text and its suffix
    bool hasChannel = false;
    switch (record.type) {
    case LOG_RECEIVE:
        look.background = LogRgb{255, 251, 240};
        look.textColor = LogRgb{70, 130, 180};
        hasChannel = true;
        break;
    case LOG_SEND:
        look.background = LogRgb{255, 251, 240};
        look.textColor = LogRgb{139, 0, 0};
        hasChannel = true;
        break;
    case LOG_ANSWER:
        look.background = LogRgb{240, 255, 240};
        look.textColor = LogRgb{0, 120, 60};
        hasChannel = true;
        break;
    case LOG_ERROR:
        look.background = LogRgb{255, 0, 0};
        suffix = QT_TRANSLATE_NOOP("Log", ":接続エラー");
        break;
    case LOG_CLIENT_IN:
        look.background = LogRgb{255, 255, 0};
        suffix = QT_TRANSLATE_NOOP("Log", "から接続されました");
        hasChannel = true;
        break;
    case LOG_CLIENT_OUT:
        look.background = LogRgb{255, 255, 0};
        suffix = QT_TRANSLATE_NOOP("Log", "から切断されました");
        hasChannel = true;
        break;
    case LOG_PEER_IN:
        look.background = LogRgb{255, 255, 0};
        suffix = QT_TRANSLATE_NOOP("Log", "から受信を開始しました");
        hasChannel = true;
        break;
    case LOG_PEER_OUT:
        look.background = LogRgb{255, 255, 0};
        suffix = QT_TRANSLATE_NOOP("Log", "を解放しました");
        hasChannel = true;
        break;
    case LOG_SERVER_LOST:
        look.background = LogRgb{255, 255, 0};
        suffix = QT_TRANSLATE_NOOP("Log", "サーバから切断されました");
        separator = ":"; // the source text is separated, as for codes 0, 1 and 5
        break;
    case LOG_NOTICE:
        look.background = LogRgb{255, 200, 120};
        break;
    case LOG_START:
        suffix = QT_TRANSLATE_NOOP("Log", ":接続開始");
        break;
    case LOG_STOP:
        suffix = QT_TRANSLATE_NOOP("Log", ":切断");
        break;
    default:
        break;
    }
    if (hasChannel)
        look.channelText =
            record.channel >= 0 ? QString::asprintf("ch:%2d", record.channel) : QStringLiteral(" -- ");
    if (!shown) {
        look.eventText = record.text + QLatin1String(separator) + QString::fromUtf8(suffix);
        return look;
    }
    // A fixed text of the record (a mode's name, a notice) has its translation; an address has none
    // and stays as it is.
    const bool fixedText = record.type != LOG_RECEIVE && record.type != LOG_SEND && record.type != LOG_ANSWER;
    look.eventText =
        (fixedText ? QCoreApplication::translate("Log", record.text.toUtf8().constData()) : record.text) +
        QLatin1String(separator) + QCoreApplication::translate("Log", suffix);
    return look;
}

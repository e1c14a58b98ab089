#pragma once
// The communication log's records: what one connection event or 16 bytes of traffic become,
// and how a record looks in the log window. Pure logic, no widgets.
#include "log/logEvents.h"
#include "platform/codePage.h"

#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <vector>


// One log record, one line of the log window.
struct SOCKETDATA {
    int32_t channel = -1; // server slot, -1 for the whole connection and for client mode
    uint32_t type = 0;    // a LogEvent code
    QString time;         // "hh:nn:ss.zzz"
    QString text;         // source text, peer address or the hex dump of one chunk
    QString ascii;        // the chunk's characters; empty for connection events
};

// Bytes per data record.
inline constexpr int kLogChunkBytes = 16;

// "hh:nn:ss.zzz", e.g. 09:05:03.042.
QString LogTimeText(const QTime& t);

// Milliseconds since local midnight, now: QTime::currentTime().msecsSinceStartOfDay() at a
// fraction of its cost (that reloads the time zone, a stat of /etc/localtime, on every call;
// here the local offset is asked once a second and the zone reloaded once a minute).
int LogMsOfDayNow();

// The local date and time of day now, read as LogMsOfDayNow reads it: day counts days since
// 1970-01-01 in local time.
struct LogClock {
    int64_t day = 0;
    int msOfDay = 0;
};
LogClock LogNow();
// The same for a wall clock time in microseconds since 1970 (CLOCK_REALTIME), and that clock now.
LogClock LogClockAt(int64_t realtimeUs);
int64_t LogRealtimeUs();

// "yyyy-mm-dd" of a day counted as LogClock counts it (proleptic Gregorian), into out[10];
// answers the end.
char* PutLogDate(char* out, int64_t day);
// A record time with its date, ISO 8601 in local time: "yyyy-mm-ddThh:nn:ss.zzz".
QString LogDateTimeText(int64_t day, const QString& timeText);

// A chunk's texts: "%02X " per byte; and its bytes up to the first zero byte read as the peer's
// text (CP932, or UTF-8 by the project's choice), with CR and LF shown as full stops so a line
// stays one line.
QString LogHexDump(const uint8_t* bytes, int n);
QString LogAsciiText(const uint8_t* bytes, int n, platform::TextCode code = platform::TextCode::Cp932);

// How many records one event makes: one for a connection event, one per chunk of traffic;
// none for the codes BuildLogRecords ignores, a count of 0 or less or missing bytes.
int LogRecordCount(uint32_t type, int32_t count, const uint8_t* bytes);

// Appends the records of one event to out and answers how many were appended.
// sourceText is used by codes 0, 1, 5, 8 and 9, peerAddress by 6 and 7, bytes by 2 and 3.
// Codes above 9 (and the unused 4), a count of 0 or less and missing bytes append nothing.
int BuildLogRecords(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, const QString& time,
                    const QString& sourceText, const QString& peerAddress, std::vector<SOCKETDATA>& out);

// A colour as plain values, so the records need nothing of Qt Gui.
struct LogRgb {
    uint8_t r = 255, g = 255, b = 255;
    friend bool operator==(const LogRgb&, const LogRgb&) = default;
};

// What the draw routine computes for one record.
struct LogItemLook {
    LogRgb background;
    std::optional<LogRgb> textColor; // nullopt = the list's own colour for the item's state
    QString timeText, channelText, eventText, asciiText;
};
// shown: for the log window, in the language chosen; the CSV takes the texts as recorded, the same
// in either language.
LogItemLook LookOf(const SOCKETDATA& record, bool shown = false);

// Left edges of the channel, event and character columns, in pixels from the list's left edge.
inline constexpr int kLogColumnChannel = 80, kLogColumnEvent = 120, kLogColumnAscii = 370;

#include "log/logModel.h"

#include <algorithm>

QString LogSourceText(bool serverMode, const QString& addressText) {
    return serverMode ? QStringLiteral(QT_TRANSLATE_NOOP("Log", "サーバモード")) : addressText;
}

LogModel::LogModel() : LogModel(Clock()) {}

LogModel::LogModel(Clock c) : clock(std::move(c)) {}

LogClock LogModel::Now() const {
    // An empty Clock, as the default constructor passes, means LogNow.
    return clock ? clock() : LogNow();
}

// Bytes read in one call are told over several receptions: they carry the time of the read, so
// the clock is read once per read, not per record.
LogClock LogModel::StampOf(const LogEntry& e) {
    if (clock)
        return clock();
    const int64_t us = e.timeUs != 0 ? e.timeUs : LogRealtimeUs();
    // A read's stamp may lie a little before a record already told; a clock set back by hand
    // (more than a second) is followed.
    lastUs = us < lastUs && lastUs - us < 1000000 ? lastUs : us;
    return LogClockAt(lastUs);
}

int LogModel::Add(const LogEntry& e) {
    if (!IsAddLogEvent(e.type))
        return 0; // notices come through AddNotice only
    const LogClock now = StampOf(e);
    if (e.datagram && e.count == 0 && IsLogTraffic(e.type))
        return Appended(store.AppendEmpty(e.type, e.channel, now.msOfDay, now.day));
    return Appended(store.Append(e.type, e.channel, e.count, e.bytes, now.msOfDay, e.sourceText, e.peer, now.day));
}

int LogModel::AddNotice(const QString& text) {
    const LogClock now = StampOf(LogEntry{});
    return Appended(store.Append(LOG_NOTICE, -1, 0, nullptr, now.msOfDay, text, QString(), now.day));
}

void LogModel::Clear() {
    store.Clear();
    for (LogObserver* o : observers)
        o->LogCleared();
}

int LogModel::Appended(int n) {
    if (n > 0) {
        // The store already holds the new records, so they are its last n: with 10 records after
        // adding 3, first is 7. An event that made no record tells nobody.
        const size_t first = store.Size() - size_t(n);
        for (LogObserver* o : observers)
            o->LogAppended(first, size_t(n));
    }
    return n;
}

void LogModel::AddObserver(LogObserver& o) {
    if (std::find(observers.begin(), observers.end(), &o) == observers.end())
        observers.push_back(&o);
}

void LogModel::RemoveObserver(LogObserver& o) {
    observers.erase(std::remove(observers.begin(), observers.end(), &o), observers.end());
}

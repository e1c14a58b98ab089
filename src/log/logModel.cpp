#include "log/logModel.h"

#include <algorithm>

QString LogSourceText(bool serverMode, const QString& addressText) {
    return serverMode ? QStringLiteral("サーバモード") : addressText;
}

LogModel::LogModel() : LogModel(Clock()) {}

LogModel::LogModel(Clock c) : clock(std::move(c)) {}

LogClock LogModel::Now() const {
    return clock ? clock() : LogNow();
}

int LogModel::Add(const LogEntry& e) {
    if (!IsAddLogEvent(e.type))
        return 0; // notices come through AddNotice only
    const LogClock now = Now();
    if (e.datagram && e.count == 0 && IsLogTraffic(e.type))
        return Appended(store.AppendEmpty(e.type, e.channel, now.msOfDay, now.day));
    return Appended(store.Append(e.type, e.channel, e.count, e.bytes, now.msOfDay, e.sourceText, e.peer, now.day));
}

int LogModel::AddNotice(const QString& text) {
    const LogClock now = Now();
    return Appended(store.Append(LOG_NOTICE, -1, 0, nullptr, now.msOfDay, text, QString(), now.day));
}

void LogModel::Clear() {
    store.Clear();
    for (LogObserver* o : observers)
        o->LogCleared();
}

int LogModel::Appended(int n) {
    if (n > 0) {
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

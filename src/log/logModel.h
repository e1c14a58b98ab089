#pragma once
// The communication log below the windows: takes complete events, keeps their records in a
// LogStore and tells its observers (the log window, the headless CSV writer) what was appended
// or cleared. Whether the engine records now is the model's flag, not a widget's visibility.
#include "log/logStore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One event as its reporter knows it, with everything its records need.
struct LogEntry {
    uint32_t type = 0;              // a LogEvent code
    int32_t channel = -1;           // server slot; -1 for the whole connection and client mode
    const uint8_t* bytes = nullptr; // traffic (2, 3); borrowed for the call
    int32_t count = 0;
    QString sourceText; // codes 0, 1, 5 and 8
    QString peer;       // codes 6 and 7: the client's address
    bool datagram = false; // one UDP datagram: an empty one still makes one record
    // Traffic read earlier than it is told (bytes handed on from one read): when it was read,
    // wall clock microseconds; 0 for now.
    int64_t timeUs = 0;

    static LogEntry Traffic(uint32_t type, int32_t channel, const uint8_t* bytes, int32_t count, int64_t timeUs = 0) {
        return {type, channel, bytes, count, {}, {}, false, timeUs};
    }
    static LogEntry Datagram(uint32_t type, int32_t channel, const uint8_t* bytes, int32_t count) {
        return {type, channel, bytes, count, {}, {}, true};
    }
    // A start, stop, error or lost-server event of the connection as a whole.
    static LogEntry Connection(uint32_t type, QString sourceText) {
        return {type, -1, nullptr, 0, std::move(sourceText), {}};
    }
    static LogEntry Client(uint32_t type, int32_t channel, QString peer) {
        return {type, channel, nullptr, 0, {}, std::move(peer)};
    }
};

// What a connection event names as its source: "サーバモード" in server mode, else the
// address the client connects to.
QString LogSourceText(bool serverMode, const QString& addressText);

// Told of every change of a model's records.
class LogObserver {
public:
    virtual ~LogObserver() = default;
    // Records [first, first + count) were appended.
    virtual void LogAppended(size_t first, size_t count) = 0;
    // Every record was removed.
    virtual void LogCleared() = 0;
};

class LogModel {
public:
    // The local date and time of day, asked once per event; LogNow by default.
    using Clock = std::function<LogClock()>;

    LogModel();
    explicit LogModel(Clock clock);
    LogModel(const LogModel&) = delete;
    LogModel& operator=(const LogModel&) = delete;

    // Whether traffic and connection events are wanted now: reporters ask before they build an
    // event. The log window sets it while it is shown; a headless run with a log keeps it on.
    bool IsRecording() const { return recording; }
    void SetRecording(bool on) { recording = on; }

    // Appends the records of one event, stamped now, whatever IsRecording says; answers how
    // many (none for the codes BuildLogRecords ignores, nor for a notice's code).
    int Add(const LogEntry& entry);
    // Appends one notice record (a communication event's box taken into the log).
    int AddNotice(const QString& text);
    // Removes every record and gives the memory back.
    void Clear();

    size_t Size() const { return store.Size(); }
    SOCKETDATA Record(size_t i) const { return store.Record(i); }
    LogRecordsView Records() const { return LogRecordsView(store); }
    const LogStore& Store() const { return store; }
    // The code page the records' characters are read in (old records too).
    void SetTextCode(platform::TextCode code) { store.SetTextCode(code); }

    // Observers are told in the order they were added; each must be removed before it goes.
    void AddObserver(LogObserver& observer);
    void RemoveObserver(LogObserver& observer);

private:
    LogClock Now() const;
    LogClock StampOf(const LogEntry& entry);
    int Appended(int n);

    LogStore store;
    Clock clock;
    bool recording = false;
    std::vector<LogObserver*> observers;
    int64_t lastUs = 0; // the newest stamp: a record is never stamped before the one above it
};

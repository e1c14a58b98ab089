#pragma once
// The engine's view of a run without windows: there are no lines to draw, every channel with a
// client counts as selected, nothing is focused, and the log goes to a CSV sink.
#include "app/logRowWriter.h"
#include "engine/engineUi.h"
#include "log/logModel.h"

#include <QByteArray>
#include <QString>

class Session;

// The log of a headless run as CSV lines: a reader of the log model that takes the line of
// every record appended during a pass and Flush writes them. A long run keeps no more than
// kKeptRecords written records (about 3 MB) in the model.
class HeadlessLog final : private LogObserver {
public:
    // fd is written to and not closed here; -1 records nothing. With a file the model records.
    explicit HeadlessLog(LogModel& model, int fd = -1);
    ~HeadlessLog() override;
    bool IsOn() const { return out.IsOn(); }
    // The CSV's byte-order mark and heading line, written at once; false when that failed.
    bool WriteHeader();
    static constexpr size_t kKeptRecords = size_t(1) << 16;
    // Writes what the pass gathered (and empties the model once it holds kKeptRecords);
    // false once a write failed (the rest is dropped, the output ends after a whole row).
    bool Flush();
    bool Failed() const { return out.Failed(); }

private:
    void LogAppended(size_t first, size_t count) override;
    void LogCleared() override {}

    LogModel& model;
    LogRowWriter out;
    bool told = false;
};

class HeadlessUi final : public EngineUi {
public:
    HeadlessUi(const Session& session, LogModel& log);

    void SetChannelLine(int, const QString&) override {}
    // A line with a client: sequences go to every client, trigger answers to their sender.
    bool IsChannelLineSelected(int i) const override;
    int FocusedChannelLine() const override { return -1; }
    void SetConnectionCountText(const QString&) override {}
    void SetStatusText(StatusPanel, const QString&) override {}
    void ShowConnectionState(ConnectionState) override {}
    void ShowModeControls(bool) override {}
    // There is no receive view: received bytes are not formatted for one.
    void SetReceiveTitle(const QString&) override {}
    void ReceiveViewGrew(const ByteBuffer&, size_t) override {}
    void ShowInReceiveView(const ByteBuffer&) override {}
    LogModel& Log() override { return log; }
    // Nobody reads a log that is off: the notice goes to standard error as well.
    void TellNotice(const QString& text) override;

    // Whether any line has a client now.
    bool AnyClient() const;

private:
    const Session& session;
    LogModel& log;
};

#pragma once
// "キャプチャをWiresharkで表示": starts `wireshark -k -i -` and feeds it the session's capture as
// pcapng on its standard input, what was recorded so far and then each new record, live.
#include "capture/captureStore.h"
#include "capture/pcapngWriter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

class WiresharkFeed : public QObject {
    Q_OBJECT
public:
    // store: the session's capture; it outlives the feed.
    explicit WiresharkFeed(const CaptureStore& store, QObject* parent = nullptr);
    ~WiresharkFeed() override;

    // The program started (tests give a stand-in); "wireshark" from PATH by default.
    void SetProgram(const QString& program, const QStringList& arguments);
    // The program's path, empty when it is not installed.
    QString FindProgram() const;
    // Starts it, or answers false when it cannot be found or started. A second call while it
    // runs starts nothing.
    bool Start();
    bool IsRunning();
    // Writes what the capture holds beyond the last feed; the timer calls it while it runs.
    void Feed();
    uint64_t Missed() const { return missed; }

private:
    const CaptureStore& store;
    QString program = QStringLiteral("wireshark");
    QStringList arguments{QStringLiteral("-k"), QStringLiteral("-i"), QStringLiteral("-")};
    // Wireshark is its own process: it outlives this one and keeps what it was shown; its input
    // is a pipe written without blocking, the rest kept in pending.
    void Write();
    void Close();
    pid_t pid = -1;
    int pipeFd = -1;
    std::vector<uint8_t> pending;
    QSocketNotifier* writable = nullptr;
    QTimer* timer = nullptr;
    PcapngWriter writer;
    CaptureCursor cursor;
    uint64_t missed = 0;
};

#pragma once
// The engine's view of a run without windows: there are no lines to draw, every channel with a
// client counts as selected, nothing is focused, and the log goes to a CSV sink.
#include "app/logRowWriter.h"
#include "engine/engineUi.h"

#include <QByteArray>
#include <QString>

class Session;

// The log of a headless run as CSV lines, gathered during a pass and written by Flush.
class HeadlessLog {
public:
    // fd is written to and not closed here; -1 records nothing.
    explicit HeadlessLog(int fd = -1);
    bool IsOn() const { return out.IsOn(); }
    // The CSV's byte-order mark and heading line, written at once; false when that failed.
    bool WriteHeader();
    // As the log window's AddLog: the source text for codes 0, 1, 5 and 8 is "サーバモード" in
    // server mode, else the address; codes 6 and 7 carry the peer's address.
    void Add(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, bool serverMode,
             const QString& addressText, const QString& peerAddress);
    void AddNotice(const QString& text);
    // Writes what the pass gathered; false once a write failed (the rest is dropped, the
    // output ends after a whole row).
    bool Flush();
    bool Failed() const { return out.Failed(); }

private:
    LogRowWriter out;
    bool told = false;
};

class HeadlessUi final : public EngineUi {
public:
    HeadlessUi(const Session& session, HeadlessLog& log);

    void SetChannelLine(int, const QString&) override {}
    // A line with a client: sequences go to every client, trigger answers to their sender.
    bool IsChannelLineSelected(int i) const override;
    int FocusedChannelLine() const override { return -1; }
    void SetConnectionCountText(const QString&) override {}
    void SetStatusText(StatusPanel, const QString&) override {}
    void ShowConnectionState(bool) override {}
    void ShowModeControls(bool) override {}
    // There is no receive view: received bytes are not formatted for one.
    void SetReceiveTitle(const QString&) override {}
    void ReceiveViewGrew(const ByteBuffer&, size_t) override {}
    void ShowInReceiveView(const ByteBuffer&) override {}
    bool IsLogShown() const override { return log.IsOn(); }
    void AddLog(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes) override;
    void AddNotice(const QString& text) override { log.AddNotice(text); }

    // Whether any line has a client now.
    bool AnyClient() const;

private:
    const Session& session;
    HeadlessLog& log;
};

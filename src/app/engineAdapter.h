/*
 * Implements the engine's interface on top of the windows, so that the engine can call them
 * without knowing their classes; the adapter holds only references and forwards the calls.
 */
#pragma once
// The engine's view of the windows: each operation goes to the window that owns it.
#include "engine/engineUi.h"

// Forward declarations are enough for references, so including this header does not pull in the
// windows' headers.
class TMainForm;
class TReceiveForm;
class TSendForm;
class TCustomSendForm;

class EngineAdapter final : public EngineUi {
public:
    // The windows and the log are not owned: they must outlive the adapter, and the references
    // cannot be bound to others later.
    EngineAdapter(TMainForm& main, TReceiveForm& receive, TSendForm& send, LogModel& log, TCustomSendForm& customSend)
        : main(main), receive(receive), send(send), log(log), customSend(customSend) {}

    void SetChannelLine(int i, const QString& text) override;
    bool IsChannelLineSelected(int i) const override;
    int FocusedChannelLine() const override;
    void SetConnectionCountText(const QString& text) override;
    void SetStatusText(StatusPanel panel, const QString& text) override;
    void ShowConnectionState(ConnectionState state) override;
    void ShowModeControls(bool serverMode) override;
    void SetReceiveTitle(const QString& text) override;
    void ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) override;
    void ShowInReceiveView(const ByteBuffer& buffer) override;
    LogModel& Log() override { return log; }

private:
    TMainForm& main;
    TReceiveForm& receive;
    TSendForm& send;
    LogModel& log;
    TCustomSendForm& customSend;
};

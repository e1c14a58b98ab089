#pragma once
// What the connection engine needs of the windows, as small named operations. One adapter
// of the application forwards each to the window that owns it; the engine never reaches
// into widgets.
#include "data/byteBuffer.h"

#include <QString>
#include <cstddef>
#include <cstdint>

class LogModel;

// What the connection display shows: closed, a client connect under way (the tool button
// cancels it), or open.
enum class ConnectionState { Closed, Connecting, Open };

// The main window's status bar panels.
enum StatusPanel : int { kPanelConnection = 0, kPanelReceived = 1, kPanelInsertMode = 2, kPanelRelay = 3 };
inline constexpr int kStatusPanelCount = 4;

class EngineUi {
public:
    virtual ~EngineUi() = default;

    // The channel list; its line count and the mode are the session's connection settings.
    virtual void SetChannelLine(int i, const QString& text) = 0;
    virtual bool IsChannelLineSelected(int i) const = 0;
    virtual int FocusedChannelLine() const = 0; // -1 when no line has the focus
    virtual void SetConnectionCountText(const QString& text) = 0; // Label3

    virtual void SetStatusText(StatusPanel panel, const QString& text) = 0;

    // The connection display: tool button image/hint, enabled states, the send button.
    virtual void ShowConnectionState(ConnectionState state) = 0;
    // Mode change: the address box and the channel list group.
    virtual void ShowModeControls(bool serverMode) = 0;

    // The receive window.
    virtual void SetReceiveTitle(const QString& text) = 0;
    // The shown channel's buffer grew from shownBefore bytes to its size: the view shows the
    // new bytes at its end and keeps the end in sight; repaints may be coalesced.
    virtual void ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) = 0;
    // Shows a channel's buffer in the receive view in its mode; the view may bind to the
    // buffer, which outlives it.
    virtual void ShowInReceiveView(const ByteBuffer& buffer) = 0;

    // The log the engine reports its events to; it says whether they are wanted now.
    virtual LogModel& Log() = 0;
    // A notice the window only records; a run without windows also says it on standard error.
    virtual void TellNotice(const QString&) {}
};

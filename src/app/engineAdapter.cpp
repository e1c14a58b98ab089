/*
 * Passes the engine's calls on to the windows, each to a single one with its arguments unchanged,
 * except for the connection state, which goes to three of them.
 */
#include "app/engineAdapter.h"

#include "app/mainWindow.h"
#include "customsend/customSendWindow.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"

void EngineAdapter::SetChannelLine(int i, const QString& text) { main.SetChannelLine(i, text); }
bool EngineAdapter::IsChannelLineSelected(int i) const { return main.IsChannelLineSelected(i); }
int EngineAdapter::FocusedChannelLine() const { return main.FocusedChannelLine(); }
void EngineAdapter::SetConnectionCountText(const QString& text) { main.SetConnectionCountText(text); }
void EngineAdapter::SetStatusText(StatusPanel panel, const QString& text) { main.SetStatusText(panel, text); }

void EngineAdapter::ShowConnectionState(ConnectionState state) {
    // Sending and the start of a custom send are enabled only in the Open state; every other state
    // disables both, so a state added to the enum is disabled by default.
    const bool open = state == ConnectionState::Open;
    main.ShowConnectionState(state);
    send.SetSendEnabled(open);
    customSend.SetStartEnabled(open);
}

void EngineAdapter::ShowModeControls(bool serverMode) { main.ShowModeControls(serverMode); }
void EngineAdapter::SetReceiveTitle(const QString& text) { receive.SetTitle(text); }
void EngineAdapter::ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) { receive.Received(buffer, shownBefore); }
void EngineAdapter::ShowInReceiveView(const ByteBuffer& buffer) { receive.ShowBlock(buffer); }

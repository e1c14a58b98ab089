#pragma once
// The connection engine: the channel model, the poll cycle, the connection display,
// connect and disconnect, and sending to channels.
#include <QString>
#include <cstddef>
#include <cstdint>

class EngineUi;

// What opening a connection takes besides the main window's boxes; the settings dialog and
// the project file edit it.
struct ConnectOptions {
    QString listenAddress; // server mode: a local numeric address; empty for every address
    bool operator==(const ConnectOptions&) const = default;
};
extern ConnectOptions connectOptions;

// "%2d:" — a channel line with no client.
QString BareChannelText(int channel);
// "受信：%dバイト", counted in 64 bits.
QString ReceivedCountText(size_t bytes);

bool IsConnectionOpen(const EngineUi& ui);
// Client mode, a connect under way: the passes finish it (ServeConnecting).
bool IsConnecting(const EngineUi& ui);
// Server mode: the focused line or -1; client mode: the channel count N.
int SelectedChannel(const EngineUi& ui);
void UpdateConnectionStatus(EngineUi& ui);
// The channel list click: retitle and redraw the receive view for the focused channel.
void ShowFocusedChannel(EngineUi& ui);
void PollCycle(EngineUi& ui);
// Each pass while a client connect is under way: takes its outcome when there is one, then
// records it and shows it as the command would have (the failure's box, LOG_START or
// LOG_ERROR).
void ServeConnecting(EngineUi& ui);

// Opens the connection of the chosen mode when none is open, else closes it. A client connect
// goes on in the background; the command then answers true and the pass finishes it.
// Pressed again meanwhile, it gives the connect up (LOG_STOP).
bool ToggleConnection(EngineUi& ui);
// The mode radio buttons' handler.
void ModeChanged(EngineUi& ui);
// Reads a port box text: a decimal number, 1024 when it is not one.
int PortFromText(const QString& text);

void SendToChannels(EngineUi& ui);
bool SendByteToChannels(EngineUi& ui, uint8_t value);
void ReportCommError(EngineUi& ui, int channel);

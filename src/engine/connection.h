#pragma once
// The connection engine: the channel model, the poll cycle, the connection display,
// connect and disconnect, and sending to channels. All of it works on a session, and on the
// windows through EngineUi.
#include "data/byteBuffer.h"

#include <QString>
#include <cstddef>
#include <cstdint>

class EngineUi;
class Session;

// "%2d:" — a channel line with no client.
QString BareChannelText(int channel);
// "%2d:address" — a channel line with a client.
QString PeerChannelText(int channel, const QString& address);
// "受信：%dバイト", counted in 64 bits.
QString ReceivedCountText(size_t bytes);

bool IsConnectionOpen(const Session& session);
// Client mode, a connect under way: the passes finish it (ServeConnecting).
bool IsConnecting(const Session& session);
// Server mode: the focused line or -1; client mode: the channel count N.
int SelectedChannel(const Session& session, const EngineUi& ui);
void UpdateConnectionStatus(Session& session, EngineUi& ui);
// The channel list click: retitle and redraw the receive view for the focused channel.
void ShowFocusedChannel(Session& session, EngineUi& ui);
void PollCycle(Session& session, EngineUi& ui);
// Each pass while a client connect is under way: takes its outcome when there is one, then
// records it and shows it as the command would have (the failure's box, LOG_START or
// LOG_ERROR).
void ServeConnecting(Session& session, EngineUi& ui);

// Opens the connection of the chosen mode when none is open, else closes it. A client connect
// goes on in the background; the command then answers true and the pass finishes it.
// Pressed again meanwhile, it gives the connect up (LOG_STOP).
bool ToggleConnection(Session& session, EngineUi& ui);
// The mode radio buttons' handler.
void ModeChanged(Session& session, EngineUi& ui);
// Reads a port box text: a decimal number, 1024 when it is not one.
int PortFromText(const QString& text);

void SendToChannels(Session& session, EngineUi& ui);
bool SendByteToChannels(Session& session, EngineUi& ui, uint8_t value);
// Sends one block to channel c as a trigger answer would (server mode: the slot; client mode:
// the server), counting it in the peer table.
void SendAnswer(Session& session, int channel, const ByteBuffer& answer);
void ReportCommError(Session& session, int channel);

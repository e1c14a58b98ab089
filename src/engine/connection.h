#pragma once
// The connection engine: the channel model, the poll cycle, the connection display,
// connect and disconnect, and sending to channels. All of it works on a session, and on the
// windows through EngineUi.
#include "data/byteBuffer.h"
#include "engine/helperPool.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class EngineUi;
class Session;

// "%2d:" — a channel line with no client.
QString BareChannelText(int channel);
// "%2d:address" — a channel line with a client; an IPv6 address after a blank (" 0: ::1"), so that
// its colons do not run into the number's.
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
// One reception with the view, the counts and the status bar brought up to date after it.
void PollCycle(Session& session, EngineUi& ui);
// Each pass while a client connect is under way: takes its outcome when there is one, then
// records it and shows it as the command would have (the failure's box, LOG_START or
// LOG_ERROR).
void ServeConnecting(Session& session, EngineUi& ui);

// The receive step of one pass, repeated while bytes wait. Each reception does what a pass
// did when it received once: the channel lines brought up to date (with their log records),
// clients past the channel count turned away, one Poll (client mode: one Receive), then the
// appends, log records and relay forwarding in slot order. The receive view, the received
// count and the connection count are brought up to date once, by Finish.
class PassReceptions {
public:
    PassReceptions(Session& session, EngineUi& ui);
    // Answers whether more is likely waiting: a slot filled its whole record, the slot set
    // changed (another client may wait; one accept per Poll).
    bool ReceiveOnce();
    // Room left in the budget, and no box was shown (the user may have changed anything).
    bool MayGoOn() const;
    void Finish();

private:
    void SyncChannelLines();
    bool ReceiveServer();
    bool ReceiveClient();
    void Appended(int channel, size_t before, int32_t length);
    void PrefaultAppends(const int* slots, int count, int lines);

    Session& s;
    EngineUi& ui;
    const bool serverMode;
    const int shown; // the shown channel, fixed for the pass
    const uint64_t boxesAtStart;
    const uint64_t rewritesAtStart;
    const int64_t startUs;
    uint64_t heldAtStart; // what the channel buffers held before this pass's appends
    int receptions = 0;
    size_t bytes = 0;
    size_t viewFrom = SIZE_MAX; // the shown buffer's size before the pass's first append to it
    uint64_t syncedChanges = 0;
    int connected = 0; // clients on the lines at the last look
    bool synced = false;
    bool lost = false; // client mode: the server went away
    bool bounded = false; // the buffer bound took bytes in this pass
    std::vector<HelperPool::Range> ranges;
};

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
// Server mode, the channel list's command: the selected channels' clients are let go (TCP:
// the connection is closed; UDP: the sender is freed, its next datagram takes a channel
// again). Answers how many went.
int CloseSelectedChannels(Session& session, EngineUi& ui);

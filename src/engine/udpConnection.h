#pragma once
// The UDP transport in the connection engine: its poll step, opening and closing, and
// sends, each datagram one reception or one send. connection.cpp hands over to these when
// the connection settings ask for UDP.
#include "data/byteBuffer.h"

#include <QString>
#include <cstddef>
#include <cstdint>

class EngineUi;
class Session;
struct PassWait;

bool IsUdpOpen(const Session& session);
// Whether channel i has a peer now, whatever the transport.
bool IsChannelInUse(const Session& session, int i);
// One Poll (client mode: one Receive) and what it got; answers whether more is likely waiting.
bool PollUdp(Session& session, EngineUi& ui);
// Client mode while its host name is looked up: tells the outcome once it is known.
void ServeUdpConnecting(Session& session, EngineUi& ui);
// Opens the UDP endpoint of the chosen mode, or closes the open one; answers false when
// opening failed. A name to send to is looked up in the background (IsConnecting); a second
// toggle meanwhile gives it up.
bool ToggleUdpConnection(Session& session, EngineUi& ui);
// Server mode: the channel's sender is let go at once, as when it stays quiet past the idle
// time; its next datagram takes a channel again.
void FreeUdpChannel(Session& session, EngineUi& ui, int channel);
// One datagram to channel c (server mode) or the server (client mode); false when it did
// not go out (too large: a box says so).
bool SendUdpDatagram(Session& session, int channel, const uint8_t* data, size_t count);
// Before sending the send block: a block past one datagram gets a box and is not sent.
bool UdpBlockFits(const Session& session, size_t count);
void WatchUdp(const Session& session, PassWait& wait);
// While the kernel's drop count grows, at most one notice a second tells how many more.
inline constexpr uint32_t kUdpDropNoticeMs = 1000;
// What was dropped since the UDP endpoint opened, for the channel overview: "" when nothing;
// else the kernel's drops (its receive buffer full) and the new senders' datagrams dropped
// while every channel was taken.
QString UdpDropSummary(const Session& session);

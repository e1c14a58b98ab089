#pragma once
// The UDP transport in the connection engine: its poll step, opening and closing, and
// sends, each datagram one reception or one send. connection.cpp hands over to these when
// the connection settings ask for UDP.
#include "data/byteBuffer.h"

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
// Opens the UDP endpoint of the chosen mode, or closes the open one; answers false when
// opening failed.
bool ToggleUdpConnection(Session& session, EngineUi& ui);
// One datagram to channel c (server mode) or the server (client mode); false when it did
// not go out (too large: a box says so).
bool SendUdpDatagram(Session& session, int channel, const uint8_t* data, size_t count);
// Before sending the send block: a block past one datagram gets a box and is not sent.
bool UdpBlockFits(const Session& session, size_t count);
void WatchUdp(const Session& session, PassWait& wait);

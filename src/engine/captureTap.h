#pragma once
// The engine's taps into the session's capture: one call where the engine appends a reception,
// hands bytes to a socket, or sees a connection come or go. The endpoints are read from the
// socket itself (IPv4 or IPv6, the local address of the accepted connection).
#include "capture/captureStore.h"
#include "net/socketErrors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class EngineUi;
class Session;

// The capture's byte limit the user sets, in MiB.
inline constexpr int kCaptureLimitDefaultMiB = 64, kCaptureLimitMinMiB = 1, kCaptureLimitMaxMiB = 65536;

// The capture and, per channel and per relay connection, the connection it is recording there.
struct SessionCapture {
    CaptureStore store;
    struct Recording {
        int64_t id = -1; // -1: none
        int socket = -1;
        int peerPort = 0;
    };
    std::vector<Recording> channels;
    // The relay's: its server's slots, then its client at kRelayClient.
    std::vector<Recording> relay;
    static constexpr int kRelayClient = 1000;
    uint64_t relaySlotChanges = 0; // the relay server's slot changes already seen
    int limitMiB = kCaptureLimitDefaultMiB;
    // The limit's drops are told once per episode: from a setting of the limit to the next.
    uint64_t droppedBefore = 0;
    bool dropsTold = false;
    int64_t lastUs = 0; // the newest record's stamp
};

// Sets the byte limit (clamped to its range; the oldest records go at once if it is passed) and
// starts a new episode of drops.
void SetCaptureLimit(Session& s, int mib);
// After a pass: the first drop of the episode becomes a notice in the log, once it records.
void TellCaptureDrops(Session& s, EngineUi& ui);

// A client took the channel (server mode), or we connected (client mode, at its index).
void CaptureConnected(Session& s, int channel);
// timeUs: when the bytes were read (CaptureNowUs's clock), 0 for now.
void CaptureReception(Session& s, int channel, const uint8_t* data, int32_t length, int64_t timeUs = 0);
void CaptureSend(Session& s, int channel, const uint8_t* data, size_t count);
// The channel's connection ended: closed by us (a closing request, a disconnect) or the peer.
void CaptureClosed(Session& s, int channel, bool byUs);
// We closed every connection (the stop of the server, the client's disconnect).
void CaptureClosedAll(Session& s);
// An error of the main endpoints (relay false) or the relay's: a reset ends the connection
// it hit as a reset, while the endpoint still holds its socket.
void CaptureFault(Session& s, const net::SocketFault& fault, bool relay);

// The relay's connections, recorded without a channel (-1): slot is the relay server's slot,
// or SessionCapture::kRelayClient for its client.
void CaptureRelayConnected(Session& s, int slot);
void CaptureRelayReception(Session& s, int slot, const uint8_t* data, int32_t length);
void CaptureRelaySend(Session& s, int slot, const uint8_t* data, size_t count);
void CaptureRelayClosed(Session& s, int slot, bool byUs);
// After the relay server's Poll: opens the slots that took a client, ends those whose client left.
void CaptureRelaySlots(Session& s);
void CaptureRelayClosedAll(Session& s);

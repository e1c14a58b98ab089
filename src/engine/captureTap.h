#pragma once
// The engine's taps into the session's capture: one call where the engine appends a reception,
// hands bytes to a socket, or sees a connection come or go. The endpoints are read from the
// socket itself (IPv4 or IPv6, the local address of the accepted connection).
#include "capture/captureStore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class Session;

// The capture and, per channel, the connection it is recording there.
struct SessionCapture {
    CaptureStore store;
    struct Recording {
        int64_t id = -1; // -1: none
        int socket = -1;
        int peerPort = 0;
    };
    std::vector<Recording> channels;
};

// A client took the channel (server mode), or we connected (client mode, at its index).
void CaptureConnected(Session& s, int channel);
void CaptureReception(Session& s, int channel, const uint8_t* data, int32_t length);
void CaptureSend(Session& s, int channel, const uint8_t* data, size_t count);
// The channel's connection ended: closed by us (a closing request, a disconnect) or the peer.
void CaptureClosed(Session& s, int channel, bool byUs);
// We closed every connection (the stop of the server, the client's disconnect).
void CaptureClosedAll(Session& s);

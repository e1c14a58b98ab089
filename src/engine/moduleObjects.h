#pragma once
// The objects that live as long as the system runs: the four endpoints, the per-channel
// received data and the send data. Built before the first window, destroyed after the last.
#include "data/byteBuffer.h"
#include "net/qrClient.h"
#include "net/qrServer.h"

#include <QString>
#include <array>

// Index 0..999: server channels; client-mode data lives at index N (the channel count).
inline constexpr int kChannelBufferCount = 1001;

extern QString exePath;
extern QString exeDir; // ends with '/'
extern qrServer mainServer;
extern qrClient mainClient;
extern qrServer relayServer;
extern qrClient relayClient;
extern std::array<ByteBuffer, kChannelBufferCount> channelBuffers;
extern ByteBuffer sendBuffer;
extern void* appWindow; // owner of the engine's message boxes (the main window)

// Counts the changes of channel buffers other than the poll cycle's appends (a clear, a load,
// a copy into one): what remembers a buffer's contents by its length asks this first.
extern uint64_t channelRewrites;
// Channel ch's buffer, for such a change.
ByteBuffer& ChannelBufferToRewrite(int ch);

// Closes the four endpoints and empties every data block and setting of the engine, as at
// start-up; tests call it between cases.
void ResetModuleObjects();

/*
 * Defines the engine's long-lived endpoints and buffers as globals, and resets them in place with
 * the relay and connect settings.
 */
#include "engine/moduleObjects.h"

#include "engine/connection.h"
#include "engine/relay.h"

// One translation unit, so construction follows this order and destruction reverses it.
QString exePath;
QString exeDir;
qrServer mainServer(2, nullptr);
qrClient mainClient(2, nullptr);
qrServer relayServer(2, nullptr);
qrClient relayClient(2, nullptr);
std::array<ByteBuffer, kChannelBufferCount> channelBuffers;
ByteBuffer sendBuffer;
void* appWindow = nullptr;
uint64_t channelRewrites = 0;

// Ask again before each change, since the count rises per call; ch is not checked.
ByteBuffer& ChannelBufferToRewrite(int ch) {
    ++channelRewrites;
    return channelBuffers[size_t(ch)];
}

void ResetModuleObjects() {
    mainServer.CloseAll();
    mainClient.Close();
    relayServer.CloseAll();
    relayClient.Close();
    for (auto& b : channelBuffers)
        b.clear();
    sendBuffer.clear();
    // Moves on rather than back to 0, so that a count remembered before the reset cannot match.
    ++channelRewrites;
    relaySettings = RelaySettings{};
    connectOptions = ConnectOptions{};
}

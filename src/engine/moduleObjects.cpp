#include "engine/moduleObjects.h"

#include "engine/relay.h"
#include "engine/socketErrorBox.h"

// One translation unit, so construction follows this order and destruction reverses it.
QString exePath;
QString exeDir;
qrServer mainServer(SocketErrorBox());
qrClient mainClient(SocketErrorBox());
qrServer relayServer(RelayErrorReport());
qrClient relayClient(RelayErrorReport());
std::array<ByteBuffer, kChannelBufferCount> channelBuffers;
ByteBuffer sendBuffer;
void* appWindow = nullptr;
uint64_t channelRewrites = 0;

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
    ++channelRewrites;
    relaySettings = RelaySettings{};
    ClearRelayErrors();
}

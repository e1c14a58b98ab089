#include "engine/relay.h"

#include "engine/moduleObjects.h"

RelaySettings relaySettings;

void ForwardToRelay(const SlotReceive& newData) {
    if (!relaySettings.on || newData.length <= 0)
        return;
    if (relaySettings.serverForm) {
        if (relayServer.IsListening())
            relayServer.Send(-1, newData.data, newData.length);
    } else if (relayClient.IsConnected()) {
        relayClient.Send(newData.data, newData.length);
    }
}

#include "engine/idlePass.h"

#include "engine/connection.h"
#include "engine/relay.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

namespace {
SendTickHook sendTick;
} // namespace

void SetSendTick(SendTickHook hook) {
    QR_ASSERT(!hook || !sendTick); // a second owner would silently replace the first
    sendTick = std::move(hook);
}

void IdlePass(EngineUi& ui) {
    const platform::CommEventScope events; // what goes wrong here happened on the wire
    ServeRelay(); // relay clients are accepted and served whether or not the main connection is open
    if (!IsConnectionOpen(ui))
        return;
    PollCycle(ui);
    if (sendTick)
        sendTick(ui);
}

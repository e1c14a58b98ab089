#include "engine/idlePass.h"

#include "engine/connection.h"
#include "platform/qrAssert.h"

namespace {
SendTickHook sendTick;
} // namespace

void SetSendTick(SendTickHook hook) {
    QR_ASSERT(!hook || !sendTick); // a second owner would silently replace the first
    sendTick = std::move(hook);
}

void IdlePass(EngineUi& ui) {
    if (!IsConnectionOpen(ui))
        return;
    PollCycle(ui);
    if (sendTick)
        sendTick(ui);
}

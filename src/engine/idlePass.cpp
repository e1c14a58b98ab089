#include "engine/idlePass.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "engine/passLoop.h"
#include "engine/relay.h"
#include "platform/clock.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

namespace {
SendTickHook sendTick;
SendTickDueHook sendTickDue;
bool ticked = false;
uint32_t lastTickMs = 0;
PassWait lastWait;

void WatchRelay(PassWait& wait) {
    if (!relaySettings.on)
        return;
    if (relaySettings.serverForm) {
        if (relayServer.IsListening())
            wait.Watch(relayServer.WaitHandle());
    } else if (relayClient.IsConnected()) {
        wait.Watch(relayClient.Socket(), relayClient.PendingBytes() > 0);
    }
}
} // namespace

void SetSendTick(SendTickHook hook) {
    QR_ASSERT(!hook || !sendTick); // a second owner would silently replace the first
    sendTick = std::move(hook);
    ticked = false; // a new owner's first tick is not held back by the last one's
}

void SetSendTickDue(SendTickDueHook hook) {
    sendTickDue = std::move(hook);
}

namespace {
// At most one tick a millisecond: fast passes must not turn an interval of 0 into a flood.
// With the due query, only a tick that will act counts.
void RunSendTick(EngineUi& ui) {
    if (!sendTick)
        return;
    const uint32_t now = platform::TickCount();
    const bool thisMsTaken = ticked && now == lastTickMs;
    if (!thisMsTaken && (!sendTickDue || sendTickDue(now) == 0)) {
        ticked = true;
        lastTickMs = now;
        sendTick(ui);
    }
}
} // namespace

PassWait LastIdlePassWait() {
    return lastWait;
}

void IdlePass(EngineUi& ui) {
    const platform::CommEventScope events; // what goes wrong here happened on the wire
    const uint64_t slotChanges = mainServer.SlotChanges();
    ServeRelay(); // relay clients are accepted and served whether or not the main connection is open
    PassWait wait;
    if (IsConnectionOpen(ui)) {
        // Receptions back to back while bytes wait, each followed by the tick as a pass of
        // its own would be, within the budget; then the event loop paints and answers input.
        PassReceptions receptions(ui);
        for (;;) {
            const bool more = receptions.ReceiveOnce();
            RunSendTick(ui);
            if (!more || !IsConnectionOpen(ui) || !receptions.MayGoOn())
                break;
            ServeRelay();
        }
        receptions.Finish();
        if (sendTickDue && IsConnectionOpen(ui)) {
            const uint32_t later = platform::TickCount();
            int due = sendTickDue(later);
            if (due == 0 && ticked && later == lastTickMs)
                due = 1;
            wait.dueInMs = due;
        }
    }
    // The pass may have closed the connection; wait only on what the next pass serves.
    if (IsConnectionOpen(ui)) {
        if (ui.IsServerMode()) {
            wait.Watch(mainServer.WaitHandle());
            // A full record: the next pass at once, without asking the sockets first.
            wait.again = mainServer.SlotChanges() != slotChanges || mainServer.FilledARecord();
            if (mainServer.RetriesListener() && (wait.dueInMs < 0 || wait.dueInMs > 1))
                wait.dueInMs = 1; // a waiting client we could not take: try again, without spinning
        } else {
            wait.Watch(mainClient.Socket(), mainClient.PendingBytes() > 0);
            wait.again = mainClient.LastReceive().length == static_cast<int32_t>(sizeof(SlotReceive::data));
        }
    }
    WatchRelay(wait);
    lastWait = wait;
}

#include "engine/idlePass.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"
#include "engine/passLoop.h"
#include "engine/relay.h"
#include "platform/clock.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

#include <algorithm>

namespace {
SendTickHook sendTick;
SendTickDueHook sendTickDue;
bool ticked = false;
uint32_t lastTickMs = 0;
PassWait lastWait;

int EarlierDue(int a, int b) {
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

// A connect under way wakes the loop with its outcome or at its time limit.
void WatchConnect(PassWait& wait, const qrClient& client) {
    wait.Watch(client.ConnectWaitHandle(), client.ConnectWaitsForWrite());
    wait.dueInMs = EarlierDue(wait.dueInMs, client.ConnectDueInMs());
}

void WatchRelay(PassWait& wait) {
    if (!relaySettings.on)
        return;
    if (relaySettings.serverForm) {
        if (relayServer.IsListening()) {
            wait.Watch(relayServer.WaitHandle());
            const int closingDue = relayServer.ClosingDueInMs();
            if (closingDue >= 0 && (wait.dueInMs < 0 || wait.dueInMs > closingDue))
                wait.dueInMs = closingDue;
        }
    } else if (relayClient.IsConnecting()) {
        WatchConnect(wait, relayClient);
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

PassWait LastIdlePassWait() {
    return lastWait;
}

void IdlePass(EngineUi& ui) {
    // A connect's failure answers the user's command: a box, also in unattended mode.
    ServeConnecting(ui);
    ServeRelayConnecting(ui);
    const platform::CommEventScope events; // what goes wrong here happened on the wire
    const uint64_t slotChanges = mainServer.SlotChanges();
    ServeRelay(); // relay clients are accepted and served whether or not the main connection is open
    PassWait wait;
    if (IsConnectionOpen(ui)) {
        PollCycle(ui);
        // At most one tick a millisecond: fast passes must not turn an interval of 0 into a
        // flood. With the due query, only a tick that will act counts.
        const uint32_t now = platform::TickCount();
        const bool thisMsTaken = ticked && now == lastTickMs;
        if (sendTick && !thisMsTaken && (!sendTickDue || sendTickDue(now) == 0)) {
            ticked = true;
            lastTickMs = now;
            sendTick(ui);
        }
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
            const int closingDue = mainServer.ClosingDueInMs(); // a closing slot's time limit
            if (closingDue >= 0 && (wait.dueInMs < 0 || wait.dueInMs > closingDue))
                wait.dueInMs = closingDue;
        } else {
            wait.Watch(mainClient.Socket(), mainClient.PendingBytes() > 0);
            wait.again = mainClient.LastReceive().length == static_cast<int32_t>(sizeof(SlotReceive::data));
        }
    }
    if (IsConnecting(ui))
        WatchConnect(wait, mainClient);
    WatchRelay(wait);
    lastWait = wait;
}

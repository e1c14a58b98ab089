#include "engine/idlePass.h"

#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/relay.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/udpConnection.h"
#include "platform/clock.h"
#include "platform/messageBox.h"
#include "platform/qrAssert.h"

#include <algorithm>

namespace {
int EarlierDue(int a, int b) {
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

// A connect under way wakes the loop with its outcome or at its time limit.
void WatchConnect(PassWait& wait, const qrClient& client) {
    wait.Watch(client.ConnectWaitHandle(), client.ConnectWaitsForWrite());
    wait.dueInMs = EarlierDue(wait.dueInMs, client.ConnectDueInMs());
}

void WatchRelay(const Session& s, PassWait& wait) {
    if (!s.relay.on)
        return;
    if (s.relay.serverForm) {
        if (s.relayServer.IsListening()) {
            wait.Watch(s.relayServer.WaitHandle());
            const int closingDue = s.relayServer.ClosingDueInMs();
            if (closingDue >= 0 && (wait.dueInMs < 0 || wait.dueInMs > closingDue))
                wait.dueInMs = closingDue;
        }
    } else if (s.relayClient.IsConnecting()) {
        WatchConnect(wait, s.relayClient);
    } else if (s.relayClient.IsConnected()) {
        wait.Watch(s.relayClient.Socket(), s.relayClient.PendingBytes() > 0);
    }
}
// At most one tick a millisecond: fast passes must not turn an interval of 0 into a flood.
// With the due query, only a tick that will act counts.
void RunSendTick(PassTick& t, EngineUi& ui) {
    if (!t.tick)
        return;
    const uint32_t now = platform::TickCount();
    const bool thisMsTaken = t.ticked && now == t.lastTickMs;
    if (!thisMsTaken && (!t.due || t.due(now) == 0)) {
        t.ticked = true;
        t.lastTickMs = now;
        t.tick(ui);
    }
}
} // namespace

void SetSendTick(Session& s, SendTickHook hook) {
    QR_ASSERT(!hook || !s.passTick.tick); // a second owner would silently replace the first
    s.passTick.tick = std::move(hook);
    s.passTick.ticked = false; // a new owner's first tick is not held back by the last one's
}

void SetSendTickDue(Session& s, SendTickDueHook hook) {
    s.passTick.due = std::move(hook);
}

PassWait IdlePass(Session& s, EngineUi& ui) {
    PassTick& t = s.passTick;
    qrServer& mainServer = s.mainServer;
    qrClient& mainClient = s.mainClient;
    // A connect's failure answers the user's command: a box, also in unattended mode.
    ServeConnecting(s, ui);
    ServeRelayConnecting(s, ui);
    const platform::CommEventScope events; // what goes wrong here happened on the wire
    const uint64_t slotChanges = mainServer.SlotChanges();
    ServeRelay(s); // relay clients are accepted and served whether or not the main connection is open
    PassWait wait;
    if (IsConnectionOpen(s)) {
        // Receptions back to back while bytes wait, each followed by the tick as a pass of
        // its own would be, within the budget; then the event loop paints and answers input.
        PassReceptions receptions(s, ui);
        for (;;) {
            const bool more = receptions.ReceiveOnce();
            RunSendTick(t, ui);
            if (!more || !IsConnectionOpen(s) || !receptions.MayGoOn())
                break;
            ServeRelay(s);
        }
        receptions.Finish();
        if (t.due && IsConnectionOpen(s)) {
            const uint32_t later = platform::TickCount();
            int due = t.due(later);
            if (due == 0 && t.ticked && later == t.lastTickMs)
                due = 1;
            wait.dueInMs = due;
        }
        // Delayed answers and periodic messages.
        const int rulesDue = RulesTimers(s, ui);
        if (rulesDue >= 0 && (wait.dueInMs < 0 || wait.dueInMs > rulesDue))
            wait.dueInMs = rulesDue;
    }
    // The script's departures and timers, also while nothing is open (its device timers).
    wait.dueInMs = EarlierDue(wait.dueInMs, ScriptTimers(s, ui));
    // The pass may have closed the connection; wait only on what the next pass serves.
    if (IsConnectionOpen(s)) {
        if (s.Connection().udp) {
            WatchUdp(s, wait);
        } else if (s.Connection().serverMode) {
            wait.Watch(mainServer.WaitHandle());
            // A full record: the next pass at once, without asking the sockets first.
            wait.again = mainServer.SlotChanges() != slotChanges || mainServer.FilledARecord();
            if (mainServer.RetriesListener() && (wait.dueInMs < 0 || wait.dueInMs > 1))
                wait.dueInMs = 1; // a waiting client we could not take: try again, without spinning
            wait.dueInMs = EarlierDue(wait.dueInMs, mainServer.ClosingDueInMs()); // a closing slot's time limit
            wait.dueInMs = EarlierDue(wait.dueInMs, mainServer.HandshakeDueInMs()); // a stalled TLS client
        } else {
            wait.Watch(mainClient.Socket(), mainClient.PendingBytes() > 0 || mainClient.WantsWrite());
            wait.dueInMs = EarlierDue(wait.dueInMs, mainClient.HandshakeDueInMs());
            wait.again = mainClient.LastReceive().length == static_cast<int32_t>(sizeof(SlotReceive::data)) ||
                         mainClient.HasStaged();
        }
    }
    if (IsConnecting(s)) {
        if (s.Connection().udp)
            WatchUdp(s, wait);
        else
            WatchConnect(wait, mainClient);
    }
    WatchRelay(s, wait);
    TellRelayErrors(s, ui);
    TellCaptureDrops(s, ui);
    TellBufferDrops(s, ui);
    return wait;
}

/*
 * Connects the custom send to a Session. CustomSendEnginePorts wraps the session's functions in
 * callbacks, one of which runs CheckEngineTriggers; SendTickInstall puts a tick and its due query
 * into the session and takes them out again. The callbacks hold references, so the session and the
 * ui must outlive them.
 */
#include "app/customSendWiring.h"

#include "customsend/triggerPages.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/session.h"

#include <algorithm>

void CheckEngineTriggers(Session& s, EngineUi& ui) {
    TriggerChannels channels;
    channels.buffers = s.channelBuffers;
    channels.memo = &s.custom.memo; // the misses of earlier ticks, while nothing rewrote a buffer
    channels.rewrites = s.channelRewrites;
    if (s.Connection().serverMode) {
        channels.first = 0;
        // The clamp keeps a count below 0 or above the slot count from leading outside the channel
        // range.
        channels.count = std::clamp(s.Connection().channelCount, 0, qrServer::kSlotCount);
        channels.isAnswered = [&ui](int c) { return ui.IsChannelLineSelected(c); };
    } else {
        channels.first = SelectedChannel(s, ui);
        channels.count = 1;
    }
    channels.send = [&s](int c, const ByteBuffer& answer) { SendAnswer(s, c, answer); };
    CheckTriggers(channels, s.custom.pages, s.custom.marks);
}

CustomSendPorts CustomSendEnginePorts(Session& s, EngineUi& ui) {
    CustomSendPorts ports;
    ports.isConnectionOpen = [&s] { return IsConnectionOpen(s); };
    ports.sendByte = [&s, &ui](uint8_t value) { return SendByteToChannels(s, ui, value); };
    ports.reportError = [&s] { ReportCommError(s, -1); };
    ports.checkTriggers = [&s, &ui] { CheckEngineTriggers(s, ui); };
    return ports;
}

SendTickInstall::SendTickInstall(Session& s, std::function<void()> tick, std::function<int(uint32_t)> due)
    : session(s) {
    SetSendTick(s, [tick = std::move(tick)](EngineUi&) { tick(); });
    SetSendTickDue(s, std::move(due));
}

SendTickInstall::~SendTickInstall() {
    Remove();
}

void SendTickInstall::Remove() {
    // Empty functions take the place of both; the destructor comes here too, so the session must
    // still exist then.
    SetSendTick(session, {});
    SetSendTickDue(session, {});
}

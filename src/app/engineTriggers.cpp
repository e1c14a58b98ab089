/*
 * Describes the engine's channels for one trigger check and passes them to CheckTriggers: the
 * listed lines in server mode, the single selected channel in client mode, each mode with its own
 * way to send the answer.
 */
#include "app/engineTriggers.h"

#include "customsend/customSendObjects.h"
#include "customsend/triggerPages.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/moduleObjects.h"

#include <algorithm>

static_assert(kTriggerMarkCount == kChannelBufferCount, "one trigger mark per channel buffer");

void CheckEngineTriggers(EngineUi& ui) {
    TriggerChannels channels;
    channels.buffers = channelBuffers;
    // Static, so that it lasts from one call to the next; a local one would start each check
    // without the earlier misses.
    static TriggerCheckMemo memo; // the misses of earlier ticks, while nothing rewrote a buffer
    channels.memo = &memo;
    channels.rewrites = channelRewrites;
    if (ui.IsServerMode()) {
        channels.first = 0;
        channels.count = std::min(ui.ChannelLineCount(), qrServer::kSlotCount);
        channels.isAnswered = [&ui](int c) { return ui.IsChannelLineSelected(c); };
        channels.send = [](int c, const ByteBuffer& answer) {
            mainServer.Send(c, answer.data(), answer.size());
        };
    } else {
        channels.first = SelectedChannel(ui);
        channels.count = 1;
        channels.send = [](int, const ByteBuffer& answer) { mainClient.Send(answer.data(), answer.size()); };
    }
    CheckTriggers(channels);
}

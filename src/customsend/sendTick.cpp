/*
 * Paces the custom send and turns each acting tick into a byte or a trigger check. StartStop
 * toggles sending through SetSending, which resets the clock mark and the position on a start.
 * SendTick then waits for the interval, has Step compute the next value from the page and the
 * position, hands the byte to the ports and stores the new position; a step that ends its sequence
 * goes back through SetSending. DueIn applies the same conditions as SendTick without changing
 * anything, so the two must stay in step.
 */
#include "customsend/sendTick.h"

#include "customsend/triggerPages.h"

#include <cstdlib>

CustomSendTicker::CustomSendTicker(CustomSendData& data, CustomSendPorts p) : data(data), ports(std::move(p)) {}

void CustomSendTicker::SetPorts(CustomSendPorts p) {
    ports = std::move(p);
}

void CustomSendTicker::SetSending(bool on, uint32_t nowMs) {
    sending = on;
    if (on) {
        lastTick = nowMs;
        sequencePos = 0;
        // A fresh start reads the data editor once whatever its change count says.
        dataParsed = false;
    }
    // The callback runs after the state is set, so a listener that asks IsSending already gets the
    // new answer.
    if (ports.sendingChanged)
        ports.sendingChanged(on);
}

bool CustomSendTicker::StartStop(uint32_t nowMs, int page, std::span<const ByteBuffer> channelBuffers) {
    if (ports.isConnectionOpen && !ports.isConnectionOpen())
        return false;
    SetSending(!sending, nowMs);
    // The marks are set on a stop as well as on a start.
    if (page == kPageTrigger)
        SetTriggerMarksToLengths(channelBuffers, data.marks);
    return true;
}

SequenceStep CustomSendTicker::Step(const CustomSendSettings& settings, const SequenceValues& values) {
    switch (settings.page) {
    case kPageData:
        // The editor is parsed again only after a start or when its change count has moved, so
        // unchanged text costs nothing per tick.
        if (ports.parseData && (!dataParsed || parsedVersion != settings.dataVersion)) {
            ports.parseData(data.data);
            dataParsed = true;
            parsedVersion = settings.dataVersion;
        }
        return DataStep(data.data, sequencePos, values.repeat);
    case kPageRandom: {
        SequenceStep step = RandomStep(values, ports.random ? ports.random() : std::rand());
        step.nextPos = sequencePos; // the random page has no position
        return step;
    }
    case kPageSine:
        return SineStep(values, sequencePos);
    case kPageLinear:
        return LinearStep(values, sequencePos);
    default:
        break;
    }
    SequenceStep none;
    none.nextPos = sequencePos;
    return none;
}

int CustomSendTicker::DueIn(uint32_t nowMs, const CustomSendSettings& settings) const {
    if (!sending || (ports.isConnectionOpen && !ports.isConnectionOpen()))
        return -1;
    const int32_t interval = TickValues(settings).interval;
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    const uint32_t elapsed = nowMs - lastTick;
    if (interval <= 0 || elapsed >= static_cast<uint32_t>(interval))
        return 0;
    return static_cast<int>(static_cast<uint32_t>(interval) - elapsed);
}

TickResult CustomSendTicker::SendTick(uint32_t nowMs, const CustomSendSettings& settings) {
    TickResult result;
    if (!sending || (ports.isConnectionOpen && !ports.isConnectionOpen()))
        return result;
    const SequenceValues values = TickValues(settings);
    const uint32_t elapsed = nowMs - lastTick;
    // The sign is tested first because a negative interval cast to unsigned would become a very
    // long wait.
    if (values.interval > 0 && elapsed < static_cast<uint32_t>(values.interval))
        return result;
    result.acted = true;

    if (settings.page == kPageTrigger) {
        if (ports.checkTriggers)
            ports.checkTriggers();
        lastTick = nowMs;
        return result;
    }

    const SequenceStep step = Step(settings, values);
    if (step.send) {
        result.sent = true;
        result.byte = step.byte;
        if (ports.sendByte && !ports.sendByte(step.byte)) {
            // The sequence goes on after the report exactly as after a success.
            result.sendFailed = true;
            if (ports.reportError)
                ports.reportError();
        }
    }
    sequencePos = step.nextPos;
    // The ports called above may already have switched sending off; the test avoids a second
    // notification.
    if (step.ended && sending) {
        SetSending(false, nowMs);
        result.stopped = true;
    }
    // The next interval counts from this pass, not from the due time: at 100 ms, a tick acting 130
    // ms after the last puts the next one at 230.
    lastTick = nowMs;
    return result;
}

#pragma once
// The custom send's state machine: sending on or off, the clock mark of the last acting tick
// and the position in the running sequence, and the tick that the idle pass runs after the
// poll cycle. What it needs of the engine and the window comes in through CustomSendPorts.
#include "customsend/customSendData.h"
#include "customsend/sequences.h"
#include "data/byteBuffer.h"

#include <cstdint>
#include <functional>
#include <span>

struct CustomSendPorts {
    // IsConnectionOpen; empty counts as open.
    std::function<bool()> isConnectionOpen;
    // SendByteToChannels: false when a send of the byte failed. Empty sends nowhere.
    std::function<bool(uint8_t)> sendByte;
    // ReportCommError with channel -1.
    std::function<void()> reportError;
    // ParseEditor of the data editor under its selector's mode into the block given (the
    // data page's block). Empty: the tick takes the block as it stands.
    std::function<void(ByteBuffer&)> parseData;
    // The trigger check of one acting tick (CheckTriggers with the engine's channels).
    std::function<void()> checkTriggers;
    // The next value of the C library's rand, which nothing seeds. Empty: std::rand.
    std::function<int()> random;
    // Called whenever sending is switched, by the button or by the end of a sequence, so the
    // window's caption ("送信開始" / "送信停止") and page lock follow.
    std::function<void(bool on)> sendingChanged;
};

// What one call of SendTick did.
struct TickResult {
    bool acted = false;      // the interval had elapsed: the page acted and lastTick moved
    bool sent = false;       // a byte went to sendByte
    uint8_t byte = 0;        // that byte
    bool sendFailed = false; // sendByte answered false and the error was reported
    bool stopped = false;    // the sequence ended and switched sending off
};

class CustomSendTicker {
public:
    // data: the block the data page sends and the marks a trigger start resets; it outlives
    // the ticker.
    explicit CustomSendTicker(CustomSendData& data, CustomSendPorts ports = {});
    void SetPorts(CustomSendPorts ports);

    // On: restarts the sequence (lastTick = now, sequencePos = 0). Off changes neither.
    // Notifies sendingChanged either way.
    void SetSending(bool on, uint32_t nowMs);
    bool IsSending() const { return sending; }

    // The start/stop button: nothing while no connection is open (answers false). Otherwise
    // sending is toggled and, on the trigger page, every mark takes its buffer's length; the
    // window then stores the shown trigger page into its record.
    bool StartStop(uint32_t nowMs, int page, std::span<const ByteBuffer> channelBuffers);

    // One idle pass's tick. Acts when sending is on, a connection is open and the interval
    // has elapsed since the last acting tick (measured as now − lastTick modulo 2^32, so the
    // clock's wrap does not matter; an interval of 0 or below acts on every pass).
    TickResult SendTick(uint32_t nowMs, const CustomSendSettings& settings);

    // Milliseconds from nowMs until SendTick acts (0: it acts now), or -1 while it cannot act
    // (sending off, no connection). The trigger page keeps its pace as well.
    int DueIn(uint32_t nowMs, const CustomSendSettings& settings) const;

    uint32_t LastTick() const { return lastTick; }
    int32_t SequencePos() const { return sequencePos; }

private:
    SequenceStep Step(const CustomSendSettings& settings, const SequenceValues& values);

    CustomSendData& data;
    CustomSendPorts ports;
    bool sending = false;
    uint32_t lastTick = 0;
    int32_t sequencePos = 0;
    bool dataParsed = false;
    uint64_t parsedVersion = 0;
};

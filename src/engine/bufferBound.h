#pragma once
// The bound on what the channel buffers hold together. Past it the largest buffers lose their
// oldest bytes (down to three quarters of the bound, so that what stays moves seldom);
// each channel counts what it lost, its view says so, and the first loss after the bound was
// set is a notice in the log.
#include <array>
#include <cstdint>

class EngineUi;
class QString;
class Session;

inline constexpr int kBufferLimitDefaultMiB = 1024, kBufferLimitMinMiB = 1, kBufferLimitMaxMiB = 65536;

struct BufferBound {
    int limitMiB = kBufferLimitDefaultMiB;
    std::array<uint64_t, 1001> dropped{}; // per channel buffer, since its contents were last replaced
    uint64_t droppedTotal = 0;
    // What the poll cycle appended, ever: with the buffers' sum at the last look (and the
    // rewrites then), a look after appends only adds, rather than summing 1001 sizes.
    uint64_t appended = 0;
    uint64_t held = 0, heldAppended = 0, heldRewrites = ~uint64_t(0);
    // The first loss of an episode (from a setting of the bound) is told once.
    uint64_t droppedBefore = 0;
    bool told = false;
};

// Sets the bound (clamped to its range; passed already, the oldest bytes go at once) and starts
// a new episode. With a ui, a shown channel that lost bytes is shown again.
void SetBufferLimit(Session& s, int mib, EngineUi* ui = nullptr);
// After appends: brings the buffers under the bound. Answers whether any bytes were dropped.
bool BoundChannelBuffers(Session& s);
// What the channel buffers hold together, and the bound on it, in bytes: a pass that counts
// what it appended needs to look at every buffer only once the sum may pass the bound.
uint64_t ChannelBytesHeld(const Session& s);
uint64_t ChannelBytesLimit(const Session& s);
// After a pass: the first loss of the episode becomes a notice in the log, once it records.
void TellBufferDrops(Session& s, EngineUi& ui);
// The receive window's title for channel ch (server mode) or the client's stream (-1), with
// what the bound took from it.
QString ReceiveTitle(const Session& s, int channel, bool serverMode);

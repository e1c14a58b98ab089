#pragma once
// Streaming search of many compiled matches over one connection's receptions.
//
// The matches are tried at the earliest position first, then in list order; a match consumes the
// bytes up to its end. A position at which every match has failed is consumed at once, so what a
// connection keeps between receptions is only a tail that could still start a match (less than
// the longest match). Each match's anchor byte (a byte at a fixed offset) is looked up in one table
// per anchor offset; a bit-parallel scan (one table read, a shift and an OR per byte) finds the
// positions that some anchor marks, the first bytes of each program rule out most of those, and a
// match program runs only where it could match: the cost grows with the new bytes only.
#include "rules/matchProgram.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rules {

// The matches of one rule list, with the anchor tables built once.
class MatchSet {
public:
    // tags[i] is what a match of programs[i] reports as its rule (the index in the user's list).
    MatchSet(std::vector<MatchProgram> programs, std::vector<int> tags);

    size_t Size() const { return programs.size(); }
    const MatchProgram& Program(size_t i) const { return programs[i]; }
    int Tag(size_t i) const { return tags[i]; }
    size_t MaxLength() const { return maxLength; }

private:
    friend class StreamMatcher;
    using Word = uint64_t;
    void ShareAnchors();

    std::vector<MatchProgram> programs;
    std::vector<int> tags;
    size_t words = 0;                       // mask words per position
    std::vector<uint32_t> offsets;          // distinct anchor offsets, ascending
    std::vector<Word> tables;               // per offset: 256 masks of `words` words
    std::array<uint32_t, 256> offsetBits{}; // bit o: the byte is some program's anchor at offset o
    std::vector<Word> prefix; // per offset 0..kPrefix-1: 256 masks, programs that may have that byte there
    static constexpr uint32_t kPrefix = 4;
    std::vector<Word> atOffset;   // per offset: the programs anchored there
    std::vector<Word> unanchored; // programs tried at every position
    uint32_t lookAhead = 0;       // the largest anchor offset
    size_t maxLength = 0;
};

// One match found in the stream.
struct RuleMatch {
    int rule = -1;      // the tag of the match that was found
    uint64_t start = 0; // offset of its first byte in the connection's stream
    std::vector<uint8_t> bytes;
    int captureCount = 0;
    std::array<CaptureSpan, kMaxCaptures> captures{};

    // The bytes of capture n (1..captureCount); 0 is the whole match.
    std::span<const uint8_t> Capture(int n) const;
};

// The matching state of one connection. Not copyable across rule lists: Reset or SetRules when the
// rules change.
class StreamMatcher {
public:
    explicit StreamMatcher(std::shared_ptr<const MatchSet> set);

    // Appends a reception and adds every match it completes to out, in stream order.
    void Feed(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out);
    // A message with bounds of its own (a datagram): matched on its own, as if the stream ended
    // with it; nothing of it is kept for the next, and nothing kept before joins it.
    void FeedWhole(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out);

    // Bytes kept for a match that may still complete.
    size_t Retained() const { return buffer.size() - cursor; }
    // Stream offset of the first kept byte (all bytes before it are consumed).
    uint64_t Consumed() const { return streamAt; }

    // A new client: forgets everything kept.
    void Reset();
    // New rules for a running connection: the kept tail is searched again with them.
    void SetRules(std::shared_ptr<const MatchSet> set, std::vector<RuleMatch>& out);

private:
    void Search(std::vector<RuleMatch>& out);
    void Candidates(size_t at, MatchSet::Word* mask) const;

    std::shared_ptr<const MatchSet> set;
    std::vector<uint8_t> buffer;
    size_t cursor = 0;     // first byte of buffer not consumed
    uint64_t streamAt = 0; // stream offset of buffer[cursor]
    bool lfBelongsToMatch = false;
    bool whole = false; // searching one whole message
    std::vector<MatchSet::Word> mask;
};

} // namespace rules

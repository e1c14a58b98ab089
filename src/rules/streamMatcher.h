#pragma once
// Streaming search of many compiled matches over one connection's receptions.
//
// The matches are tried at the earliest position first, then in list order; a match consumes the
// bytes up to its end. Every position and every rule is followed at once, as threads of one
// automaton stepped byte by byte, so that no byte is looked at twice however long a match waits:
// threads in the same state are one (the one of higher priority), and the threads of a `\*` that
// only differ in how long their run may still grow are kept as the members of one group, of which
// only the front steps. A match is reported once no thread of higher priority (an earlier start, a
// rule above it, a shorter `\*`) can still match; until then what it and the threads need is kept,
// which is less than the longest match. Where no thread is alive, each match's anchor byte (a byte
// at a fixed offset) found in one table per offset, and a bit-parallel scan over those tables,
// skip the positions no match can start at.
#include "rules/matchProgram.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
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
    std::vector<uint32_t> stepBase; // per program: its first step's index among all programs' steps
    uint32_t totalSteps = 0;

    // Many rules of one shape (the same first bytes fixed, as 10 000 queries that share a prefix
    // and differ in a number): one thread per position reads their first `width` bytes, and
    // those bytes, looked up by their hash, start only the rules they spell.
    struct Shape {
        uint32_t width = 0;
        std::vector<uint32_t> fixed; // offsets in the window with a fixed byte
        uint32_t noCase = 0;         // bit o: the byte at offset o is a letter of either case
        std::vector<std::array<bool, 256>> possible; // per offset: some rule may have the byte there
        std::unordered_map<uint64_t, std::vector<uint32_t>> programs; // by the hash of the fixed bytes
        uint32_t first = 0;                                           // the rule highest in the list
    };
    std::vector<Shape> shapes;
    std::vector<uint32_t> tableProgram; // a bit of the tables' masks: the program it stands for
    static constexpr size_t kShapeAt = 8; // rules of one shape that get a shape of their own
    static constexpr uint32_t kShapeWidth = 16;
    uint64_t KeyHash(const Shape& shape, const uint8_t* bytes) const;
    void FindShapes(std::vector<bool>& shaped);

    // What follows a `\*` when it is single bytes only (and captures, and a closing line end): read
    // by a bit-parallel scan (a shift, an OR and an AND of `words` words a byte) instead of one
    // thread per way out of the run, so that a long tail costs what a short one does.
    struct Tail {
        uint32_t length = 0; // its bytes
        size_t words = 0;
        std::vector<Word> accepts; // per byte value: the tail's places that take it
        bool lastLineEnd = false;
        struct Mark {
            uint32_t offset;
            uint8_t capture;
            bool open;
        };
        std::vector<Mark> marks;
    };
    std::vector<Tail> tails;
    std::vector<uint32_t> tailOf; // per step of the set (a `\*`): its tail, or ~0
    void FindTails();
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
    size_t Retained() const { return size_t(base + buffer.size() - Kept()); }
    // Stream offset of the first kept byte (all bytes before it are consumed).
    uint64_t Consumed() const { return Kept(); }

    // A new client: forgets everything kept.
    void Reset();
    // New rules for a running connection: the kept tail is searched again with them.
    void SetRules(std::shared_ptr<const MatchSet> set, std::vector<RuleMatch>& out);

    // The priority of a thread: earlier start, then the rule's place in the list, then shorter
    // `\*` runs (the exit offsets of the runs so far; a member of a run that goes on counts as
    // the longest).
    struct Path {
        uint8_t runs = 0;
        std::array<uint32_t, kMaxAnyRuns> exits{};
    };

private:
    using Captures = std::array<CaptureSpan, kMaxCaptures>;
    enum class Kind : uint8_t { Step, AfterCr, Skip, Varint, Group, Found, Shape, Tail };
    // A thread at a consuming step (Step), one that took the CR of a line end in the middle of the
    // match and looks for an LF (AfterCr), one consuming the bytes of a `*$N` (Skip, until), a
    // group of `\*` runs, a match waiting for the threads above it (Found, until = its end), or the
    // reader of a shape's first bytes (Shape: group = the shape, step = bytes read), or one reading
    // an MQTT length (Varint: until = the value so far, group = its bytes), or the ways out of a
    // group's run that its tail scan reads (Tail: group).
    struct Thread {
        uint64_t start = 0;
        uint64_t until = 0;
        uint32_t program = 0;
        uint32_t step = 0;
        uint32_t group = 0;
        Kind kind = Kind::Step;
        bool endedWithCr = false;
        uint8_t used = 0; // captures of the program: only those are copied
        Path path;
        Captures captures;

        Thread() = default;
        Thread(const Thread& o) { *this = o; }
        Thread& operator=(const Thread& o) {
            start = o.start;
            until = o.until;
            program = o.program;
            step = o.step;
            group = o.group;
            kind = o.kind;
            endedWithCr = o.endedWithCr;
            used = o.used;
            path = o.path;
            std::copy_n(o.captures.begin(), used, captures.begin());
            return *this;
        }
    };
    // A thread inside a `\*` run: entered at `entry`, so it may grow until entry + kMaxAnyRun.
    struct Member {
        uint64_t start = 0;
        uint64_t entry = 0;
        uint64_t id = 0;
        Path path;
        Captures captures{};
    };
    // The threads in one `\*` step, highest priority first; along it the entries grow, since a
    // member of lower priority with no more room to grow could never win.
    struct Group {
        uint32_t program = 0;
        uint32_t step = 0;
        std::deque<Member> members;
        uint64_t spawnedFor = 0; // the member whose way out of the run was last followed
        uint64_t swept = 0;      // the sweep that last kept its entry
        bool listed = false;
        // The tail scan: bit j, the tail's first j+1 bytes read from a way out j bytes back; the
        // best way out not read yet (at exitAt); the ways out the bits stand for, by place.
        std::vector<uint64_t> bits;
        uint64_t exitAt = UINT64_MAX;
        Thread exit;
        std::deque<Thread> owners; // until: the place of the way out
        bool tailListed = false;
        uint64_t tailSwept = 0;
    };
    struct Key {
        uint64_t start;
        uint32_t program;
        const Path* path;
        bool inRun;
    };

    void Search(std::vector<RuleMatch>& out);
    void Candidates(size_t at, MatchSet::Word* mask) const;
    size_t SkipToCandidate(size_t at) const;
    void Step(uint64_t pos, std::vector<RuleMatch>& out);
    void Finish(std::vector<RuleMatch>& out);
    void StartThreads(uint64_t pos, std::vector<Thread>& list);
    void Follow(Thread t, uint64_t at, std::vector<Thread>& list);
    void Consume(const Thread& t, uint8_t b, uint64_t pos, std::vector<Thread>& list);
    void ReadShape(const Thread& t, uint8_t b, uint64_t pos, std::vector<Thread>& list);
    void Join(const Thread& t, uint64_t at);
    void Exit(Thread t, uint64_t at, std::vector<Thread>& list);
    uint32_t GroupAt(uint32_t program, uint32_t step);
    void ReadTails(uint8_t b, uint64_t pos, std::vector<Thread>& list);
    void Normalize(std::vector<Thread>& list, uint64_t at);
    void Commit(std::vector<RuleMatch>& out);
    void Emit(const Thread& found, std::vector<RuleMatch>& out);
    uint64_t Kept() const;
    Key KeyOf(const Thread& t) const;
    Key KeyOf(const Group& g, const Member& m) const;
    static bool Less(const Key& a, const Key& b);
    uint8_t At(uint64_t pos) const { return buffer[size_t(pos - base)]; }
    bool AtLineStart(uint64_t pos) const { return pos == origin || At(pos - 1) == '\r' || At(pos - 1) == '\n'; }

    std::shared_ptr<const MatchSet> set;
    std::vector<uint8_t> buffer;
    uint64_t base = 0;    // stream offset of buffer[0]; the byte before the first kept one stays
    uint64_t origin = 0;  // where the stream (or the whole message) began: a line starts there
    uint64_t scanned = 0; // stream offset of the next byte to step
    std::vector<Thread> threads, next;
    std::vector<Group> groups;
    std::vector<uint32_t> groupOf; // per step of the set: the group holding it, or ~0
    std::vector<Thread> joining;   // threads that reached a `\*` step in this step
    std::vector<Thread> sorted;    // scratch of Normalize
    std::vector<uint32_t> order;
    std::vector<std::pair<Key, uint64_t>> founds;
    uint64_t memberIds = 0;
    uint64_t lfAt = UINT64_MAX; // an LF here belongs to the match that ended with the CR before it
    bool whole = false;         // searching one whole message
    std::vector<MatchSet::Word> mask;
};

} // namespace rules

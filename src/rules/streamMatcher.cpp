#include "rules/streamMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace rules {

namespace {

uint8_t Lower(uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? uint8_t(b | 0x20) : b;
}

bool IsLineEnd(uint8_t b) {
    return b == '\r' || b == '\n';
}

// Which states a sweep has seen, by step: a scratch table of the thread that runs the matchers,
// stamped afresh for every sweep instead of cleared.
struct Seen {
    std::vector<uint64_t> step, afterCr;
    uint64_t stamp = 0;
};
thread_local Seen seen;

} // namespace

MatchSet::MatchSet(std::vector<MatchProgram> programsIn, std::vector<int> tagsIn)
    : programs(std::move(programsIn)), tags(std::move(tagsIn)) {
    tags.resize(programs.size(), -1);
    ShareAnchors();
    std::vector<bool> shaped(programs.size(), false);
    FindShapes(shaped);
    for (uint32_t i = 0; i < programs.size(); ++i)
        if (!shaped[i])
            tableProgram.push_back(i);
    words = std::max<size_t>(1, (tableProgram.size() + 63) / 64);
    unanchored.assign(words, 0);
    for (uint32_t i : tableProgram)
        if (programs[i].AnchorCount() > 0)
            offsets.push_back(programs[i].AnchorOffset());
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    tables.assign(offsets.size() * 256 * words, 0);
    atOffset.assign(offsets.size() * words, 0);
    for (size_t bit = 0; bit < tableProgram.size(); ++bit) {
        const MatchProgram& p = programs[tableProgram[bit]];
        const Word mask = Word(1) << (bit % 64);
        if (p.AnchorCount() == 0) {
            unanchored[bit / 64] |= mask;
            continue;
        }
        const size_t o =
            size_t(std::lower_bound(offsets.begin(), offsets.end(), p.AnchorOffset()) - offsets.begin());
        atOffset[o * words + bit / 64] |= mask;
        for (int a = 0; a < p.AnchorCount(); ++a)
            tables[(o * 256 + p.AnchorByte(a)) * words + bit / 64] |= mask;
    }
    // The skip over positions that no rule can start at knows every rule's anchor.
    for (const MatchProgram& p : programs) {
        maxLength = std::max(maxLength, p.MaxLength());
        for (int a = 0; a < p.AnchorCount(); ++a)
            offsetBits[p.AnchorByte(a)] |= 1u << p.AnchorOffset();
        if (p.AnchorCount() > 0)
            lookAhead = std::max(lookAhead, p.AnchorOffset());
    }
    prefix.assign(kPrefix * 256 * words, 0);
    for (size_t bit = 0; bit < tableProgram.size(); ++bit)
        for (uint32_t j = 0; j < kPrefix; ++j)
            for (int b = 0; b < 256; ++b)
                if (programs[tableProgram[bit]].MayHave(j, uint8_t(b)))
                    prefix[(j * 256 + size_t(b)) * words + bit / 64] |= Word(1) << (bit % 64);
    for (const MatchProgram& p : programs) {
        stepBase.push_back(totalSteps);
        totalSteps += uint32_t(p.Steps().size()) + 1;
    }
    FindTails();
}

void MatchSet::FindTails() {
    tailOf.assign(totalSteps, ~0u);
    for (uint32_t i = 0; i < programs.size(); ++i) {
        const std::vector<MatchStep>& steps = programs[i].Steps();
        for (size_t r = 0; r < steps.size(); ++r) {
            if (steps[r].op != MatchOp::AnyRun)
                continue;
            Tail tail;
            std::vector<std::array<bool, 256>> takes;
            bool fits = true;
            for (size_t k = r + 1; k < steps.size() && fits; ++k) {
                const MatchStep& st = steps[k];
                if (st.op == MatchOp::Open || st.op == MatchOp::Close) {
                    tail.marks.push_back({uint32_t(takes.size()), st.value, st.op == MatchOp::Open});
                    continue;
                }
                if (tail.lastLineEnd)
                    fits = false;
                std::array<bool, 256>& t = takes.emplace_back();
                for (int b = 0; b < 256; ++b)
                    t[size_t(b)] = st.op == MatchOp::Any || (st.op == MatchOp::Byte && b == st.value) ||
                                   (st.op == MatchOp::ByteNoCase && Lower(uint8_t(b)) == st.value) ||
                                   (st.op == MatchOp::LastLineEnd && (b == '\r' || b == '\n'));
                if (st.op == MatchOp::LastLineEnd)
                    tail.lastLineEnd = true;
                else if (st.op != MatchOp::Byte && st.op != MatchOp::ByteNoCase && st.op != MatchOp::Any)
                    fits = false;
            }
            if (!fits || takes.empty())
                continue;
            tail.length = uint32_t(takes.size());
            tail.words = (takes.size() + 63) / 64;
            tail.accepts.assign(256 * tail.words, 0);
            for (size_t j = 0; j < takes.size(); ++j)
                for (int b = 0; b < 256; ++b)
                    if (takes[j][size_t(b)])
                        tail.accepts[size_t(b) * tail.words + j / 64] |= Word(1) << (j % 64);
            tailOf[stepBase[i] + r] = uint32_t(tails.size());
            tails.push_back(std::move(tail));
        }
    }
}

uint64_t MatchSet::KeyHash(const Shape& shape, const uint8_t* bytes) const {
    uint64_t h = 14695981039346656037ull;
    for (uint32_t o : shape.fixed) {
        const uint8_t b = (shape.noCase >> o) & 1 ? Lower(bytes[o]) : bytes[o];
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Groups rules by the first bytes they fix: the width of single bytes they start with, which of
// those are fixed, which ignore case.
void MatchSet::FindShapes(std::vector<bool>& shaped) {
    struct Signature {
        uint32_t width = 0, fixed = 0, noCase = 0;
        bool operator<(const Signature& o) const {
            return std::tie(width, fixed, noCase) < std::tie(o.width, o.fixed, o.noCase);
        }
    };
    std::map<Signature, std::vector<uint32_t>> families;
    for (uint32_t i = 0; i < programs.size(); ++i) {
        Signature sig;
        for (const MatchStep& st : programs[i].Steps()) {
            if (st.op == MatchOp::Open || st.op == MatchOp::Close)
                continue;
            if (sig.width == kShapeWidth ||
                (st.op != MatchOp::Byte && st.op != MatchOp::ByteNoCase && st.op != MatchOp::Any))
                break;
            if (st.op != MatchOp::Any)
                sig.fixed |= 1u << sig.width;
            if (st.op == MatchOp::ByteNoCase)
                sig.noCase |= 1u << sig.width;
            ++sig.width;
        }
        if (sig.fixed != 0)
            families[sig].push_back(i);
    }
    for (const auto& [sig, members] : families) {
        if (members.size() < kShapeAt)
            continue;
        Shape& shape = shapes.emplace_back();
        shape.width = sig.width;
        shape.noCase = sig.noCase;
        shape.first = members.front();
        for (uint32_t o = 0; o < sig.width; ++o)
            if ((sig.fixed >> o) & 1)
                shape.fixed.push_back(o);
        shape.possible.assign(sig.width, {});
        for (uint32_t i : members) {
            shaped[i] = true;
            std::array<uint8_t, kShapeWidth> key{};
            uint32_t o = 0;
            for (const MatchStep& st : programs[i].Steps()) {
                if (st.op == MatchOp::Open || st.op == MatchOp::Close)
                    continue;
                if (o == sig.width)
                    break;
                for (int b = 0; b < 256; ++b)
                    shape.possible[o][size_t(b)] |= st.op == MatchOp::Any ||
                                                    (st.op == MatchOp::Byte ? b == st.value : Lower(uint8_t(b)) == st.value);
                key[o++] = st.value;
            }
            shape.programs[KeyHash(shape, key.data())].push_back(i);
        }
    }
}

// Rules of one kind (fifty Modbus reads for fifty units) each have a rare byte of their own; a byte
// they all share marks fewer positions in all, and the first-byte filter still tells them apart.
void MatchSet::ShareAnchors() {
    std::map<std::pair<uint32_t, uint8_t>, int> users;
    std::vector<std::vector<MatchProgram::Anchor>> choices;
    for (const MatchProgram& p : programs) {
        choices.push_back(p.AnchorChoices());
        for (const MatchProgram::Anchor& a : choices.back())
            ++users[{a.offset, a.bytes[0]}];
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        double best = 1e9;
        for (const MatchProgram::Anchor& a : choices[i]) {
            const double cost = a.commonness - 2 * std::log2(double(users[{a.offset, a.bytes[0]}]));
            if (cost < best) {
                best = cost;
                programs[i].SetAnchor(a);
            }
        }
    }
}

std::span<const uint8_t> RuleMatch::Capture(int n) const {
    if (n == 0)
        return bytes;
    if (n < 1 || n > captureCount)
        return {};
    const CaptureSpan& c = captures[size_t(n - 1)];
    return std::span<const uint8_t>(bytes).subspan(c.offset, c.length);
}

StreamMatcher::StreamMatcher(std::shared_ptr<const MatchSet> setIn) : set(std::move(setIn)) {
    mask.assign(set->words, 0);
    groupOf.assign(set->totalSteps, ~0u);
}

void StreamMatcher::Reset() {
    buffer.clear();
    base = scanned = origin = 0;
    threads.clear();
    groups.clear();
    std::fill(groupOf.begin(), groupOf.end(), ~0u);
    lfAt = UINT64_MAX;
}

void StreamMatcher::SetRules(std::shared_ptr<const MatchSet> setIn, std::vector<RuleMatch>& out) {
    const uint64_t from = Kept();
    set = std::move(setIn);
    mask.assign(set->words, 0);
    threads.clear();
    groups.clear();
    groupOf.assign(set->totalSteps, ~0u);
    lfAt = UINT64_MAX;
    scanned = from;
    Search(out);
}

uint64_t StreamMatcher::Kept() const {
    uint64_t kept = scanned;
    for (const Thread& t : threads)
        kept = std::min(kept, t.kind == Kind::Group  ? groups[t.group].members.front().start
                              : t.kind == Kind::Tail ? KeyOf(t).start
                                                     : t.start);
    return kept;
}

void StreamMatcher::Feed(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out) {
    if (bytes.empty())
        return;
    // Drop what was consumed once it outweighs the kept tail, so moving the tail stays cheap; the
    // byte before the tail stays, to tell where a line starts.
    const size_t consumed = size_t(Kept() - base);
    if (consumed > 1 && consumed >= buffer.size() - consumed) {
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(consumed - 1));
        base += consumed - 1;
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    Search(out);
    if (Kept() == base + buffer.size() && buffer.size() > 1) {
        base += buffer.size() - 1;
        buffer.erase(buffer.begin(), buffer.end() - 1);
    }
}

void StreamMatcher::FeedWhole(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out) {
    const uint64_t at = base + buffer.size();
    threads.clear();
    groups.clear();
    std::fill(groupOf.begin(), groupOf.end(), ~0u);
    buffer.assign(bytes.begin(), bytes.end());
    base = scanned = origin = at;
    lfAt = UINT64_MAX;
    whole = true;
    Search(out);
    Finish(out);
    whole = false;
    threads.clear();
    groups.clear();
    std::fill(groupOf.begin(), groupOf.end(), ~0u);
    base = scanned = origin = at + buffer.size();
    buffer.clear();
    lfAt = UINT64_MAX;
}

// The programs worth running at buffer[at]: those whose anchor byte is there, those without an
// anchor, and those whose anchor lies beyond the bytes so far.
void StreamMatcher::Candidates(size_t at, MatchSet::Word* m) const {
    const size_t w = set->words;
    std::memcpy(m, set->unanchored.data(), w * sizeof(MatchSet::Word));
    const size_t size = buffer.size();
    for (size_t o = 0; o < set->offsets.size(); ++o) {
        const size_t pos = at + set->offsets[o];
        const MatchSet::Word* row =
            pos < size ? &set->tables[(o * 256 + buffer[pos]) * w] : &set->atOffset[o * w];
        for (size_t k = 0; k < w; ++k)
            m[k] |= row[k];
    }
    // Programs whose first bytes differ are not worth running.
    for (uint32_t j = 0; j < MatchSet::kPrefix && at + j < size; ++j) {
        const MatchSet::Word* row = &set->prefix[(j * 256 + buffer[at + j]) * w];
        for (size_t k = 0; k < w; ++k)
            m[k] &= row[k];
    }
}

// With no thread alive: the next index from `at` that some anchor marks (a bit-parallel scan, one
// table read, a shift and an OR per byte); positions whose anchors lie past the bytes so far are
// not skipped.
size_t StreamMatcher::SkipToCandidate(size_t at) const {
    const size_t size = buffer.size();
    const size_t end = size > set->lookAhead ? size - set->lookAhead : 0;
    if (at >= end)
        return at;
    const uint32_t* offsetBits = set->offsetBits.data();
    const uint32_t final = 1u << set->lookAhead;
    uint32_t pending = 0;
    for (size_t i = at; i < size; ++i) {
        pending = (pending << 1) | offsetBits[buffer[i]];
        if ((pending & final) && i >= at + set->lookAhead)
            return i - set->lookAhead;
    }
    return end;
}

StreamMatcher::Key StreamMatcher::KeyOf(const Thread& t) const {
    if (t.kind == Kind::Group) {
        const Group& g = groups[t.group];
        return KeyOf(g, g.members.front());
    }
    if (t.kind == Kind::Tail) {
        const Group& g = groups[t.group];
        const Thread& o = g.owners.empty() ? g.exit : g.owners.front();
        return {o.start, o.program, &o.path, false};
    }
    return {t.start, t.program, &t.path, false};
}

StreamMatcher::Key StreamMatcher::KeyOf(const Group& g, const Member& m) const {
    return {m.start, g.program, &m.path, true};
}

bool StreamMatcher::Less(const Key& a, const Key& b) {
    if (a.start != b.start)
        return a.start < b.start;
    if (a.program != b.program)
        return a.program < b.program;
    const size_t n = std::min(a.path->runs, b.path->runs);
    for (size_t i = 0; i < n; ++i)
        if (a.path->exits[i] != b.path->exits[i])
            return a.path->exits[i] < b.path->exits[i];
    // A run that goes on (or one not reached yet) is longer than any that ended.
    if (a.path->runs == b.path->runs)
        return !a.inRun && b.inRun;
    return a.path->runs > b.path->runs;
}

// Follows the steps that consume nothing from `at` (captures, a `\*` step both ways, a `*$N` of
// nothing) and puts the thread where it waits for a byte, or a match where the program ends.
void StreamMatcher::Follow(Thread t, uint64_t at, std::vector<Thread>& list) {
    const MatchProgram& p = set->programs[t.program];
    const std::vector<MatchStep>& steps = p.Steps();
    for (;;) {
        if (t.step == steps.size()) {
            t.kind = Kind::Found;
            t.until = at;
            list.push_back(t);
            return;
        }
        const MatchStep& s = steps[t.step];
        switch (s.op) {
        case MatchOp::Open:
            t.captures[s.value - 1].offset = uint32_t(at - t.start);
            ++t.step;
            continue;
        case MatchOp::Close:
            t.captures[s.value - 1].length = uint32_t(at - t.start) - t.captures[s.value - 1].offset;
            ++t.step;
            continue;
        case MatchOp::LineStart:
            if (!AtLineStart(at))
                return;
            ++t.step;
            continue;
        case MatchOp::SkipVarint:
            t.kind = Kind::Varint;
            t.until = 0;
            t.group = 0;
            list.push_back(t);
            return;
        case MatchOp::Skip: {
            const CaptureSpan& c = t.captures[s.value - 1];
            const int64_t count = SkipLength(s, &buffer[size_t(t.start + c.offset - base)], c.length);
            if (count < 0)
                return;
            ++t.step;
            if (count == 0)
                continue;
            t.kind = Kind::Skip;
            t.until = at + uint64_t(count);
            list.push_back(t);
            return;
        }
        case MatchOp::AnyRun: {
            // As few bytes as let the rest match: the way out first, then the run that goes on.
            Thread out = t;
            out.path.exits[out.path.runs++] = uint32_t(at - t.start);
            ++out.step;
            Exit(out, at, list);
            t.until = at; // the run's entry
            joining.push_back(t);
            return;
        }
        default:
            t.kind = Kind::Step;
            list.push_back(t);
            return;
        }
    }
}

// A thread waiting at steps[t.step] takes byte b (at pos).
void StreamMatcher::Consume(const Thread& t, uint8_t b, uint64_t pos, std::vector<Thread>& list) {
    Thread n = t;
    switch (t.kind) {
    case Kind::Shape:
        ReadShape(t, b, pos, list);
        return;
    case Kind::Found:
        list.push_back(t);
        return;
    case Kind::Skip:
        if (pos + 1 < t.until) {
            list.push_back(t);
            return;
        }
        n.kind = Kind::Step;
        Follow(n, pos + 1, list);
        return;
    case Kind::Varint: {
        n.until |= uint64_t(b & 0x7F) << (7 * t.group);
        if (b & 0x80) {
            if (++n.group < 4)
                list.push_back(n);
            return;
        }
        const int64_t count = int64_t(n.until) + set->programs[t.program].Steps()[t.step].add;
        if (count < 0 || count > int64_t(kMaxSkip))
            return;
        ++n.step;
        if (count == 0) {
            n.kind = Kind::Step;
            Follow(n, pos + 1, list);
            return;
        }
        n.kind = Kind::Skip;
        n.until = pos + 1 + uint64_t(count);
        list.push_back(n);
        return;
    }
    case Kind::AfterCr: // only an LF comes here; anything else went on before the byte
        ++n.step;
        n.kind = Kind::Step;
        Follow(n, pos + 1, list);
        return;
    default:
        break;
    }
    const MatchStep& s = set->programs[t.program].Steps()[t.step];
    switch (s.op) {
    case MatchOp::Byte:
        if (b != s.value)
            return;
        break;
    case MatchOp::ByteNoCase:
        if (Lower(b) != s.value)
            return;
        break;
    case MatchOp::LineEnd:
        if (b == '\r') {
            n.kind = Kind::AfterCr; // CR LF is one line end when the LF follows
            list.push_back(n);
            return;
        }
        if (b != '\n')
            return;
        break;
    case MatchOp::LastLineEnd:
        if (!IsLineEnd(b))
            return;
        n.endedWithCr = b == '\r';
        break;
    default:
        break;
    }
    ++n.step;
    Follow(n, pos + 1, list);
}

// A thread that reached a `\*` step at t.until becomes a member of the step's group, in its
// place by priority; members of lower priority go, since they have no more room left.
uint32_t StreamMatcher::GroupAt(uint32_t program, uint32_t step) {
    const uint32_t slot = set->stepBase[program] + step;
    uint32_t gi = groupOf[slot];
    if (gi == ~0u) {
        gi = uint32_t(groups.size());
        groups.emplace_back();
        groupOf[slot] = gi;
        groups[gi].program = program;
        groups[gi].step = step;
        groups[gi].bits.assign(std::max<size_t>(1, set->tailOf[slot] == ~0u ? 0 : set->tails[set->tailOf[slot]].words), 0);
    }
    return gi;
}

// A way out of a run at `at`: followed as a thread, or, where the run has a tail scan, the best
// one at `at` is kept for the scan to read.
void StreamMatcher::Exit(Thread t, uint64_t at, std::vector<Thread>& list) {
    const uint32_t slot = set->stepBase[t.program] + t.step - 1;
    if (set->tailOf[slot] == ~0u) {
        Follow(t, at, list);
        return;
    }
    Group& g = groups[GroupAt(t.program, t.step - 1)];
    t.until = at;
    if (g.exitAt != at || Less(KeyOf(t), {g.exit.start, g.exit.program, &g.exit.path, false})) {
        g.exit = t;
        g.exitAt = at;
    }
    if (!g.tailListed) {
        Thread e;
        e.kind = Kind::Tail;
        e.group = uint32_t(&g - groups.data());
        e.program = g.program;
        list.push_back(e);
        g.tailListed = true;
    }
}

// Each tail scan takes byte b: a tail read whole is a match of the way out it started from.
void StreamMatcher::ReadTails(uint8_t b, uint64_t pos, std::vector<Thread>& list) {
    for (Group& g : groups) {
        const uint32_t ti = set->tailOf[set->stepBase[g.program] + g.step];
        if (ti == ~0u || (g.exitAt != pos && g.owners.empty()))
            continue;
        const MatchSet::Tail& tail = set->tails[ti];
        const MatchSet::Word* takes = &tail.accepts[size_t(b) * tail.words];
        uint64_t carry = g.exitAt == pos ? 1 : 0;
        for (size_t k = 0; k < tail.words; ++k) {
            const uint64_t w = g.bits[k];
            g.bits[k] = ((w << 1) | carry) & takes[k];
            carry = w >> 63;
        }
        if (g.exitAt == pos) {
            g.owners.push_back(g.exit);
            g.exitAt = UINT64_MAX;
        }
        const uint32_t last = tail.length - 1;
        if ((g.bits[last / 64] >> (last % 64)) & 1) {
            g.bits[last / 64] &= ~(uint64_t(1) << (last % 64));
            const uint64_t from = pos + 1 - tail.length;
            while (!g.owners.empty() && g.owners.front().until < from)
                g.owners.pop_front();
            if (!g.owners.empty() && g.owners.front().until == from) {
                Thread f = g.owners.front();
                g.owners.pop_front();
                for (const MatchSet::Tail::Mark& m : tail.marks) {
                    CaptureSpan& c = f.captures[m.capture - 1];
                    const uint32_t at = uint32_t(from + m.offset - f.start);
                    if (m.open)
                        c.offset = at;
                    else
                        c.length = at - c.offset;
                }
                f.kind = Kind::Found;
                f.step = uint32_t(set->programs[f.program].Steps().size());
                f.endedWithCr = tail.lastLineEnd && b == '\r';
                f.until = pos + 1;
                list.push_back(f);
            }
        }
        // Ways out whose reading failed stand for nothing.
        while (!g.owners.empty()) {
            const uint64_t j = pos - g.owners.front().until;
            if (j < tail.length && ((g.bits[j / 64] >> (j % 64)) & 1))
                break;
            g.owners.pop_front();
        }
    }
}

void StreamMatcher::Join(const Thread& t, uint64_t at) {
    const uint32_t gi = GroupAt(t.program, t.step);
    if (groups[gi].members.empty())
        groups[gi].listed = false;
    Group& g = groups[gi];
    Member m{t.start, at, ++memberIds, t.path, t.captures};
    const Key key = KeyOf(g, m);
    while (!g.members.empty() && Less(key, KeyOf(g, g.members.back())))
        g.members.pop_back();
    // Of equal priority: the same thread again.
    if (!g.members.empty() && !Less(KeyOf(g, g.members.back()), key))
        return;
    g.members.push_back(m);
    if (g.members.size() == 1)
        g.spawnedFor = m.id; // its way out was followed when it joined
}

// Brings a list of threads at `at` in order of priority and drops what cannot win: threads in
// a state a thread above them holds, and everything below a match that starts before its end.
void StreamMatcher::Normalize(std::vector<Thread>& list, uint64_t at) {
    for (int round = 0;; ++round) {
        for (const Thread& t : joining)
            Join(t, t.until);
        joining.clear();
        // A group whose front changed follows the new front's way out now.
        bool spawned = false;
        for (uint32_t gi = 0; gi < groups.size(); ++gi) {
            Group& g = groups[gi];
            if (g.members.empty()) {
                g.listed = false;
                continue;
            }
            if (!g.listed) {
                Thread e;
                e.kind = Kind::Group;
                e.group = gi;
                e.program = g.program;
                list.push_back(e);
                g.listed = true;
            }
            const Member& front = g.members.front();
            if (g.spawnedFor != front.id) {
                g.spawnedFor = front.id;
                Thread out;
                out.start = front.start;
                out.program = g.program;
                out.used = uint8_t(set->programs[g.program].CaptureCount());
                out.step = g.step + 1;
                out.path = front.path;
                out.path.exits[out.path.runs++] = uint32_t(at - front.start);
                out.captures = front.captures;
                Exit(out, at, list);
                spawned = true;
            }
        }
        if (spawned || !joining.empty())
            continue;
        // Mostly in order already: the threads are stepped in order and a step keeps it.
        const auto before = [this](const Thread& a, const Thread& b) { return Less(KeyOf(a), KeyOf(b)); };
        if (!std::is_sorted(list.begin(), list.end(), before)) {
            order.resize(list.size());
            for (uint32_t k = 0; k < list.size(); ++k)
                order[k] = k;
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return before(list[a], list[b]); });
            sorted.clear();
            for (uint32_t k : order)
                sorted.push_back(list[k]);
            list.swap(sorted);
        }
        ++seen.stamp;
        if (seen.step.size() < set->totalSteps) {
            seen.step.resize(set->totalSteps, 0);
            seen.afterCr.resize(set->totalSteps, 0);
        }
        uint64_t cutEnd = 0; // what starts before this is below a match that covers it
        founds.clear();
        bool changed = false;
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            Thread& t = list[i];
            if (t.kind == Kind::Group) {
                Group& g = groups[t.group];
                if (!g.listed || g.members.empty() || g.swept == seen.stamp)
                    continue;
                g.swept = seen.stamp;
                const uint64_t frontId = g.members.front().id;
                while (!g.members.empty() && g.members.front().start < cutEnd)
                    g.members.pop_front();
                if (g.members.empty()) {
                    g.listed = false;
                    continue;
                }
                changed |= g.members.front().id != frontId;
            } else if (t.kind == Kind::Tail) {
                Group& g = groups[t.group];
                if (!g.tailListed || g.tailSwept == seen.stamp)
                    continue;
                g.tailSwept = seen.stamp;
                const bool hadFront = !g.owners.empty();
                const uint64_t frontExit = hadFront ? g.owners.front().until : 0;
                while (!g.owners.empty() && g.owners.front().start < cutEnd)
                    g.owners.pop_front();
                if (g.exitAt != UINT64_MAX && g.exit.start < cutEnd)
                    g.exitAt = UINT64_MAX;
                if (g.owners.empty() && g.exitAt == UINT64_MAX) {
                    g.tailListed = false;
                    continue;
                }
                changed |= hadFront && (g.owners.empty() || g.owners.front().until != frontExit);
            } else if (t.start < cutEnd) {
                continue;
            } else if (t.kind == Kind::Found) {
                cutEnd = std::max(cutEnd, t.until);
                if (t.until == at) // found now: what joined a run before cannot have been trimmed
                    founds.push_back({KeyOf(t), t.until});
            } else if (t.kind != Kind::Skip && t.kind != Kind::Shape && t.kind != Kind::Varint &&
                       t.kind != Kind::Tail) {
                std::vector<uint64_t>& stamps = t.kind == Kind::AfterCr ? seen.afterCr : seen.step;
                uint64_t& s = stamps[set->stepBase[t.program] + t.step];
                if (s == seen.stamp)
                    continue;
                s = seen.stamp;
            }
            if (kept != i)
                list[kept] = t;
            ++kept;
        }
        list.resize(kept);
        // Ways out of a run below a match found now, starting before its end, cannot win.
        for (Group& g : groups)
            for (const auto& [key, end] : founds)
                std::erase_if(g.owners, [&](const Thread& o) {
                    return o.start < end && Less(key, {o.start, o.program, &o.path, false});
                });
        // Members further down a group than a match, starting before its end, cannot win either.
        for (Group& g : groups) {
            if (g.members.empty() || founds.empty())
                continue;
            const uint64_t frontId = g.members.front().id;
            for (const auto& [key, end] : founds) {
                // Members starting before the match's end come first (the starts grow along it).
                size_t k = 0;
                while (k < g.members.size() && g.members[k].start < end) {
                    if (Less(key, KeyOf(g, g.members[k])))
                        g.members.erase(g.members.begin() + std::ptrdiff_t(k));
                    else
                        ++k;
                }
            }
            if (g.members.empty()) {
                g.listed = false;
                changed = true;
                std::erase_if(list, [&](const Thread& t) { return t.kind == Kind::Group && &groups[t.group] == &g; });
            } else {
                changed |= g.members.front().id != frontId;
            }
        }
        if (!changed)
            return;
    }
}

void StreamMatcher::StartThreads(uint64_t pos, std::vector<Thread>& list) {
    // A match waiting for the threads above it covers its bytes: nothing starts inside it.
    for (const Thread& t : list)
        if (t.kind == Kind::Found && t.until > pos)
            return;
    const size_t at = size_t(pos - base);
    if (!set->tableProgram.empty()) {
        Candidates(at, mask.data());
        for (size_t k = 0; k < set->words; ++k) {
            MatchSet::Word bits = mask[k];
            while (bits) {
                const size_t bit = k * 64 + size_t(__builtin_ctzll(bits));
                bits &= bits - 1;
                Thread t;
                t.start = pos;
                t.program = set->tableProgram[bit];
                t.used = uint8_t(set->programs[t.program].CaptureCount());
                Follow(t, pos, list);
            }
        }
    }
    for (uint32_t s = 0; s < set->shapes.size(); ++s) {
        const MatchSet::Shape& shape = set->shapes[s];
        if (!shape.possible[0][buffer[at]])
            continue;
        Thread t;
        t.start = pos;
        t.program = shape.first;
        t.group = s;
        t.kind = Kind::Shape;
        list.push_back(t);
    }
}

// A shape's reader takes the byte; at the window's end the rules the bytes spell start, each
// brought up to now over the window (single bytes only, so one thread each).
void StreamMatcher::ReadShape(const Thread& t, uint8_t b, uint64_t pos, std::vector<Thread>& list) {
    const MatchSet::Shape& shape = set->shapes[t.group];
    if (!shape.possible[t.step][b])
        return;
    if (t.step + 1 < shape.width) {
        Thread n = t;
        ++n.step;
        list.push_back(n);
        return;
    }
    const auto hit = shape.programs.find(set->KeyHash(shape, &buffer[size_t(t.start - base)]));
    if (hit == shape.programs.end())
        return;
    std::vector<Thread> now, later;
    for (uint32_t program : hit->second) {
        Thread r;
        r.start = t.start;
        r.program = program;
        r.used = uint8_t(set->programs[program].CaptureCount());
        now.clear();
        Follow(r, t.start, now);
        for (uint64_t at = t.start; at <= pos && !now.empty(); ++at) {
            later.clear();
            for (const Thread& x : now)
                Consume(x, At(at), at, at == pos ? list : later);
            now.swap(later);
        }
    }
}

// One byte for every thread: those that go on without it first (after a CR, no LF), the new
// starts, then the byte itself.
void StreamMatcher::Step(uint64_t pos, std::vector<RuleMatch>& out) {
    const uint8_t b = At(pos);
    const bool goOn = b != '\n' && std::any_of(threads.begin(), threads.end(),
                                                [](const Thread& t) { return t.kind == Kind::AfterCr; });
    if (goOn) {
        next.clear();
        for (const Thread& t : threads) {
            if (t.kind == Kind::AfterCr) {
                Thread n = t;
                n.kind = Kind::Step;
                ++n.step;
                Follow(n, pos, next);
            } else {
                next.push_back(t);
            }
        }
    } else {
        next.swap(threads);
    }
    // An LF right after a match that ended with a CR belongs to it.
    bool lfTaken = b == '\n' && lfAt == pos;
    for (const Thread& t : next)
        lfTaken |= b == '\n' && t.kind == Kind::Found && t.endedWithCr && t.until == pos;
    if (!lfTaken)
        StartThreads(pos, next);
    // A run's members with no room left go before they would take the byte.
    for (Group& g : groups)
        while (!g.members.empty() && pos - g.members.front().entry >= kMaxAnyRun)
            g.members.pop_front();
    Normalize(next, pos);
    threads.swap(next);

    next.clear();
    ReadTails(b, pos, next);
    for (const Thread& t : threads) {
        if (t.kind == Kind::Tail) {
            next.push_back(t);
            continue;
        }
        if (t.kind != Kind::Group) {
            Consume(t, b, pos, next);
            continue;
        }
        Group& g = groups[t.group];
        if (IsLineEnd(b)) {
            g.members.clear(); // a run never spans a line end
            g.listed = false;
            continue;
        }
        // Every member takes the byte; only the front's way out can win.
        const Member& front = g.members.front();
        Thread o;
        o.start = front.start;
        o.program = g.program;
        o.used = uint8_t(set->programs[g.program].CaptureCount());
        o.step = g.step + 1;
        o.path = front.path;
        o.path.exits[o.path.runs++] = uint32_t(pos + 1 - front.start);
        o.captures = front.captures;
        g.spawnedFor = front.id;
        Exit(o, pos + 1, next);
        next.push_back(t);
    }
    Normalize(next, pos + 1);
    threads.swap(next);
    Commit(out);
}

// The end of a whole message: a CR that ended it ends its line, and nothing else can grow.
void StreamMatcher::Finish(std::vector<RuleMatch>& out) {
    const uint64_t end = base + buffer.size();
    next.clear();
    for (const Thread& t : threads) {
        if (t.kind == Kind::AfterCr) {
            Thread n = t;
            n.kind = Kind::Step;
            ++n.step;
            Follow(n, end, next);
        } else if (t.kind == Kind::Found || t.kind == Kind::Group) {
            next.push_back(t);
        }
    }
    Normalize(next, end);
    threads.clear();
    for (const Thread& t : next)
        if (t.kind == Kind::Found)
            threads.push_back(t);
    groups.clear();
    std::fill(groupOf.begin(), groupOf.end(), ~0u);
    Commit(out);
}

// Matches with no thread above them are final.
void StreamMatcher::Commit(std::vector<RuleMatch>& out) {
    size_t n = 0;
    while (n < threads.size() && threads[n].kind == Kind::Found) {
        Emit(threads[n], out);
        if (threads[n].endedWithCr)
            lfAt = threads[n].until;
        ++n;
    }
    if (n > 0)
        threads.erase(threads.begin(), threads.begin() + std::ptrdiff_t(n));
}

void StreamMatcher::Emit(const Thread& f, std::vector<RuleMatch>& out) {
    RuleMatch& m = out.emplace_back();
    m.rule = set->tags[f.program];
    m.start = f.start;
    m.bytes.assign(buffer.begin() + std::ptrdiff_t(f.start - base), buffer.begin() + std::ptrdiff_t(f.until - base));
    m.captureCount = set->programs[f.program].CaptureCount();
    std::copy_n(f.captures.begin(), m.captureCount, m.captures.begin());
}

void StreamMatcher::Search(std::vector<RuleMatch>& out) {
    const uint64_t end = base + buffer.size();
    bool anyUnanchored = false;
    for (MatchSet::Word x : set->unanchored)
        anyUnanchored |= x != 0;
    while (scanned < end) {
        if (threads.empty() && !anyUnanchored && !(lfAt == scanned)) {
            scanned = base + SkipToCandidate(size_t(scanned - base));
            if (scanned >= end)
                break;
        }
        Step(scanned, out);
        ++scanned;
    }
}

} // namespace rules

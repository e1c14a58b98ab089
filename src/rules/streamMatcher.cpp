#include "rules/streamMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace rules {

MatchSet::MatchSet(std::vector<MatchProgram> programsIn, std::vector<int> tagsIn)
    : programs(std::move(programsIn)), tags(std::move(tagsIn)) {
    tags.resize(programs.size(), -1);
    ShareAnchors();
    words = std::max<size_t>(1, (programs.size() + 63) / 64);
    unanchored.assign(words, 0);
    for (const MatchProgram& p : programs)
        if (p.AnchorCount() > 0)
            offsets.push_back(p.AnchorOffset());
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    tables.assign(offsets.size() * 256 * words, 0);
    atOffset.assign(offsets.size() * words, 0);
    for (size_t i = 0; i < programs.size(); ++i) {
        const MatchProgram& p = programs[i];
        maxLength = std::max(maxLength, p.MaxLength());
        const Word bit = Word(1) << (i % 64);
        if (p.AnchorCount() == 0) {
            unanchored[i / 64] |= bit;
            continue;
        }
        const size_t o =
            size_t(std::lower_bound(offsets.begin(), offsets.end(), p.AnchorOffset()) - offsets.begin());
        atOffset[o * words + i / 64] |= bit;
        for (int a = 0; a < p.AnchorCount(); ++a) {
            tables[(o * 256 + p.AnchorByte(a)) * words + i / 64] |= bit;
            offsetBits[p.AnchorByte(a)] |= 1u << p.AnchorOffset();
        }
    }
    prefix.assign(kPrefix * 256 * words, 0);
    for (size_t i = 0; i < programs.size(); ++i)
        for (uint32_t j = 0; j < kPrefix; ++j)
            for (int b = 0; b < 256; ++b)
                if (programs[i].MayHave(j, uint8_t(b)))
                    prefix[(j * 256 + size_t(b)) * words + i / 64] |= Word(1) << (i % 64);
    if (!offsets.empty())
        lookAhead = offsets.back();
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
}

void StreamMatcher::Reset() {
    buffer.clear();
    cursor = 0;
    streamAt = 0;
    lfBelongsToMatch = false;
}

void StreamMatcher::SetRules(std::shared_ptr<const MatchSet> setIn, std::vector<RuleMatch>& out) {
    set = std::move(setIn);
    mask.assign(set->words, 0);
    Search(out);
}

void StreamMatcher::Feed(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out) {
    if (bytes.empty())
        return;
    // Drop what was consumed once it outweighs the kept tail, so moving the tail stays cheap.
    if (cursor > 0 && cursor >= buffer.size() - cursor) {
        buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(cursor));
        cursor = 0;
    }
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    Search(out);
    if (cursor == buffer.size()) {
        buffer.clear();
        cursor = 0;
    }
}

void StreamMatcher::FeedWhole(std::span<const uint8_t> bytes, std::vector<RuleMatch>& out) {
    streamAt += buffer.size() - cursor;
    buffer.assign(bytes.begin(), bytes.end());
    cursor = 0;
    lfBelongsToMatch = false;
    whole = true;
    Search(out);
    whole = false;
    streamAt += buffer.size() - cursor;
    buffer.clear();
    cursor = 0;
    lfBelongsToMatch = false;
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

void StreamMatcher::Search(std::vector<RuleMatch>& out) {
    const size_t size = buffer.size();
    const size_t w = set->words;
    const uint8_t* data = buffer.data();
    bool anyUnanchored = false;
    for (MatchSet::Word x : set->unanchored)
        anyUnanchored |= x != 0;
    const uint32_t* offsetBits = set->offsetBits.data();
    size_t at = cursor;
    // Where the scan goes on when the position after the last one it marked is looked at next.
    size_t resumeAt = SIZE_MAX, resumeByte = 0;
    uint32_t pending = 0;
    while (at < size) {
        if (lfBelongsToMatch) {
            lfBelongsToMatch = false;
            if (data[at] == '\n') {
                ++at;
                continue;
            }
        }
        // Fast path: while every anchor is in view, find the next position that an anchor byte
        // marks. Bit o of `pending` stands for the position o bytes before byte i; once byte
        // i = p + lookAhead is read, position p has all its anchors counted.
        if (!anyUnanchored) {
            const size_t end = size > set->lookAhead ? size - set->lookAhead : 0;
            if (at < end) {
                const uint32_t final = 1u << set->lookAhead;
                size_t i = at;
                if (at == resumeAt) {
                    i = resumeByte;
                } else {
                    pending = 0;
                }
                for (; i < size; ++i) {
                    pending = (pending << 1) | offsetBits[data[i]];
                    if ((pending & final) && i >= at + set->lookAhead)
                        break;
                }
                if (i >= size) {
                    at = end;
                } else {
                    at = i - set->lookAhead;
                    resumeAt = at + 1;
                    resumeByte = i + 1;
                }
            }
            if (at >= size)
                break;
        }
        Candidates(at, mask.data());
        bool decided = true;
        bool matched = false;
        for (size_t k = 0; k < w && decided && !matched; ++k) {
            MatchSet::Word bits = mask[k];
            while (bits) {
                const size_t i = k * 64 + size_t(__builtin_ctzll(bits));
                bits &= bits - 1;
                const MatchOutcome r = set->programs[i].Run(data + at, size - at, whole);
                if (r.result == MatchResult::NoMatch)
                    continue;
                if (r.result == MatchResult::NeedMore) {
                    decided = false; // an earlier rule might still match here: wait
                    break;
                }
                RuleMatch& m = out.emplace_back();
                m.rule = set->tags[i];
                m.start = streamAt + (at - cursor);
                m.bytes.assign(data + at, data + at + r.length);
                m.captureCount = set->programs[i].CaptureCount();
                m.captures = r.captures;
                at += r.length;
                lfBelongsToMatch = r.endedWithCr;
                matched = true;
                break;
            }
        }
        if (!decided)
            break;
        if (!matched)
            ++at;
    }
    streamAt += at - cursor;
    cursor = at;
}

} // namespace rules

#include "customsend/triggerPages.h"

#include "data/codec.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

// Up to this many pending bytes per distinct first byte, one pass over the bytes is cheaper
// than one memchr per first byte (measured: a memchr call costs about as much as 16 bytes of
// the pass).
constexpr int64_t kScanBytesPerFirstByte = 16;

// The first position from `from` on whose byte is wanted, or length.
int64_t FirstWanted(const uint8_t* bytes, int64_t from, int64_t length,
                    const std::array<uint8_t, 256>& wanted) {
    int64_t i = from;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* b = bytes + i;
        if (wanted[b[0]] | wanted[b[1]] | wanted[b[2]] | wanted[b[3]] | wanted[b[4]] | wanted[b[5]] |
            wanted[b[6]] | wanted[b[7]])
            break;
    }
    for (; i < length; ++i)
        if (wanted[bytes[i]])
            return i;
    return length;
}

int32_t MarkOf(size_t length) {
    return length > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

// Where trigger matches data when its first byte is searched from `from` on: p + f, or -1.
// (The caller has checked that f does not exceed the bytes pending since the mark.)
int64_t MatchEnd(const ByteBuffer& data, int64_t from, const ByteBuffer& trigger) {
    const int64_t length = static_cast<int64_t>(data.size());
    const int64_t f = static_cast<int64_t>(trigger.size());
    if (from >= length)
        return -1;
    const void* hit = std::memchr(data.data() + from, trigger[0], static_cast<size_t>(length - from));
    if (hit == nullptr)
        return -1;
    const int64_t p = static_cast<const uint8_t*>(hit) - data.data();
    if (p + f > length || std::memcmp(data.data() + p, trigger.data(), static_cast<size_t>(f)) != 0)
        return -1;
    return p + f;
}

} // namespace

QString TooManyPagesText(size_t pages) {
    return QCoreApplication::translate("CustomSend",
                                       "トリガーページが多すぎるため読み込めません（%1ページ、上限%2ページ）")
        .arg(pages)
        .arg(kMaxShownPages);
}

QString PageLimitText() {
    return QCoreApplication::translate("CustomSend", "トリガーページは%1ページまでです").arg(kMaxShownPages);
}

QString TriggerPageLabel(int index) {
    return QString::asprintf("Page%d", index + 1);
}

int AddTriggerPage(std::vector<TRIGGERDATA>& pages) {
    pages.push_back(TRIGGERDATA{});
    pages.back().enabled = true;
    return static_cast<int>(pages.size()) - 1;
}

bool CanDeleteTriggerPage(const std::vector<TRIGGERDATA>& pages) {
    return pages.size() > 1;
}

int DeleteTriggerPage(int selected, std::vector<TRIGGERDATA>& pages) {
    const int count = static_cast<int>(pages.size());
    if (count <= 1 || selected < 0 || selected >= count)
        return std::clamp(selected, 0, std::max(0, count - 1));
    pages.erase(pages.begin() + selected);
    return std::min(selected, count - 2);
}

void StoreTriggerPage(TRIGGERDATA& record, const DataEditor& triggerEditor, int triggerMode,
                      const DataEditor& answerEditor, int answerMode, bool enabledChecked) {
    ParseEditor(triggerMode, triggerEditor, record.trigger);
    ParseEditor(answerMode, answerEditor, record.sendData);
    record.enabled = enabledChecked;
}

bool ShowTriggerPage(const TRIGGERDATA& record, DataEditor& triggerEditor, int triggerMode,
                     DataEditor& answerEditor, int answerMode) {
    ShowBuffer(triggerMode, triggerEditor, record.trigger);
    ShowBuffer(answerMode, answerEditor, record.sendData);
    return record.enabled;
}

void SetTriggerMarksToLengths(std::span<const ByteBuffer> channelBuffers, std::span<int32_t> marks) {
    const size_t n = std::min(channelBuffers.size(), marks.size());
    for (size_t i = 0; i < n; ++i)
        marks[i] = MarkOf(channelBuffers[i].size());
}

int CheckTriggers(const TriggerChannels& channels, const std::vector<TRIGGERDATA>& pages,
                  std::span<int32_t> marks) {
    // The pages that can match, in tab order (an empty trigger has no first byte to look for).
    struct Candidate {
        const TRIGGERDATA* page;
        int64_t length;
    };
    std::vector<Candidate> candidates;
    std::array<uint8_t, 256> wanted{}; // the candidates' first bytes
    int distinctFirstBytes = 0;
    int64_t shortest = INT64_MAX;
    for (const TRIGGERDATA& page : pages) {
        if (!page.enabled || page.trigger.empty())
            continue;
        candidates.push_back({&page, static_cast<int64_t>(page.trigger.size())});
        shortest = std::min(shortest, candidates.back().length);
        distinctFirstBytes += wanted[page.trigger[0]] == 0;
        wanted[page.trigger[0]] = 1;
    }
    if (candidates.empty())
        return 0;

    const int64_t available = static_cast<int64_t>(std::min(channels.buffers.size(), marks.size()));
    TriggerCheckMemo* memo = channels.memo;
    if (memo) {
        bool same = memo->rewrites == channels.rewrites && memo->triggers.size() == pages.size() &&
                    memo->mark.size() == size_t(available);
        for (size_t i = 0; same && i < pages.size(); ++i)
            same = memo->triggers[i].first == pages[i].enabled && memo->triggers[i].second == pages[i].trigger;
        if (!same) {
            memo->rewrites = channels.rewrites;
            memo->triggers.clear();
            for (const TRIGGERDATA& page : pages)
                memo->triggers.emplace_back(page.enabled, page.trigger);
            memo->mark.assign(size_t(available), 0);
            memo->length.assign(size_t(available), -1);
        }
    }
    const int64_t first = std::max<int64_t>(0, channels.first);
    const int64_t end = std::min<int64_t>(available, int64_t(channels.first) + std::max(0, channels.count));
    int matches = 0;
    for (int64_t c = first; c < end; ++c) {
        const ByteBuffer& data = channels.buffers[static_cast<size_t>(c)];
        const int64_t mark = marks[static_cast<size_t>(c)];
        const int64_t length = static_cast<int64_t>(data.size());
        const int64_t pending = length - mark;
        // The idle case: nothing new since the mark costs one subtraction.
        if (pending < shortest)
            continue;
        if (memo && memo->length[size_t(c)] == length && memo->mark[size_t(c)] == mark)
            continue; // searched before with these bytes and these triggers: no match
        // Unmatched bytes stay pending and are searched again on every tick. For a short
        // range one pass beats a memchr per page: find the first byte that any trigger begins
        // with; no page's first byte stands before it, so every search may start there.
        int64_t from = std::max<int64_t>(0, mark);
        if (length - from <= kScanBytesPerFirstByte * distinctFirstBytes) {
            from = FirstWanted(data.data(), from, length, wanted);
            if (from == length) {
                if (memo) {
                    memo->mark[size_t(c)] = mark;
                    memo->length[size_t(c)] = length;
                }
                continue;
            }
        }
        bool matched = false;
        for (const Candidate& candidate : candidates) {
            if (candidate.length > pending)
                continue;
            const int64_t matchEnd = MatchEnd(data, from, candidate.page->trigger);
            if (matchEnd < 0)
                continue;
            marks[static_cast<size_t>(c)] = MarkOf(static_cast<size_t>(matchEnd));
            ++matches;
            const int channel = static_cast<int>(c);
            const ByteBuffer& answer = candidate.page->sendData;
            if (!answer.empty() && channels.send && (!channels.isAnswered || channels.isAnswered(channel)))
                channels.send(channel, answer);
            matched = true;
            break;
        }
        if (memo && !matched) {
            memo->mark[size_t(c)] = mark;
            memo->length[size_t(c)] = length;
        }
    }
    return matches;
}

#include "customsend/triggerPages.h"

#include "data/codec.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

int32_t MarkOf(size_t length) {
    return length > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

// Where record matches data from mark on: p + f, or -1.
int64_t MatchEnd(const ByteBuffer& data, int64_t mark, const ByteBuffer& trigger) {
    const int64_t length = static_cast<int64_t>(data.size());
    const int64_t f = static_cast<int64_t>(trigger.size());
    if (f == 0 || f > length - mark)
        return -1;
    const int64_t from = std::max<int64_t>(0, mark);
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
    // A channel with fewer pending bytes than the shortest enabled trigger cannot match: the
    // common idle case costs one subtraction per channel.
    size_t shortest = SIZE_MAX;
    for (const TRIGGERDATA& page : pages)
        if (page.enabled && !page.trigger.empty())
            shortest = std::min(shortest, page.trigger.size());
    if (shortest == SIZE_MAX)
        return 0;

    const int64_t available = static_cast<int64_t>(std::min(channels.buffers.size(), marks.size()));
    const int64_t first = std::max<int64_t>(0, channels.first);
    const int64_t end = std::min<int64_t>(available, int64_t(channels.first) + std::max(0, channels.count));
    int matches = 0;
    for (int64_t c = first; c < end; ++c) {
        const ByteBuffer& data = channels.buffers[static_cast<size_t>(c)];
        const int64_t mark = marks[static_cast<size_t>(c)];
        if (static_cast<int64_t>(data.size()) - mark < static_cast<int64_t>(shortest))
            continue;
        for (const TRIGGERDATA& page : pages) {
            if (!page.enabled)
                continue;
            const int64_t matchEnd = MatchEnd(data, mark, page.trigger);
            if (matchEnd < 0)
                continue;
            marks[static_cast<size_t>(c)] = MarkOf(static_cast<size_t>(matchEnd));
            ++matches;
            const int channel = static_cast<int>(c);
            if (!page.sendData.empty() && channels.send &&
                (!channels.isAnswered || channels.isAnswered(channel)))
                channels.send(channel, page.sendData);
            break;
        }
    }
    return matches;
}

#include "log/logStore.h"

#include "platform/prefault.h"

#include <QTime>

#include <climits>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

int LogStore::Append(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, int msOfDay,
                     const QString& sourceText, const QString& peerAddress, int64_t day) {
    Entry e{};
    e.first = static_cast<uint32_t>(records);
    e.channel = channel;
    e.stamp = type << kTypeShift | (static_cast<uint32_t>(msOfDay) & ((1u << kTypeShift) - 1));
    const int n = LogRecordCount(type, count, bytes);
    if (n == 0)
        return 0;
    // The list counts its rows in an int.
    if (records + size_t(n) > size_t(INT_MAX))
        return 0;
    if (!IsLogTraffic(type)) {
        e.at = texts.Size();
        texts.PushBack(IsPeerEvent(type) ? peerAddress : sourceText);
    } else {
        e.at = arenaBytes;
        e.count = count;
        constexpr size_t block = size_t(1) << kArenaShift;
        for (size_t done = 0; done < size_t(count);) {
            const size_t within = size_t(arenaBytes & (block - 1));
            if (within == 0 && arenaBytes >> kArenaShift == arena.size()) {
                arena.push_back(std::make_unique_for_overwrite<uint8_t[]>(block));
                platform::PrefaultPages(arena.back().get(), block);
            }
            const size_t put = std::min(block - within, size_t(count) - done);
            std::memcpy(arena[size_t(arenaBytes >> kArenaShift)].get() + within, bytes + done, put);
            done += put;
            arenaBytes += put;
        }
    }
    entries.PushBack(e);
    if (days.empty() ? day != kNoDay : days.back().day != day)
        days.push_back(DayStart{records, day});
    records += size_t(n);
    return n;
}

int LogStore::AppendEmpty(uint32_t type, int32_t channel, int msOfDay, int64_t day) {
    if (!IsLogTraffic(type) || records + 1 > size_t(INT_MAX))
        return 0;
    Entry e{};
    e.first = static_cast<uint32_t>(records);
    e.channel = channel;
    e.stamp = type << kTypeShift | (static_cast<uint32_t>(msOfDay) & ((1u << kTypeShift) - 1));
    e.at = arenaBytes;
    e.count = 0;
    entries.PushBack(e);
    if (days.empty() ? day != kNoDay : days.back().day != day)
        days.push_back(DayStart{records, day});
    ++records;
    return 1;
}

int64_t LogStore::DayOf(size_t record) const {
    // Finds the first run that starts after record; the one before it holds the day. Records
    // before the first run have none.
    const auto after = std::upper_bound(days.begin(), days.end(), record,
                                        [](size_t r, const DayStart& d) { return r < d.first; });
    return after == days.begin() ? kNoDay : std::prev(after)->day;
}

// Needs at least one entry; At checks the range before it calls.
size_t LogStore::EntryOf(size_t record) const {
    // The last entry whose first record is at or before record.
    size_t lo = 0, hi = entries.Size();
    // The entry sought stays in [lo, hi), so lo is the answer once a single entry is left.
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (entries[mid].first <= record)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

void LogStore::ReadBytes(uint64_t at, int n, uint8_t* out) const {
    constexpr uint64_t block = uint64_t(1) << kArenaShift;
    while (n > 0) {
        const size_t within = size_t(at & (block - 1));
        const int take = static_cast<int>(std::min<uint64_t>(block - within, uint64_t(n)));
        std::memcpy(out, arena[size_t(at >> kArenaShift)].get() + within, size_t(take));
        out += take;
        at += uint64_t(take);
        n -= take;
    }
}

void LogStore::RowOf(const Entry& e, size_t record, Row& row) const {
    row.type = e.stamp >> kTypeShift;
    row.channel = e.channel;
    row.msOfDay = static_cast<int>(e.stamp & ((1u << kTypeShift) - 1));
    row.day = days.empty() ? kNoDay : DayOf(record);
    if (IsLogTraffic(row.type)) {
        // Bytes of the event that earlier records cover. For 40 bytes, the third record skips 32
        // and gets the remaining 8.
        const int64_t skip = int64_t(record - e.first) * kLogChunkBytes;
        row.text = nullptr;
        row.count = static_cast<int>(std::min<int64_t>(kLogChunkBytes, e.count - skip));
        ReadBytes(e.at + uint64_t(skip), row.count, row.bytes);
    } else {
        // Points into texts without a copy, so the row's text must not be used after Clear.
        row.text = &texts[size_t(e.at)];
        row.count = 0;
    }
}

LogStore::Row LogStore::At(size_t i) const {
    Row row;
    // Past the end the row keeps its default values.
    if (i < records)
        RowOf(entries[EntryOf(i)], i, row);
    return row;
}

SOCKETDATA LogStore::RecordOf(const Row& row, platform::TextCode code) {
    SOCKETDATA r;
    r.channel = row.channel;
    r.type = row.type;
    r.time = LogTimeText(QTime::fromMSecsSinceStartOfDay(row.msOfDay));
    if (row.text) {
        r.text = *row.text;
    } else {
        r.text = LogHexDump(row.bytes, row.count);
        r.ascii = LogAsciiText(row.bytes, row.count, code);
    }
    return r;
}

SOCKETDATA LogStore::Record(size_t i) const {
    return i < records ? RecordOf(At(i), textCode) : SOCKETDATA{};
}

void LogStore::Clear() {
    days.clear();
    // Clearing a vector keeps its capacity, so shrink_to_fit asks for that memory back too.
    days.shrink_to_fit();
    entries.Clear();
    texts.Clear();
    arena.clear();
    arena.shrink_to_fit();
    arenaBytes = 0;
    records = 0;
#if defined(__GLIBC__)
    // Freed blocks below the top of the heap stay mapped otherwise; a long log is hundreds of
    // megabytes the user cleared to get back.
    malloc_trim(0);
#endif
}

size_t LogStore::HeapBytes() const {
    // Counts capacity, not length, and arena blocks in full, so the sum is what is held and not
    // what is used.
    size_t textBytes = 0;
    for (size_t i = 0; i < texts.Size(); ++i)
        textBytes += size_t(texts[i].capacity()) * sizeof(QChar);
    return days.capacity() * sizeof(DayStart) + entries.HeapBytes() + texts.HeapBytes() + textBytes + arena.size() * (size_t(1) << kArenaShift) +
           arena.capacity() * sizeof(void*);
}

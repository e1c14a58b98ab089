#pragma once
// The log store: the records of every event, kept compact. One entry per event holds what
// its records share (time, type, channel); the traffic bytes live in one growing arena, and a
// record's texts (hex dump, characters) are made from them when it is drawn, copied or saved.
// A 16-byte traffic record costs its 16 bytes plus a share of one 24-byte entry. Everything grows
// in fixed-size blocks, so an append never copies what is already stored.
#include "log/logRecords.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace logstore_detail {

// A growable array of fixed-size blocks: elements never move, and growing allocates one block.
template <class T, int Shift> class BlockArray {
public:
    static constexpr size_t kBlock = size_t(1) << Shift;

    void PushBack(T value) {
        if (count == blocks.size() * kBlock)
            blocks.push_back(std::make_unique<T[]>(kBlock));
        (*this)[count++] = std::move(value);
    }
    T& operator[](size_t i) { return blocks[i >> Shift][i & (kBlock - 1)]; }
    const T& operator[](size_t i) const { return blocks[i >> Shift][i & (kBlock - 1)]; }
    size_t Size() const { return count; }
    T& Back() { return (*this)[count - 1]; }
    void Clear() {
        blocks.clear();
        blocks.shrink_to_fit();
        count = 0;
    }
    size_t HeapBytes() const {
        return blocks.size() * kBlock * sizeof(T) + blocks.capacity() * sizeof(void*);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks;
    size_t count = 0;
};

} // namespace logstore_detail

class LogStore {
public:
    // One record as stored, before its texts are made.
    struct Row {
        uint32_t type = 0;
        int32_t channel = -1;
        int msOfDay = 0;               // the time of the event
        int64_t day = kNoDay;          // its local date (LogClock's count), kNoDay if not given
        const QString* text = nullptr; // events: source text or peer address; traffic: null
        int count = 0;                 // traffic: bytes in this record, 1 to 16
        uint8_t bytes[kLogChunkBytes] = {};
    };

    static constexpr int64_t kNoDay = INT64_MIN;
    // Appends the records of one event, as BuildLogRecords builds them, stamped with msOfDay
    // (milliseconds since midnight) and the day (for the CSV's dates); answers how many.
    int Append(uint32_t type, int32_t channel, int32_t count, const uint8_t* bytes, int msOfDay,
               const QString& sourceText, const QString& peerAddress, int64_t day = kNoDay);
    // One traffic record of no bytes (an empty datagram); answers 1.
    int AppendEmpty(uint32_t type, int32_t channel, int msOfDay, int64_t day = kNoDay);
    size_t Size() const { return records; }
    bool Empty() const { return records == 0; }
    Row At(size_t i) const;
    // Record i as BuildLogRecords would have built it.
    SOCKETDATA Record(size_t i) const;
    static SOCKETDATA RecordOf(const Row& row, platform::TextCode code = platform::TextCode::Cp932);
    // The code page the characters are read in: every record, old and new, reads in it.
    void SetTextCode(platform::TextCode code) { textCode = code; }
    platform::TextCode TextCode() const { return textCode; }
    // Calls f(const Row&) for records [from, to) in order, without a search per record.
    template <class F> void Visit(size_t from, size_t to, F&& f) const;
    // Removes every record and gives the memory back.
    void Clear();
    // Heap held by the store.
    size_t HeapBytes() const;

private:
    struct Entry {
        uint64_t at;    // traffic: arena offset of the first byte; events: index into texts
        uint32_t first; // the first record's index
        int32_t count;  // traffic: the call's byte count; events: 0
        int32_t channel;
        uint32_t stamp; // type << kTypeShift | milliseconds since midnight
    };
    static constexpr int kTypeShift = 27; // a day has fewer than 2^27 ms
    static constexpr int kArenaShift = 16;

    size_t EntryOf(size_t record) const;
    void RowOf(const Entry& e, size_t record, Row& row) const;
    void ReadBytes(uint64_t at, int n, uint8_t* out) const;

    // The day of the records from each first record on: a new entry only when the day changes.
    struct DayStart {
        size_t first;
        int64_t day;
    };
    int64_t DayOf(size_t record) const;

    std::vector<DayStart> days;
    logstore_detail::BlockArray<Entry, 12> entries;
    logstore_detail::BlockArray<QString, 8> texts;
    std::vector<std::unique_ptr<uint8_t[]>> arena; // blocks of 2^kArenaShift bytes
    uint64_t arenaBytes = 0;
    size_t records = 0;
    platform::TextCode textCode = platform::TextCode::Cp932;
};

template <class F> void LogStore::Visit(size_t from, size_t to, F&& f) const {
    if (from >= to || from >= records)
        return;
    to = std::min(to, records);
    Row row;
    size_t e = EntryOf(from);
    for (size_t i = from; i < to; ++i) {
        while (e + 1 < entries.Size() && entries[e + 1].first <= i)
            ++e;
        RowOf(entries[e], i, row);
        f(static_cast<const Row&>(row));
    }
}

// The store's records by value, for code that reads them as a sequence (tests, mostly):
// size(), [i], front(), back() and a range-for each make the record's texts.
class LogRecordsView {
public:
    explicit LogRecordsView(const LogStore& s) : store(&s) {}
    size_t size() const { return store->Size(); }
    bool empty() const { return store->Empty(); }
    SOCKETDATA operator[](size_t i) const { return store->Record(i); }
    SOCKETDATA front() const { return store->Record(0); }
    SOCKETDATA back() const { return store->Record(store->Size() - 1); }

    struct iterator {
        const LogStore* store;
        size_t i;
        SOCKETDATA operator*() const { return store->Record(i); }
        iterator& operator++() {
            ++i;
            return *this;
        }
        bool operator==(const iterator& o) const { return i == o.i; }
    };
    iterator begin() const { return {store, 0}; }
    iterator end() const { return {store, store->Size()}; }

private:
    const LogStore* store;
};

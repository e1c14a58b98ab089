#pragma once
// The capture: every reception and send with its time stamp, and every connection's endpoints,
// open and end, kept while the program runs, whether or not the log window is shown. The pcapng
// writer reads it; so may any other consumer, each with its own cursor.
//
// Records sit back to back in 64 KiB chunks, each a few bytes of header (connection and kind,
// time step, length, as varints) before its bytes. The oldest records go first when the byte or
// record limit is passed; the count of dropped records is kept for a note to the user.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class CaptureTransport : uint8_t { Tcp, Udp };

// Microseconds since 1970-01-01 UTC, from the system clock.
int64_t CaptureNowUs();

struct CaptureAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{}; // IPv4: the first 4, network order

    bool operator==(const CaptureAddress&) const = default;
};
// Reads "192.0.2.1" or "2001:db8::1" (brackets and an IPv4-mapped form accepted); false on
// anything else, leaving out untouched.
bool ParseCaptureAddress(std::string_view text, CaptureAddress& out);
std::string CaptureAddressText(const CaptureAddress& address);

struct CaptureEndpoint {
    CaptureAddress address;
    uint16_t port = 0;

    bool operator==(const CaptureEndpoint&) const = default;
};

// What a record tells: bytes one way, or a connection's start or end and who ended it.
enum class CaptureKind : uint8_t {
    Received, // peer to us
    Sent,     // us to peer
    Opened,
    FinByPeer,
    FinByUs,
    ResetByPeer,
    ResetByUs,
};
inline bool CaptureEnds(CaptureKind k) {
    return k >= CaptureKind::FinByPeer;
}

struct CaptureConnection {
    uint32_t id = 0;
    int channel = -1;
    CaptureTransport transport = CaptureTransport::Tcp;
    CaptureEndpoint local;
    CaptureEndpoint peer;
    bool weConnected = false; // we connected to the peer (client mode), or it to us
    bool ended = false;
};

struct CaptureRecord {
    uint64_t index = 0; // counts every record ever added, dropped or not
    int64_t timeUs = 0;
    uint32_t connection = 0;
    CaptureKind kind = CaptureKind::Received;
    std::span<const uint8_t> bytes;
};

// Where a reader of the store stopped.
struct CaptureCursor {
    uint64_t index = 0; // the next record to read
    uint64_t chunk = 0; // the chunk that holds it, by serial number
    size_t offset = 0;  // its place in that chunk
    int64_t baseUs = 0; // the time its step starts from
    bool placed = false;
};

class CaptureStore;

// Told of every record as it is added, before any limit can drop it: a writer that streams the
// capture out keeps every record whatever the store keeps in memory.
class CaptureListener {
public:
    virtual ~CaptureListener() = default;
    virtual void CaptureAdded(const CaptureStore& store, const CaptureRecord& record) = 0;
};

struct CaptureLimits {
    uint64_t maxBytes = uint64_t(64) << 20; // record headers and bytes
    uint64_t maxRecords = 1'000'000;
};

class CaptureStore {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;

    // A new connection (its channel, transport, endpoints and who connected; the id and ended
    // are the store's); answers its id for the records that follow.
    uint32_t Open(const CaptureConnection& connection, int64_t timeUs);
    // Bytes received from (Received) or sent to (Sent) the peer of an open connection. Over
    // UDP each call is one datagram, kept also when it is empty.
    void Add(uint32_t connection, CaptureKind direction, std::span<const uint8_t> bytes, int64_t timeUs);
    // The connection's end; later records for it are ignored.
    void End(uint32_t connection, CaptureKind how, int64_t timeUs);

    // Drops the oldest records at once if the new limits are passed. At least the newest record
    // is kept, even if it alone is larger than the byte limit.
    void SetLimits(const CaptureLimits& limits);
    const CaptureLimits& Limits() const { return limits; }
    void Clear(); // the user's clear: drops every record, not counted as dropped by the limit

    uint64_t FirstIndex() const { return firstIndex; }
    uint64_t NextIndex() const { return nextIndex; }
    uint64_t RecordCount() const { return nextIndex - firstIndex; }
    uint64_t StoredBytes() const { return storedBytes; }
    uint64_t DroppedRecords() const { return droppedRecords; }
    // The bytes received and sent of the records the limit dropped.
    uint64_t DroppedBytes() const { return droppedBytes; }

    // Listeners are told in the order they were added; one removes itself before it goes.
    void AddListener(CaptureListener* listener);
    void RemoveListener(CaptureListener* listener);
    // Heap held by the records (chunk capacities) and the connection table.
    size_t HeapBytes() const;

    // The connection, or null once all its records are gone.
    const CaptureConnection* Connection(uint32_t id) const;

    // Calls f(const CaptureRecord&) for each kept record with index >= from, oldest first.
    template <class F> void ForEach(uint64_t from, F&& f) const {
        CaptureCursor cursor;
        cursor.index = from;
        ForEach(cursor, f);
    }
    // The same from where cursor stopped (or from cursor.index), leaving it after the last record:
    // a reader that comes back every pass decodes only what is new.
    template <class F> void ForEach(CaptureCursor& cursor, F&& f) const {
        if (chunks.empty())
            return;
        size_t k = 0;
        const uint64_t placedAt = cursor.chunk - chunks.front().serial;
        if (cursor.placed && cursor.chunk >= chunks.front().serial && placedAt < chunks.size() &&
            cursor.index >= chunks[placedAt].firstIndex &&
            cursor.index <= chunks[placedAt].firstIndex + chunks[placedAt].count) {
            k = size_t(placedAt);
        } else {
            // Not placed, or its place was dropped: find the chunk, then decode up to the index.
            while (k < chunks.size() && chunks[k].firstIndex + chunks[k].count <= cursor.index)
                ++k;
            if (k == chunks.size())
                return;
            const Chunk& c = chunks[k];
            cursor.offset = c.readOffset;
            cursor.baseUs = c.baseUs;
            CaptureRecord r;
            for (uint64_t i = c.firstIndex; i < std::max(cursor.index, c.firstIndex); ++i) {
                cursor.offset = Decode(c, cursor.offset, cursor.baseUs, r);
                cursor.baseUs = r.timeUs;
            }
            cursor.index = std::max(cursor.index, c.firstIndex);
            cursor.chunk = c.serial;
            cursor.placed = true;
        }
        for (; k < chunks.size(); ++k) {
            const Chunk& c = chunks[k];
            if (cursor.chunk != c.serial) {
                cursor.chunk = c.serial;
                cursor.offset = c.readOffset;
                cursor.baseUs = c.baseUs;
                cursor.index = c.firstIndex;
            }
            for (; cursor.index < c.firstIndex + c.count; ++cursor.index) {
                CaptureRecord r;
                cursor.offset = Decode(c, cursor.offset, cursor.baseUs, r);
                cursor.baseUs = r.timeUs;
                r.index = cursor.index;
                f(static_cast<const CaptureRecord&>(r));
            }
        }
    }

private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        size_t readOffset = 0; // the first kept record
        int64_t baseUs = 0;    // the time the first kept record's step starts from
        uint64_t serial = 0; // counts the chunks ever made
        uint64_t firstIndex = 0;
        uint64_t count = 0;
        int64_t lastUs = 0; // the newest record's time
    };
    static size_t Decode(const Chunk& c, size_t at, int64_t baseUs, CaptureRecord& r);
    void Append(uint32_t connection, CaptureKind kind, std::span<const uint8_t> bytes, int64_t timeUs);
    void DropOldest();
    void Enforce();

    std::deque<Chunk> chunks;
    std::vector<std::vector<uint8_t>> spare; // blocks of dropped chunks, empty, for the next ones
    struct ConnectionEntry {
        CaptureConnection info;
        bool gone = false; // its end record was dropped: no record refers to it any more
    };
    void Forget(uint32_t id);
    std::deque<ConnectionEntry> connections; // ids firstConnection, firstConnection + 1, ...
    uint32_t firstConnection = 0;
    uint64_t nextSerial = 0;
    uint64_t firstIndex = 0;
    uint64_t nextIndex = 0;
    uint64_t storedBytes = 0;
    uint64_t droppedRecords = 0;
    uint64_t droppedBytes = 0;
    CaptureLimits limits;
    std::vector<CaptureListener*> listeners;
};

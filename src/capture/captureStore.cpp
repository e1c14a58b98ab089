#include "capture/captureStore.h"

#include "platform/prefault.h"

#include <arpa/inet.h>

#include <cassert>
#include <chrono>
#include <cstring>

int64_t CaptureNowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool ParseCaptureAddress(std::string_view text, CaptureAddress& out) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // The longest text accepted leaves one byte of buf for the terminating zero, which a
    // string_view need not have and inet_pton needs.
    if (text.empty() || text.size() > 63)
        return false;
    char buf[64];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    CaptureAddress a;
    if (inet_pton(AF_INET, buf, a.bytes.data()) == 1) {
        out = a;
        return true;
    }
    if (inet_pton(AF_INET6, buf, a.bytes.data()) != 1)
        return false;
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), kMapped, 12) == 0) {
        // An IPv4 peer on a dual-stack socket: it talked IPv4 on the wire.
        std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
        std::memset(a.bytes.data() + 4, 0, 12);
    } else {
        a.v6 = true;
    }
    out = a;
    return true;
}

std::string CaptureAddressText(const CaptureAddress& address) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buf, sizeof buf);
    return buf;
}

namespace {

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Answers the offset after the number. It stops only at a byte without the top bit, so "at" must
// be the start of a varint from PutVarint.
size_t GetVarint(const uint8_t* p, size_t at, uint64_t& v) {
    v = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t b = p[at++];
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return at;
    }
}

// The clock may step back (a time set by hand): steps are signed.
uint64_t ZigZag(int64_t v) {
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3, so steps from -64 to 63 fit one byte; a plain negative
    // number would take ten.
    return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
}
int64_t UnZigZag(uint64_t v) {
    return int64_t(v >> 1) ^ -int64_t(v & 1);
}

bool HasBytes(CaptureKind k) {
    return k == CaptureKind::Received || k == CaptureKind::Sent;
}

} // namespace

uint32_t CaptureStore::Open(const CaptureConnection& connection, int64_t timeUs) {
    ConnectionEntry e;
    e.info = connection;
    // An id is its place in the table plus firstConnection, which is how the lookups find an entry
    // without searching.
    e.info.id = firstConnection + uint32_t(connections.size());
    e.info.ended = false;
    connections.push_back(e);
    Append(e.info.id, CaptureKind::Opened, {}, timeUs);
    return e.info.id;
}

void CaptureStore::Add(uint32_t connection, CaptureKind direction, std::span<const uint8_t> bytes,
                       int64_t timeUs) {
    assert(HasBytes(direction));
    const CaptureConnection* c = Connection(connection);
    // An empty datagram is one; a stream has nothing to tell of no bytes.
    if (!c || c->ended || (bytes.empty() && c->transport != CaptureTransport::Udp) || !HasBytes(direction))
        return;
    Append(connection, direction, bytes, timeUs);
}

void CaptureStore::End(uint32_t connection, CaptureKind how, int64_t timeUs) {
    assert(CaptureEnds(how));
    if (connection < firstConnection || connection - firstConnection >= connections.size())
        return;
    ConnectionEntry& e = connections[connection - firstConnection];
    // Allowing one end per connection makes the end its last record, which Forget relies on.
    if (e.info.ended || !CaptureEnds(how))
        return;
    e.info.ended = true;
    Append(connection, how, {}, timeUs);
}

const CaptureConnection* CaptureStore::Connection(uint32_t id) const {
    if (id < firstConnection || id - firstConnection >= connections.size())
        return nullptr;
    const ConnectionEntry& e = connections[id - firstConnection];
    // An entry can be gone yet still in the table, held there by an older connection.
    return e.gone ? nullptr : &e.info;
}

void CaptureStore::Append(uint32_t connection, CaptureKind kind, std::span<const uint8_t> bytes,
                          int64_t timeUs) {
    // A header is at most 3 varints of 10 bytes.
    const size_t need = 30 + bytes.size();
    if (chunks.empty() || chunks.back().bytes.capacity() - chunks.back().bytes.size() < need) {
        Chunk c;
        if (need <= kChunkBytes && !spare.empty()) {
            c.bytes = std::move(spare.back()); // its pages are in already
            spare.pop_back();
        } else {
            c.bytes.reserve(std::max(kChunkBytes, need));
            platform::PrefaultPages(c.bytes.data(), c.bytes.capacity());
        }
        c.serial = nextSerial++;
        c.firstIndex = nextIndex;
        c.baseUs = timeUs;
        c.lastUs = timeUs;
        chunks.push_back(std::move(c));
    }
    Chunk& c = chunks.back();
    const size_t before = c.bytes.size();
    PutVarint(c.bytes, uint64_t(connection) << 3 | uint64_t(kind));
    PutVarint(c.bytes, ZigZag(timeUs - c.lastUs));
    if (HasBytes(kind)) {
        PutVarint(c.bytes, bytes.size());
        c.bytes.insert(c.bytes.end(), bytes.begin(), bytes.end());
    }
    c.lastUs = timeUs;
    ++c.count;
    ++nextIndex;
    storedBytes += c.bytes.size() - before;
    if (!listeners.empty()) {
        CaptureRecord r;
        r.index = nextIndex - 1;
        r.timeUs = timeUs;
        r.connection = connection;
        r.kind = kind;
        if (HasBytes(kind))
            r.bytes = std::span<const uint8_t>(c.bytes.data() + c.bytes.size() - bytes.size(), bytes.size());
        for (CaptureListener* l : listeners)
            l->CaptureAdded(*this, r);
    }
    Enforce();
}

void CaptureStore::AddListener(CaptureListener* listener) {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void CaptureStore::RemoveListener(CaptureListener* listener) {
    std::erase(listeners, listener);
}

// Answers the next record's offset. r.bytes points into the chunk, and r.index is left for the
// caller to set.
size_t CaptureStore::Decode(const Chunk& c, size_t at, int64_t baseUs, CaptureRecord& r) {
    const uint8_t* p = c.bytes.data();
    uint64_t head, step, length = 0;
    at = GetVarint(p, at, head);
    at = GetVarint(p, at, step);
    r.connection = uint32_t(head >> 3);
    r.kind = CaptureKind(head & 7);
    r.timeUs = baseUs + UnZigZag(step);
    if (HasBytes(r.kind)) {
        at = GetVarint(p, at, length);
        r.bytes = std::span<const uint8_t>(p + at, size_t(length));
        at += size_t(length);
    } else {
        r.bytes = {};
    }
    return at;
}

void CaptureStore::DropOldest() {
    Chunk& c = chunks.front();
    CaptureRecord r;
    const size_t next = Decode(c, c.readOffset, c.baseUs, r);
    storedBytes -= next - c.readOffset;
    c.readOffset = next;
    c.baseUs = r.timeUs;
    ++c.firstIndex;
    --c.count;
    ++firstIndex;
    ++droppedRecords;
    droppedBytes += r.bytes.size();
    if (CaptureEnds(r.kind))
        Forget(r.connection);
    if (c.count == 0) {
        // At the limit a chunk goes for every one that comes: the next one reuses its block.
        if (spare.size() < 2 && c.bytes.capacity() == kChunkBytes) {
            c.bytes.clear();
            spare.push_back(std::move(c.bytes));
        }
        chunks.pop_front();
    }
}

void CaptureStore::Forget(uint32_t id) {
    if (id < firstConnection || id - firstConnection >= connections.size())
        return;
    connections[id - firstConnection].gone = true;
    // Connections can finish out of order, but only the front may be removed or the ids would
    // shift. If 1 goes before 0, it waits as gone; when 0 goes, both are removed and
    // firstConnection becomes 2.
    while (!connections.empty() && connections.front().gone) {
        connections.pop_front();
        ++firstConnection;
    }
}

void CaptureStore::Enforce() {
    while (RecordCount() > 1 && (storedBytes > limits.maxBytes || RecordCount() > limits.maxRecords))
        DropOldest();
}

void CaptureStore::SetLimits(const CaptureLimits& l) {
    limits = l;
    Enforce();
}

void CaptureStore::Clear() {
    const uint64_t dropped = droppedRecords, bytes = droppedBytes;
    while (RecordCount() > 0)
        DropOldest();
    droppedRecords = dropped;
    droppedBytes = bytes;
}

size_t CaptureStore::HeapBytes() const {
    size_t n = connections.size() * sizeof(ConnectionEntry);
    for (const Chunk& c : chunks)
        n += c.bytes.capacity() + sizeof(Chunk);
    for (const std::vector<uint8_t>& b : spare)
        n += b.capacity();
    return n;
}

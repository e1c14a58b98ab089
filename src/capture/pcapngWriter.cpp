#include "capture/pcapngWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kShb = 0x0A0D0D0A;
constexpr uint32_t kIdb = 1;
constexpr uint32_t kEpb = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kSnapLength = 262144;

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;
constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;
constexpr uint16_t kWindow = 65535;
// A receiver acknowledges on its own once this much is outstanding, well inside the window.
constexpr uint32_t kAckEvery = 32 * 1024;
// The largest UDP payload the IP header's length field allows: a record is one datagram up to
// here (a socket never receives more; only a made-up record would be cut).
constexpr size_t kMaxUdpPayloadV4 = 65535 - 20 - 8, kMaxUdpPayloadV6 = 65535 - 8;
constexpr size_t kFlushBytes = 1 << 20;

// pcapng blocks are in the writer's byte order (little endian here, told by the magic);
// packet headers are in network order.
void Le32(std::vector<uint8_t>& o, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    o.insert(o.end(), b, b + 4);
}
void Le16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void SetLe32(std::vector<uint8_t>& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        o[at + i] = uint8_t(v >> (8 * i));
}
void Be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Be32(uint8_t* p, uint32_t v) {
    Be16(p, uint16_t(v >> 16));
    Be16(p + 2, uint16_t(v));
}

// The internet checksum's running sum over bytes (an odd tail padded with zero).
uint64_t SumBytes(const uint8_t* p, size_t n, uint64_t sum = 0) {
    // Each call starts on a high byte, so a sum can be carried on only from a part of even length.
    // Bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402.
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (i < n)
        sum += uint32_t(p[i]) << 8;
    return sum;
}
uint16_t Fold(uint64_t sum) {
    // One pass can carry again: 0x1ffff becomes 0x10000, then 1, and the complement returned is
    // 0xfffe.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Counts from the start of the buffer, so blocks must begin at a multiple of 4 for their padding
// to come out right.
void PadTo4(std::vector<uint8_t>& o) {
    while (o.size() % 4)
        o.push_back(0);
}

// An option of a block: code, length, value padded to 4 bytes.
void Option(std::vector<uint8_t>& o, uint16_t code, std::string_view value) {
    Le16(o, code);
    Le16(o, uint16_t(value.size()));
    o.insert(o.end(), value.begin(), value.end());
    PadTo4(o);
}

uint32_t InitialSequence(uint32_t id, bool ours) {
    // Fixed per connection, so a file is the same each time it is written.
    uint64_t x = (uint64_t(id) << 1 | (ours ? 1 : 0)) + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return uint32_t(x ^ (x >> 31));
}

} // namespace

void PcapngWriter::Begin(std::string_view comment) {
    const size_t shb = out.size();
    Le32(out, kShb);
    Le32(out, 0); // length, set below
    Le32(out, kByteOrderMagic);
    Le16(out, 1); // version 1.0
    Le16(out, 0);
    Le32(out, 0xffffffff); // section length unknown: the file is written as it goes
    Le32(out, 0xffffffff);
    if (!comment.empty())
        Option(out, 1, comment); // opt_comment
    Option(out, 4, "Quarlen"); // shb_userappl
    Le32(out, 0);              // opt_endofopt
    Le32(out, uint32_t(out.size() - shb + 4));
    SetLe32(out, shb + 4, uint32_t(out.size() - shb));

    const size_t idb = out.size();
    Le32(out, kIdb);
    Le32(out, 0);
    Le16(out, kLinkTypeRaw);
    Le16(out, 0);
    Le32(out, kSnapLength);
    Option(out, 2, "quarlen"); // if_name
    Le32(out, 0);
    Le32(out, uint32_t(out.size() - idb + 4));
    SetLe32(out, idb + 4, uint32_t(out.size() - idb));
}

void PcapngWriter::BeginPacket(int64_t timeUs) {
    const uint64_t t = timeUs < 0 ? 0 : uint64_t(timeUs);
    // EndPacket measures from here, so one packet must be ended before the next begins.
    packetStart = out.size();
    Le32(out, kEpb);
    Le32(out, 0);
    Le32(out, 0); // interface 0
    Le32(out, uint32_t(t >> 32));
    Le32(out, uint32_t(t));
    Le32(out, 0); // captured and original length, set by EndPacket
    Le32(out, 0);
}

void PcapngWriter::EndPacket() {
    const uint32_t length = uint32_t(out.size() - packetStart - 28);
    SetLe32(out, packetStart + 20, length);
    SetLe32(out, packetStart + 24, length);
    PadTo4(out);
    if (!nextComment.empty()) {
        Option(out, 1, nextComment); // opt_comment
        Le32(out, 0);
        nextComment.clear();
    }
    Le32(out, uint32_t(out.size() - packetStart + 4));
    SetLe32(out, packetStart + 4, uint32_t(out.size() - packetStart));
    ++packets;
}

// The local address decides the family for both ends, so the peer's must be of the same one. The
// result is an offset rather than a pointer because the caller grows the vector next, which may
// move it.
size_t PcapngWriter::Ip(const CaptureConnection& c, bool fromUs, uint8_t protocol, size_t n, uint16_t id) {
    const CaptureEndpoint& src = fromUs ? c.local : c.peer;
    const CaptureEndpoint& dst = fromUs ? c.peer : c.local;
    const size_t at = out.size();
    if (!c.local.address.v6) {
        out.resize(at + 20);
        uint8_t* h = out.data() + at;
        h[0] = 0x45;
        h[1] = 0;
        Be16(h + 2, uint16_t(20 + n));
        Be16(h + 4, id);
        Be16(h + 6, 0x4000); // don't fragment
        h[8] = 64;
        h[9] = protocol;
        Be16(h + 10, 0);
        std::memcpy(h + 12, src.address.bytes.data(), 4);
        std::memcpy(h + 16, dst.address.bytes.data(), 4);
        // Summed with the checksum field still zero, as set above; the field must not count
        // itself.
        Be16(h + 10, Fold(SumBytes(h, 20)));
        return at + 20;
    }
    out.resize(at + 40);
    uint8_t* h = out.data() + at;
    Be32(h, 0x60000000);
    // Unlike IPv4's total length this leaves out the 40-byte header itself. IPv6 has no header
    // checksum, and id goes unused.
    Be16(h + 4, uint16_t(n));
    h[6] = protocol;
    h[7] = 64;
    std::memcpy(h + 8, src.address.bytes.data(), 16);
    std::memcpy(h + 24, dst.address.bytes.data(), 16);
    return at + 40;
}

namespace {

// The pseudo header's share of a transport checksum.
uint64_t PseudoSum(const CaptureConnection& c, uint8_t protocol, size_t n) {
    const size_t addressBytes = c.local.address.v6 ? 16 : 4;
    // Addition does not care about order, so local before peer serves packets in both directions.
    uint64_t sum = SumBytes(c.local.address.bytes.data(), addressBytes);
    sum = SumBytes(c.peer.address.bytes.data(), addressBytes, sum);
    return sum + protocol + (n & 0xffff) + (n >> 16);
}

} // namespace

void PcapngWriter::Tcp(const CaptureConnection& c, Flow& f, bool fromUs, uint8_t flags,
                       std::span<const uint8_t> payload, int64_t timeUs, bool mssOption) {
    const size_t header = mssOption ? 24 : 20;
    const size_t n = header + payload.size();
    BeginPacket(timeUs);
    const size_t at = Ip(c, fromUs, kProtoTcp, n, fromUs ? f.ipIdUs++ : f.ipIdPeer++);
    out.resize(at + header);
    out.insert(out.end(), payload.begin(), payload.end());
    // Taken after the resize and the insert, either of which can move the bytes.
    uint8_t* t = out.data() + at;
    Be16(t, fromUs ? c.local.port : c.peer.port);
    Be16(t + 2, fromUs ? c.peer.port : c.local.port);
    Be32(t + 4, fromUs ? f.nextUs : f.nextPeer);
    // The next byte expected from the other side. It stays 0 on the opening SYN, the one packet
    // sent without ACK.
    Be32(t + 8, (flags & kAck) ? (fromUs ? f.nextPeer : f.nextUs) : 0);
    t[12] = uint8_t(header / 4 << 4);
    t[13] = flags;
    Be16(t + 14, kWindow);
    Be16(t + 16, 0);
    Be16(t + 18, 0);
    if (mssOption) {
        t[20] = 2;
        t[21] = 4;
        Be16(t + 22, uint16_t(c.local.address.v6 ? kCaptureMssV6 : kCaptureMssV4));
    }
    Be16(t + 16, Fold(SumBytes(t, n, PseudoSum(c, kProtoTcp, n))));
    EndPacket();

    // SYN and FIN each use up one sequence number besides the payload, so the other side's next
    // ACK covers them.
    uint32_t advance = uint32_t(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
    if (fromUs) {
        f.nextUs += advance;
        f.unackedToPeer += uint32_t(payload.size());
        // An ACK carries the other side's current sequence number, so it settles all that side has
        // sent so far.
        if (flags & kAck)
            f.unackedToUs = 0;
    } else {
        f.nextPeer += advance;
        f.unackedToUs += uint32_t(payload.size());
        if (flags & kAck)
            f.unackedToPeer = 0;
    }
}

void PcapngWriter::Udp(const CaptureConnection& c, bool fromUs, std::span<const uint8_t> payload,
                       int64_t timeUs) {
    const size_t n = 8 + payload.size();
    BeginPacket(timeUs);
    Flow& f = flows[c.id];
    const size_t at = Ip(c, fromUs, kProtoUdp, n, fromUs ? f.ipIdUs++ : f.ipIdPeer++);
    out.resize(at + 8);
    out.insert(out.end(), payload.begin(), payload.end());
    uint8_t* u = out.data() + at;
    Be16(u, fromUs ? c.local.port : c.peer.port);
    Be16(u + 2, fromUs ? c.peer.port : c.local.port);
    Be16(u + 4, uint16_t(n));
    Be16(u + 6, 0);
    uint16_t sum = Fold(SumBytes(u, n, PseudoSum(c, kProtoUdp, n)));
    // A UDP checksum of zero means that none was computed, so a computed zero goes out as 0xffff,
    // its equal in one's complement.
    Be16(u + 6, sum == 0 ? 0xffff : sum);
    EndPacket();
}

PcapngWriter::Flow& PcapngWriter::Start(const CaptureConnection& c, const CaptureRecord& r) {
    auto [it, fresh] = flows.try_emplace(c.id);
    Flow& f = it->second;
    if (!fresh)
        return f;
    f.nextUs = InitialSequence(c.id, true);
    f.nextPeer = InitialSequence(c.id, false);
    if (r.kind != CaptureKind::Opened) {
        // Its start went by the store's limit: no handshake is made up, the first packet says so.
        nextComment = kStartDroppedComment;
        return f;
    }
    const int64_t timeUs = r.timeUs;
    const bool ours = c.weConnected;
    Tcp(c, f, ours, kSyn, {}, timeUs, true);
    Tcp(c, f, !ours, kSyn | kAck, {}, timeUs, true);
    Tcp(c, f, ours, kAck, {}, timeUs);
    return f;
}

void PcapngWriter::Write(const CaptureConnection& c, const CaptureRecord& r) {
    if (c.transport == CaptureTransport::Udp) {
        if (r.kind != CaptureKind::Received && r.kind != CaptureKind::Sent) {
            if (CaptureEnds(r.kind))
                flows.erase(c.id);
            return;
        }
        const size_t most = c.local.address.v6 ? kMaxUdpPayloadV6 : kMaxUdpPayloadV4;
        size_t at = 0;
        do { // an empty datagram is a packet too
            const size_t n = std::min(most, r.bytes.size() - at);
            Udp(c, r.kind == CaptureKind::Sent, r.bytes.subspan(at, n), r.timeUs);
            at += n;
        } while (at < r.bytes.size());
        return;
    }
    Flow& f = Start(c, r);
    switch (r.kind) {
    case CaptureKind::Opened:
        return;
    case CaptureKind::Received:
    case CaptureKind::Sent: {
        const bool fromUs = r.kind == CaptureKind::Sent;
        const size_t mss = c.local.address.v6 ? kCaptureMssV6 : kCaptureMssV4;
        for (size_t at = 0; at < r.bytes.size(); at += mss) {
            const size_t n = std::min(mss, r.bytes.size() - at);
            Tcp(c, f, fromUs, kAck | (at + n == r.bytes.size() ? kPsh : 0), r.bytes.subspan(at, n), r.timeUs);
            if ((fromUs ? f.unackedToPeer : f.unackedToUs) >= kAckEvery)
                Tcp(c, f, !fromUs, kAck, {}, r.timeUs);
        }
        return;
    }
    case CaptureKind::FinByPeer:
    case CaptureKind::FinByUs: {
        const bool us = r.kind == CaptureKind::FinByUs;
        Tcp(c, f, us, kFin | kAck, {}, r.timeUs);
        Tcp(c, f, !us, kFin | kAck, {}, r.timeUs);
        Tcp(c, f, us, kAck, {}, r.timeUs);
        break;
    }
    case CaptureKind::ResetByPeer:
    case CaptureKind::ResetByUs:
        Tcp(c, f, r.kind == CaptureKind::ResetByUs, kRst | kAck, {}, r.timeUs);
        break;
    }
    flows.erase(c.id);
}

uint64_t PcapngWriter::WriteFrom(const CaptureStore& store, uint64_t from, int channel) {
    uint64_t next = std::max(from, store.FirstIndex());
    store.ForEach(next, [&](const CaptureRecord& r) {
        next = r.index + 1;
        const CaptureConnection* c = store.Connection(r.connection);
        if (c && (channel < 0 || c->channel == channel))
            Write(*c, r);
    });
    return next;
}

PcapngFile::~PcapngFile() {
    Close();
}

bool PcapngFile::Open(const std::string& path, int onlyChannel, std::string& error, std::string_view comment) {
    // A FIFO (Wireshark's extcap pipe) opens as its reader comes; O_TRUNC does nothing to it.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    return Open(descriptor, onlyChannel, error, comment);
}

bool PcapngFile::Open(int descriptor, int onlyChannel, std::string& error, std::string_view comment) {
    Close();
    fd = descriptor;
    channel = onlyChannel;
    cursor = CaptureCursor{};
    missed = 0;
    written = 0;
    failed = false;
    writeError.clear();
    writer = PcapngWriter();
    writer.Begin(comment);
    return Flush(error);
}

void PcapngFile::Stream(CaptureStore& store) {
    if (followed)
        followed->RemoveListener(this);
    followed = &store;
    cursor.index = store.NextIndex(); // what the store held before is not this file's
    store.AddListener(this);
}

void PcapngFile::CaptureAdded(const CaptureStore& store, const CaptureRecord& r) {
    if (fd < 0 || failed)
        return;
    const CaptureConnection* c = store.Connection(r.connection);
    if (c && (channel < 0 || c->channel == channel))
        writer.Write(*c, r);
    cursor.index = r.index + 1;
    if (writer.Output().size() >= kFlushBytes)
        Flush(writeError);
}

bool PcapngFile::Append(const CaptureStore& store, std::string& error) {
    if (fd < 0 || failed) {
        error = writeError;
        return false;
    }
    if (followed)
        return Flush(error); // the records came as they were made
    if (store.FirstIndex() > cursor.index)
        missed += store.FirstIndex() - cursor.index;
    // Written on in pieces, so a large export never holds a second copy of the capture.
    bool ok = true;
    store.ForEach(cursor, [&](const CaptureRecord& r) {
        if (!ok)
            return;
        const CaptureConnection* c = store.Connection(r.connection);
        if (c && (channel < 0 || c->channel == channel))
            writer.Write(*c, r);
        if (writer.Output().size() >= kFlushBytes)
            ok = Flush(error);
    });
    return ok && Flush(error);
}

// The output holds whole blocks only; what a failed write left of a block is cut off again, so
// the file ends after its last whole block (a full disk, the file size limit).
bool PcapngFile::Flush(std::string& error) {
    if (failed) {
        error = writeError;
        return false;
    }
    std::vector<uint8_t>& o = writer.Output();
    size_t at = 0;
    while (at < o.size()) {
        const ssize_t n = ::write(fd, o.data() + at, o.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = writeError = std::strerror(n < 0 ? errno : ENOSPC);
            failed = true;
            size_t whole = 0;
            while (whole + 8 <= at) {
                const size_t length = size_t(o[whole + 4]) | size_t(o[whole + 5]) << 8 |
                                      size_t(o[whole + 6]) << 16 | size_t(o[whole + 7]) << 24;
                if (length == 0 || whole + length > at)
                    break;
                whole += length;
            }
            if (whole < at && ::ftruncate(fd, off_t(written + whole)) != 0)
                error += std::string("; ") + std::strerror(errno);
            o.clear();
            return false;
        }
        at += size_t(n);
    }
    written += o.size();
    o.clear();
    return true;
}

void PcapngFile::Close() {
    if (followed)
        followed->RemoveListener(this);
    followed = nullptr;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string DroppedCaptureText(uint64_t records, uint64_t bytes) {
    return "キャプチャの上限を超えたため、古い記録" + std::to_string(records) + "件(" + std::to_string(bytes) +
           "バイト)は含まれていません";
}

bool ExportPcapng(const CaptureStore& store, const std::string& path, int channel, std::string& error) {
    PcapngFile file;
    const std::string dropped =
        store.DroppedRecords() > 0 ? DroppedCaptureText(store.DroppedRecords(), store.DroppedBytes()) : std::string();
    if (!file.Open(path, channel, error, dropped) || !file.Append(store, error))
        return false;
    file.Close();
    return true;
}

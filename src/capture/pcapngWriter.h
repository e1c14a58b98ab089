#pragma once
// pcapng output of a capture, written from the block format itself: a section header, one
// interface of link type RAW (each packet starts with its IPv4 or IPv6 header, so one interface
// carries both and no made-up MAC addresses are needed), and one enhanced packet block per
// packet, time-stamped in microseconds (the interface's default resolution).
//
// Each TCP connection becomes a well-formed stream between its real addresses and ports: a
// handshake, sequence and acknowledgement numbers that follow the bytes, segments of at most one
// MSS, and a FIN exchange or a RST at its end. A UDP record is one datagram.
// (libpcap's dump functions write the classic pcap format only, so they would not serve.)
#include "capture/captureStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr uint16_t kLinkTypeRaw = 101;
// Segments fit a 1500-byte Ethernet frame.
inline constexpr size_t kCaptureMssV4 = 1460;
inline constexpr size_t kCaptureMssV6 = 1440;

// Turns records into pcapng blocks, appended to Output(); keeps each open stream's numbers.
class PcapngWriter {
public:
    // The section header (with a comment, when one is given) and interface description: the
    // start of every file.
    void Begin(std::string_view comment = {});
    // The packets of one record of connection c.
    void Write(const CaptureConnection& c, const CaptureRecord& r);
    // Every record of the store from index from on, of one channel (or all with -1); answers the
    // index after the last record read.
    uint64_t WriteFrom(const CaptureStore& store, uint64_t from, int channel = -1);

    std::vector<uint8_t>& Output() { return out; }
    uint64_t Packets() const { return packets; }

private:
    struct Flow {
        uint32_t nextUs = 0;   // our next sequence number
        uint32_t nextPeer = 0; // the peer's
        uint32_t unackedToUs = 0, unackedToPeer = 0;
        uint16_t ipIdUs = 0, ipIdPeer = 0;
    };
    // The connection's numbers; its handshake when r opens it.
    Flow& Start(const CaptureConnection& c, const CaptureRecord& r);
    // One IP packet from us (fromUs) or the peer, with TCP flags and payload.
    void Tcp(const CaptureConnection& c, Flow& f, bool fromUs, uint8_t flags,
             std::span<const uint8_t> payload, int64_t timeUs, bool mssOption = false);
    void Udp(const CaptureConnection& c, bool fromUs, std::span<const uint8_t> payload, int64_t timeUs);
    // Writes the IP header for a payload of length n (transport header included) and answers
    // where the transport header starts.
    size_t Ip(const CaptureConnection& c, bool fromUs, uint8_t protocol, size_t n, uint16_t id);
    void BeginPacket(int64_t timeUs);
    void EndPacket();

    std::vector<uint8_t> out;
    std::unordered_map<uint32_t, Flow> flows;
    size_t packetStart = 0;
    uint64_t packets = 0;
    std::string nextComment; // the next packet's
};

// The comment on the first packet of a TCP stream whose start the store's limit dropped.
inline constexpr const char* kStartDroppedComment = "この接続の始まりはキャプチャの上限により削除されています";
// What a file or a message says of the records the limit dropped.
std::string DroppedCaptureText(uint64_t records, uint64_t bytes);

// A pcapng file written as a run goes. Streamed (Stream), it takes every record as the store
// makes it, whatever the store's limit keeps, and writes whole blocks only: a failed write (a
// full disk, the file size limit) is cut back to its last whole block, and nothing more is
// written. Each Append hands what is buffered to the system, so a run killed later leaves a file
// readable to there. Without Stream, each Append writes the records the store added since the
// last one; those its limit dropped first are counted in Missed().
class PcapngFile final : public CaptureListener {
public:
    PcapngFile() = default;
    ~PcapngFile() override;
    PcapngFile(const PcapngFile&) = delete;
    PcapngFile& operator=(const PcapngFile&) = delete;

    // Creates (or empties) path and writes the file's head; false with a reason in error.
    bool Open(const std::string& path, int channel, std::string& error, std::string_view comment = {});
    // The same on a descriptor already open (standard output, a pipe), which the file then owns.
    bool Open(int descriptor, int channel, std::string& error, std::string_view comment = {});
    // From now on every record store adds is written; Close stops it (before the store goes).
    void Stream(CaptureStore& store);
    bool Append(const CaptureStore& store, std::string& error);
    void Close();
    bool IsOpen() const { return fd >= 0; }
    uint64_t Missed() const { return missed; }
    uint64_t Written() const { return written; } // bytes, whole blocks

    void CaptureAdded(const CaptureStore& store, const CaptureRecord& record) override;

private:
    bool Flush(std::string& error);

    int fd = -1;
    int channel = -1;
    CaptureCursor cursor;
    uint64_t missed = 0;
    uint64_t written = 0;
    bool failed = false;
    std::string writeError;
    CaptureStore* followed = nullptr;
    PcapngWriter writer;
};

// The whole store (or one channel of it) as one file.
bool ExportPcapng(const CaptureStore& store, const std::string& path, int channel, std::string& error);

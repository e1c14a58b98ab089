#include "capture/pcapngWriter.h"
#include "pcapTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace pcaptest;

namespace {

// One packet as read back from its enhanced packet block.
struct Packet {
    uint64_t timeUs = 0;
    bool fromLocal = false;
    uint8_t flags = 0;
    uint32_t seq = 0, ack = 0;
    uint16_t srcPort = 0, dstPort = 0;
    std::vector<uint8_t> payload;
};

// Reads the packets, checking the IP and transport checksums and lengths on the way.
std::vector<Packet> ReadPackets(const std::vector<uint8_t>& file, const CaptureConnection& c) {
    std::vector<Packet> out;
    for (const Block& b : ReadBlocks(file)) {
        // Section and interface blocks carry no traffic; 6 is the enhanced packet block, whose
        // fixed fields take the first 20 body bytes before the packet itself.
        if (b.type != 6)
            continue;
        const uint8_t* d = b.body.data();
        EXPECT_EQ(Le32(d), 0u) << "interface";
        Packet p;
        p.timeUs = uint64_t(Le32(d + 4)) << 32 | Le32(d + 8);
        const uint32_t length = Le32(d + 12);
        EXPECT_EQ(Le32(d + 16), length);
        const uint8_t* ip = d + 20;
        const bool v6 = (ip[0] >> 4) == 6;
        EXPECT_EQ(v6, c.local.address.v6);
        size_t header = v6 ? 40 : 20;
        const uint8_t* src = ip + (v6 ? 8 : 12);
        const size_t addressBytes = v6 ? 16 : 4;
        uint8_t protocol = v6 ? ip[6] : ip[9];
        // IPv6 states the length after its 40-byte header, IPv4 the total including its header, so
        // 20 comes off for IPv4. Both then give the TCP or UDP length, which assumes no IPv4
        // options and no IPv6 extension headers.
        size_t transportLength = v6 ? Be16(ip + 4) : Be16(ip + 2) - 20u;
        EXPECT_EQ(header + transportLength, length);
        if (!v6) {
            EXPECT_EQ(Checksum(ip, 20), 0) << "IPv4 header checksum";
        }
        p.fromLocal = std::memcmp(src, c.local.address.bytes.data(), addressBytes) == 0 &&
                      Be16(ip + header) == c.local.port;
        // The pseudo header's sum, then the whole segment: 0 when the checksum is right.
        uint32_t pseudo = 0;
        // Source and destination addresses lie next to each other in both headers, so one run from
        // src covers the two: 8 bytes for IPv4, 32 for IPv6.
        for (size_t i = 0; i < 2 * addressBytes; i += 2)
            pseudo += Be16(src + i);
        pseudo += protocol + uint32_t(transportLength);
        const uint8_t* t = ip + header;
        EXPECT_EQ(Checksum(t, transportLength, pseudo), 0) << "transport checksum";
        p.srcPort = Be16(t);
        p.dstPort = Be16(t + 2);
        if (protocol == 6) {
            p.seq = Be32(t + 4);
            p.ack = Be32(t + 8);
            p.flags = t[13];
            // The high nibble counts 32-bit words, so 5 means a 20-byte header and 6 one with 4
            // bytes of options; the payload starts after the options.
            const size_t th = (t[12] >> 4) * 4u;
            p.payload.assign(t + th, t + transportLength);
        } else {
            EXPECT_EQ(protocol, 17);
            EXPECT_EQ(Be16(t + 4), transportLength);
            p.payload.assign(t + 8, t + transportLength);
        }
        out.push_back(p);
    }
    return out;
}

} // namespace

TEST(PcapngWriter, FileStartsWithSectionAndRawInterfaceInMicroseconds) {
    PcapngWriter w;
    w.Begin();
    const auto blocks = ReadBlocks(w.Output());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, 0x0A0D0D0Au);
    EXPECT_EQ(Le32(blocks[0].body.data()), 0x1A2B3C4Du);
    EXPECT_EQ(blocks[0].body[4] | blocks[0].body[5] << 8, 1) << "major version";
    EXPECT_EQ(blocks[1].type, 1u);
    EXPECT_EQ(blocks[1].body[0] | blocks[1].body[1] << 8, 101) << "LINKTYPE_RAW";
    // Options: if_tsresol (9) must be absent, so readers take the default of microseconds.
    for (size_t at = 8; at + 4 <= blocks[1].body.size();) {
        const int code = blocks[1].body[at] | blocks[1].body[at + 1] << 8;
        const int length = blocks[1].body[at + 2] | blocks[1].body[at + 3] << 8;
        EXPECT_NE(code, 9);
        if (code == 0)
            break;
        // Values are padded to 4 bytes but the length leaves the padding out: a 5-byte value moves
        // on by 4 + 8 = 12.
        at += 4 + (length + 3) / 4 * 4;
    }
}

TEST(PcapngWriter, TcpStreamIsWellFormedForBothFamiliesAndBothEnds) {
    struct Case {
        const char* what;
        CaptureConnection c;
        CaptureKind end;
        size_t mss;
    } cases[] = {
        {"v4 server side, peer closes", Connection(0, "127.0.0.1", 502, "127.0.0.1", 40100),
         CaptureKind::FinByPeer, kCaptureMssV4},
        {"v6 client side, we reset", Connection(1, "::1", 40200, "::1", 8080, true), CaptureKind::ResetByUs,
         kCaptureMssV6},
        {"v4, we close", Connection(2, "192.0.2.1", 1024, "198.51.100.9", 5555), CaptureKind::FinByUs,
         kCaptureMssV4},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        CaptureStore s;
        const uint32_t id = s.Open(tc.c, 1'700'000'000'000'000);
        const auto big = Pattern(100'000, 1), small = Text("ok\r\n"), reply = Pattern(5000, 2);
        s.Add(id, CaptureKind::Received, big, 1'700'000'000'000'100);
        s.Add(id, CaptureKind::Sent, small, 1'700'000'000'000'200);
        s.Add(id, CaptureKind::Sent, reply, 1'700'000'000'000'300);
        s.End(id, tc.end, 1'700'000'000'000'400);
        PcapngWriter w;
        w.Begin();
        w.WriteFrom(s, 0);
        const auto packets = ReadPackets(w.Output(), *s.Connection(id));
        ASSERT_GE(packets.size(), 6u);

        // The handshake from whoever connected, then numbers that follow every byte and flag.
        EXPECT_EQ(packets[0].flags, 0x02);
        EXPECT_EQ(packets[0].fromLocal, tc.c.weConnected);
        EXPECT_EQ(packets[1].flags, 0x12);
        EXPECT_EQ(packets[2].flags, 0x10);
        EXPECT_EQ(packets[0].timeUs, 1'700'000'000'000'000u);
        // Each side starts from its own SYN's number, so the seq comparison in the loop says
        // something from the third packet on.
        uint32_t next[2] = {packets[0].seq, packets[1].seq}; // [0]: the connecting side
        std::vector<uint8_t> got[2];                         // [0]: peer to us, [1]: us to peer
        for (const Packet& p : packets) {
            const int side = p.fromLocal == tc.c.weConnected ? 0 : 1;
            EXPECT_EQ(p.seq, next[side]);
            if (p.flags & 0x10) {
                EXPECT_EQ(p.ack, next[1 - side]) << "acknowledges all the other side sent";
            }
            EXPECT_LE(p.payload.size(), tc.mss);
            EXPECT_EQ(p.srcPort, p.fromLocal ? tc.c.local.port : tc.c.peer.port);
            EXPECT_EQ(p.dstPort, p.fromLocal ? tc.c.peer.port : tc.c.local.port);
            // SYN (0x02) and FIN (0x01) each use up one sequence number, a reset none. A SYN
            // numbered 1000 makes 1001 the next, and 4 bytes sent from there make 1005; this comes
            // after the comparisons because a packet carries the number of its first byte.
            next[side] += uint32_t(p.payload.size()) + ((p.flags & 0x03) ? 1 : 0);
            got[p.fromLocal ? 1 : 0].insert(got[p.fromLocal ? 1 : 0].end(), p.payload.begin(),
                                            p.payload.end());
        }
        EXPECT_EQ(got[0], big);
        std::vector<uint8_t> sent = small;
        sent.insert(sent.end(), reply.begin(), reply.end());
        EXPECT_EQ(got[1], sent);

        const Packet& last = packets.back();
        // A reset is one RST+ACK packet and ends the stream unanswered; a close takes three,
        // FIN+ACK from the side that ends it, FIN+ACK back and a final ACK.
        if (tc.end == CaptureKind::ResetByUs) {
            EXPECT_EQ(last.flags, 0x14);
            EXPECT_TRUE(last.fromLocal);
        } else {
            const bool us = tc.end == CaptureKind::FinByUs;
            const Packet& fin1 = packets[packets.size() - 3];
            const Packet& fin2 = packets[packets.size() - 2];
            EXPECT_EQ(fin1.flags, 0x11);
            EXPECT_EQ(fin1.fromLocal, us);
            EXPECT_EQ(fin2.flags, 0x11);
            EXPECT_EQ(fin2.fromLocal, !us);
            EXPECT_EQ(last.flags, 0x10);
            EXPECT_EQ(last.fromLocal, us);
        }
    }
}

TEST(PcapngWriter, UdpRecordIsOneDatagramAndChannelFilterKeepsOneChannel) {
    CaptureStore s;
    CaptureConnection u = Connection(4, "::1", 9000, "::1", 9001);
    u.transport = CaptureTransport::Udp;
    const uint32_t id = s.Open(u, 50);
    const uint32_t other = s.Open(Connection(5, "127.0.0.1", 1, "127.0.0.1", 2), 51);
    s.Add(other, CaptureKind::Received, Text("x"), 52);
    // 3000 bytes is above an Ethernet MTU, so a writer that split datagrams like TCP segments
    // would give more than the two packets expected.
    s.Add(id, CaptureKind::Received, Pattern(3000, 3), 53);
    s.Add(id, CaptureKind::Sent, Text("answer"), 54);
    PcapngWriter w;
    w.Begin();
    // Returns the index to go on from, which has passed the channel 5 record too although that was
    // filtered out.
    EXPECT_EQ(w.WriteFrom(s, 0, 4), s.NextIndex());
    const auto packets = ReadPackets(w.Output(), *s.Connection(id));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_FALSE(packets[0].fromLocal);
    EXPECT_EQ(packets[0].payload, Pattern(3000, 3));
    EXPECT_EQ(packets[0].timeUs, 53u);
    EXPECT_TRUE(packets[1].fromLocal);
    EXPECT_EQ(packets[1].payload, Text("answer"));
}

// Every datagram a socket can carry is one packet: empty, one byte and the largest of each
// family (65507 over IPv4, where it fills the IP length field).
TEST(PcapngWriter, EachDatagramFromEmptyToTheLargestIsOnePacket) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        CaptureStore s;
        CaptureConnection u = Connection(0, address, 9000, address, 9001);
        u.transport = CaptureTransport::Udp;
        const uint32_t id = s.Open(u, 10);
        const size_t sizes[] = {0, 1, 65507, 0};
        for (size_t n : sizes)
            s.Add(id, n == 1 ? CaptureKind::Sent : CaptureKind::Received, Pattern(n, uint8_t(n)), 20);
        PcapngWriter w;
        w.Begin();
        w.WriteFrom(s, 0, -1);
        const auto packets = ReadPackets(w.Output(), *s.Connection(id));
        ASSERT_EQ(packets.size(), std::size(sizes));
        for (size_t k = 0; k < packets.size(); ++k) {
            EXPECT_EQ(packets[k].payload, Pattern(sizes[k], uint8_t(sizes[k]))) << k;
            EXPECT_EQ(packets[k].fromLocal, sizes[k] == 1) << k;
        }
    }
}

TEST(PcapngFile, AppendsOnlyNewRecordsAndCountsThoseDroppedBeforeWritten) {
    const std::string path = testing::TempDir() + "/append.pcapng";
    CaptureStore s;
    // The limit of 4 lets records drop out between two appends: of the six sends below the first
    // two are gone before the file sees them.
    s.SetLimits({1 << 30, 4});
    const CaptureConnection c = Connection(0, "127.0.0.1", 502, "127.0.0.1", 40100);
    const uint32_t id = s.Open(c, 1);
    PcapngFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, -1, error)) << error;
    ASSERT_TRUE(f.Append(s, error));
    s.Add(id, CaptureKind::Received, Text("one"), 2);
    ASSERT_TRUE(f.Append(s, error));
    ASSERT_TRUE(f.Append(s, error)) << "nothing new: nothing written twice";
    for (int i = 0; i < 6; ++i)
        s.Add(id, CaptureKind::Sent, Text("z"), 3 + i);
    ASSERT_TRUE(f.Append(s, error));
    EXPECT_EQ(f.Missed(), 2u);
    f.Close();

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const auto packets = ReadPackets(file, c);
    std::string payload;
    for (const Packet& p : packets)
        payload.append(p.payload.begin(), p.payload.end());
    // A single "one" shows the third Append repeated nothing, and four z's are the six sends less
    // the two counted as missed.
    EXPECT_EQ(payload, "onezzzz");

    EXPECT_FALSE(f.Open(testing::TempDir() + "/no/such/dir/x.pcapng", -1, error));
    EXPECT_FALSE(error.empty());
}

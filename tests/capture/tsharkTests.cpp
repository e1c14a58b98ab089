// Files read back by tshark (Wireshark's dissectors): only reading files (-r), with name resolution
// off (-n), so no test captures or looks anything up.
#include "capture/pcapngWriter.h"
#include "pcapTestSupport.h"
#include "tsharkSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pcaptest;
using namespace tsharktest;

namespace {

// What Follow should show for a connection of the store.
Runs Expected(const CaptureStore& s, uint32_t id) {
    const CaptureConnection& c = *s.Connection(id);
    Runs runs;
    s.ForEach(0, [&](const CaptureRecord& r) {
        // Records of other connections and those without bytes are passed over: an empty one would
        // open a run that Follow has no line for.
        if (r.connection != id || r.bytes.empty())
            return;
        // Node 0 is the side that connected. Sent bytes are node 0 if we connected; if the peer
        // did, Received gives false == false, so its bytes are node 0 as well.
        const bool fromConnecting = (r.kind == CaptureKind::Sent) == c.weConnected;
        const int node = fromConnecting ? 0 : 1;
        // Neighbouring records of one side merge into one run, as Follow merges them, so run
        // counts do not depend on how the data was split into records or segments.
        if (runs.empty() || runs.back().first != node)
            runs.push_back({node, {}});
        runs.back().second.insert(runs.back().second.end(), r.bytes.begin(), r.bytes.end());
    });
    return runs;
}

// Exports under the test's temporary directory; -1 takes in every channel, as the test with
// connections on channels 0, 1 and 2 needs. A failed export is reported without ending the test.
std::string Write(const CaptureStore& s, const std::string& name) {
    const std::string path = testing::TempDir() + "/" + name;
    std::string error;
    EXPECT_TRUE(ExportPcapng(s, path, -1, error)) << error;
    return path;
}

// A missing tshark fails the test instead of skipping it, and the fatal failure in SetUp keeps the
// test body from running. Every event takes its time from Next, so records enter the store in
// rising time order.
class TsharkRead : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveTshark())
            GTEST_FAIL() << kMissing;
    }
    int64_t t = 1'766'000'000'000'000; // µs
    int64_t Next(int64_t step = 1000) { return t += step; }
};

} // namespace

TEST_F(TsharkRead, ThreeConnectionsFollowBackWithTheirBytesInOrder) {
    CaptureStore s;
    const uint32_t a = s.Open(Connection(0, "127.0.0.1", 5020, "127.0.0.1", 40001), Next());
    const uint32_t b = s.Open(Connection(1, "127.0.0.1", 5020, "127.0.0.1", 40002), Next());
    const uint32_t c = s.Open(Connection(2, "127.0.0.1", 5020, "127.0.0.1", 40003), Next());
    std::vector<uint8_t> every(256);
    for (int i = 0; i < 256; ++i)
        every[size_t(i)] = uint8_t(i);
    s.Add(a, CaptureKind::Received, Text("hello"), Next());
    s.Add(b, CaptureKind::Received, every, Next());
    s.Add(a, CaptureKind::Sent, Text("HELLO back"), Next());
    s.Add(c, CaptureKind::Received, Text("abc"), Next());
    s.Add(a, CaptureKind::Received, Pattern(5000, 1), Next()); // several segments
    s.Add(a, CaptureKind::Received, Text("+more"), Next());    // same side again
    s.Add(b, CaptureKind::Sent, Text("x"), Next());
    // Over three times 65,535, the largest window TCP can state without scaling; any window or
    // sequence problem tshark flags would end up in Complaints below.
    s.Add(a, CaptureKind::Sent, Pattern(200'000, 2), Next()); // past the window without acks
    s.End(c, CaptureKind::ResetByPeer, Next());
    s.End(b, CaptureKind::FinByUs, Next());
    s.Add(a, CaptureKind::Received, Text("bye"), Next());
    s.End(a, CaptureKind::FinByPeer, Next());
    const std::string file = Write(s, "three.pcapng");

    // tshark numbers streams by first appearance, so the ids stand in the order the connections
    // were opened.
    const uint32_t ids[] = {a, b, c};
    for (int stream = 0; stream < 3; ++stream) {
        SCOPED_TRACE(stream);
        const Runs got = Follow(file, stream);
        const Runs want = Expected(s, ids[stream]);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, want[i].first) << "run " << i;
            EXPECT_EQ(got[i].second, want[i].second) << "run " << i;
        }
    }
    const ToolRun ports =
        Tshark(file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e tcp.srcport "
                     "-e ip.dst -e tcp.dstport");
    EXPECT_EQ(ports.out, "40001\t127.0.0.1\t5020\n40002\t127.0.0.1\t5020\n40003\t127.0.0.1\t5020\n");
    EXPECT_EQ(Complaints(file), "");
}

TEST_F(TsharkRead, Ipv6ClientStreamAndUdpDatagramsReadBack) {
    CaptureStore s;
    const uint32_t a = s.Open(Connection(1000, "::1", 40500, "::1", 8080, true), Next());
    s.Add(a, CaptureKind::Sent, Text("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), Next());
    std::vector<uint8_t> answer = Text("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n");
    answer.resize(answer.size() + 9000, 'q'); // several segments
    s.Add(a, CaptureKind::Received, answer, Next());
    s.End(a, CaptureKind::FinByUs, Next());
    CaptureConnection u = Connection(0, "127.0.0.1", 9000, "127.0.0.1", 9001);
    u.transport = CaptureTransport::Udp;
    const uint32_t d = s.Open(u, Next());
    s.Add(d, CaptureKind::Received, Text("ping"), Next());
    s.Add(d, CaptureKind::Sent, Text("pong"), Next());
    const std::string file = Write(s, "v6.pcapng");

    const Runs got = Follow(file, 0);
    const Runs want = Expected(s, a);
    // We connected here, so our request is node 0 and the answer, however many segments it took,
    // is the one run of node 1.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got, want);
    const ToolRun head =
        Tshark(file, "-Y 'tcp.flags.syn == 1 && tcp.flags.ack == 0' -T fields -e ipv6.src -e "
                     "tcp.srcport -e ipv6.dst -e tcp.dstport -e tcp.options.mss_val");
    // 1440 is a 1500-byte MTU less 40 bytes of IPv6 and 20 of TCP header.
    EXPECT_EQ(head.out, "::1\t40500\t::1\t8080\t1440\n");
    const ToolRun udp = Tshark(file, "-Y udp -T fields -e udp.srcport -e udp.dstport -e data.data");
    EXPECT_EQ(udp.out, "9001\t9000\t70696e67\n9000\t9001\t706f6e67\n");
    EXPECT_EQ(Complaints(file), "");
}

TEST_F(TsharkRead, ModbusExchangeOnPort502DecodesAsModbus) {
    CaptureStore s;
    const uint32_t m = s.Open(Connection(0, "127.0.0.1", 502, "127.0.0.1", 40700), Next());
    // Read holding registers 0 and 1 of unit 1, answered with 10 and 11.
    const std::vector<uint8_t> request = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06,
                                          0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    const std::vector<uint8_t> answer = {0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x01,
                                         0x03, 0x04, 0x00, 0x0a, 0x00, 0x0b};
    s.Add(m, CaptureKind::Received, request, Next());
    s.Add(m, CaptureKind::Sent, answer, Next());
    s.End(m, CaptureKind::FinByPeer, Next());
    const std::string file = Write(s, "modbus.pcapng");

    const ToolRun r =
        Tshark(file, "-Y modbus -T fields -e mbtcp.trans_id -e mbtcp.unit_id -e modbus.func_code "
                     "-e modbus.regval_uint16");
    // The request row ends in an empty field because it names registers without values; the
    // answer's 10,11 come from its four data bytes.
    EXPECT_EQ(r.out, "1\t1\t3\t\n1\t1\t3\t10,11\n");
    EXPECT_EQ(Complaints(file), "");
}

TEST_F(TsharkRead, FileCutAfterAFlushReadsUpToThatPass) {
    const std::string path = testing::TempDir() + "/cut.pcapng";
    CaptureStore s;
    PcapngFile f;
    std::string error;
    ASSERT_TRUE(f.Open(path, -1, error)) << error;
    const uint32_t a = s.Open(Connection(0, "127.0.0.1", 5020, "127.0.0.1", 40800), Next());
    s.Add(a, CaptureKind::Received, Text("first pass"), Next());
    ASSERT_TRUE(f.Append(s, error)) << error;
    s.Add(a, CaptureKind::Sent, Pattern(3000, 7), Next());
    ASSERT_TRUE(f.Append(s, error)) << error;
    // Taken while the file is still open, so it counts what Append has already handed to the
    // system, which is the data a killed run would leave.
    const auto flushed = std::filesystem::file_size(path);
    s.Add(a, CaptureKind::Received, Text("never flushed whole"), Next());
    s.End(a, CaptureKind::FinByPeer, Next());
    ASSERT_TRUE(f.Append(s, error)) << error;
    f.Close();

    const Runs want = {{0, Text("first pass")}, {1, Pattern(3000, 7)}};
    // Cut exactly after the second pass's flush, and cut in the middle of a later block (a run
    // killed while the system wrote).
    for (const uintmax_t size : {flushed, flushed + 37}) {
        // A packet block here takes at least 72 bytes, 12 of framing, 20 of fixed fields and 40 of
        // IPv4 and TCP headers, so 37 bytes more end inside the next one.
        SCOPED_TRACE(size);
        const std::string cut = path + "." + std::to_string(size);
        std::filesystem::copy_file(path, cut, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(cut, size);
        const ToolRun r = Tshark(cut, "-q -z follow,tcp,raw,0");
        EXPECT_NE(r.out.find("Node 1:"), std::string::npos) << r.out;
        const ToolRun packets = Tshark(cut, "-T fields -e frame.number");
        // Tshark() puts error lines after a newline and "stderr", so cutting there leaves the
        // frame numbers alone; without such lines find gives npos and the whole output is
        // compared.
        EXPECT_EQ(packets.out.substr(0, packets.out.find("\nstderr")), "1\n2\n3\n4\n5\n6\n7\n")
            << "the handshake, one reception, three segments of the send";
        // Follow and Complaints expect exit status 0 themselves, and tshark may report an error
        // for a file ending inside a block, so just the cut at a block boundary goes through them.
        if (size == flushed) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(Follow(cut, 0), want);
            EXPECT_EQ(Complaints(cut), "");
        }
    }
}

// A stream whose start the limit dropped begins where its kept records begin: no made-up
// handshake, a comment on its first packet; the file's section says how much went. A streamed
// file misses nothing the limit dropped.
TEST_F(TsharkRead, AStreamWhoseStartWasDroppedIsMarkedNotGivenAHandshake) {
    CaptureStore s;
    s.SetLimits({1 << 30, 5});
    const std::string streamed = testing::TempDir() + "/streamed.pcapng";
    PcapngFile f;
    std::string error;
    ASSERT_TRUE(f.Open(streamed, -1, error)) << error;
    f.Stream(s);
    const uint32_t a = s.Open(Connection(0, "127.0.0.1", 5020, "127.0.0.1", 40900), Next());
    s.Add(a, CaptureKind::Received, Text("dropped line\r\n"), Next());
    s.Add(a, CaptureKind::Sent, Text("dropped answer"), Next());
    s.Add(a, CaptureKind::Received, Text("kept 1"), Next());
    s.Add(a, CaptureKind::Sent, Text("kept 2"), Next());
    s.Add(a, CaptureKind::Received, Text("kept 3"), Next());
    s.Add(a, CaptureKind::Sent, Text("kept 4"), Next());
    s.End(a, CaptureKind::FinByPeer, Next());
    ASSERT_TRUE(f.Append(s, error)) << error;
    f.Close();
    ASSERT_EQ(s.DroppedRecords(), 3u);
    EXPECT_EQ(s.DroppedBytes(), 28u);

    const std::string file = Write(s, "dropped.pcapng");
    EXPECT_EQ(Tshark(file, "-Y 'tcp.flags.syn == 1'").out, "");
    EXPECT_EQ(Tshark(file, "-T fields -e frame.number -e frame.comment").out,
              std::string("1\t") + kStartDroppedComment + "\n2\t\n3\t\n4\t\n5\t\n6\t\n7\t\n");
    EXPECT_EQ(Follow(file, 0),
              (Runs{{0, Text("kept 1")}, {1, Text("kept 2")}, {0, Text("kept 3")}, {1, Text("kept 4")}}));
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t said = bytes.find(DroppedCaptureText(3, 28));
    EXPECT_NE(said, std::string::npos);
    EXPECT_LT(said, 64u) << "in the section header";

    // The streamed file has it all, from the handshake on.
    EXPECT_EQ(Follow(streamed, 0), (Runs{{0, Text("dropped line\r\n")},
                                         {1, Text("dropped answer")},
                                         {0, Text("kept 1")},
                                         {1, Text("kept 2")},
                                         {0, Text("kept 3")},
                                         {1, Text("kept 4")}}));
    EXPECT_EQ(Complaints(streamed), "");
}

// TLS on the endpoints against the field's own TLS programs (openssl, curl) and each other,
// over loopback.
#include "net/qrClient.h"
#include "net/qrServer.h"
#include "net/tlsContext.h"
#include "netTestSupport.h"
#include "support/childProcess.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace nettest;
using namespace std::chrono_literals;

namespace {

// Runs the TLS endpoints over real loopback connections, against openssl and curl as child
// processes, bare TCP peers, and each other. Certificates are made once for the suite; each test
// gets a fresh server. The tests drive the endpoints themselves: the server through Poll and a
// client through Receive, so a wait passes these calls as its step. A finished or failed handshake
// arrives through the TLS report, and its slot number is the handle for the Send and Received
// calls that follow. Data may come in pieces, so tests append what they receive until the expected
// length or text is there.
std::string AllByteValues() {
    std::string bytes;
    // Two rounds give 512 bytes, so each value comes twice and 255 is once followed by 0.
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(char(b));
    return bytes;
}

std::string Text(const SlotReceive& r) {
    // A length of zero or less gives an empty string; a negative one cast to size_t would ask for
    // a huge copy.
    return r.length > 0 ? std::string(reinterpret_cast<const char*>(r.data), size_t(r.length))
                        : std::string();
}

std::string ReadWhole(const std::string& path) {
    // Reads raw bytes without skipping whitespace. A file that cannot be opened reads as empty, so
    // a comparison with real content fails.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of certificates made for the test: the server's for localhost and the loopback
// addresses, and one of a stranger.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/quarlen-tls-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::string reason;
        ASSERT_TRUE(net::MakeSelfSignedCertificate(Path("server.pem"), Path("server.key"), {"localhost"},
                                                   {"127.0.0.1", "::1"}, &reason))
            << reason;
        // This certificate names no loopback address, so a client that trusts it can still find
        // that it does not match the address connected to.
        ASSERT_TRUE(net::MakeSelfSignedCertificate(Path("other.pem"), Path("other.key"), {"stranger.invalid"},
                                                   {}, &reason))
            << reason;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
    static std::string Path(const std::string& name) { return dir + "/" + name; }

    // Returns a fresh copy, so a test can change paths or ask for client certificates without
    // touching another test's settings.
    net::TlsSettings ServerSettings() const {
        net::TlsSettings s;
        s.enabled = true;
        s.certFile = Path("server.pem");
        s.keyFile = Path("server.key");
        return s;
    }
    void StartServer(const net::TlsSettings& settings) {
        std::string reason;
        // TLS and the report are set before Listen, so the first connection taken already runs
        // under them.
        ASSERT_TRUE(server.SetTls(settings, &reason)) << reason;
        server.SetTlsReport([this](const net::TlsHandshake& h) { handshakes.push_back(h); });
        ASSERT_TRUE(server.Open());
        // Port 0 lets the kernel pick a free port; LocalPort then tells which one the clients must
        // connect to.
        ASSERT_TRUE(server.Listen(0));
        port = server.LocalPort();
    }
    // Polls the server while waiting. Without that step no connection would be accepted and no
    // handshake would move on, and a wait for either would run to its limit.
    bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return WaitFor(done, limit, [&] { server.Poll(); });
    }
    // The slot of the n-th finished handshake.
    int HandshakeSlot(size_t n) const { return n < handshakes.size() ? handshakes[n].slot : -1; }
    // -quiet keeps the session details out of the output, so it can be compared byte for byte.
    // -nocommands stops s_client from taking certain letters in the input as commands, which
    // matters when every byte value is sent.
    std::vector<std::string> SClient(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv = {
            "openssl", "s_client",    "-connect",    "127.0.0.1:" + std::to_string(port),
            "-quiet",  "-nocommands", "-servername", "localhost"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    static inline std::string dir;
    FaultRecorder reports;
    // Declared after the recorder, whose sink it takes when constructed, and so destroyed before
    // it.
    qrServer server{reports.Sink()};
    int port = 0;
    std::vector<net::TlsHandshake> handshakes;
};

TEST_F(TlsTest, TheSelfSignedCertificateNamesTheMachineAndKeepsItsKeyPrivate) {
    struct stat st {};
    ASSERT_EQ(::stat(Path("server.key").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ChildProcess x509({"openssl", "x509", "-in", Path("server.pem"), "-noout", "-ext", "subjectAltName"});
    ASSERT_EQ(x509.Wait(10s), 0) << x509.Errors();
    EXPECT_NE(x509.Output().find("DNS:localhost"), std::string::npos) << x509.Output();
    EXPECT_NE(x509.Output().find("IP Address:127.0.0.1"), std::string::npos) << x509.Output();
    // openssl writes the address ::1 out in full.
    EXPECT_NE(x509.Output().find("IP Address:0:0:0:0:0:0:0:1"), std::string::npos) << x509.Output();
}

TEST_F(TlsTest, FilesThatCannotServeAreRefusedWithTheirReason) {
    struct Case {
        std::string cert, key;
        // Just the start of the expected message; the texts ending in a colon are followed by
        // details that the test leaves open.
        const char* reason;
    } cases[] = {
        {"", "", "TLSサーバーには証明書ファイルと秘密鍵ファイルが必要です"},
        {Path("missing.pem"), Path("server.key"), "証明書ファイルを読めません: "},
        {Path("server.pem"), Path("missing.key"), "秘密鍵ファイルを読めません: "},
        {Path("server.pem"), Path("other.key"), "証明書と秘密鍵が対になっていません"},
        {Path("server.key"), Path("server.key"), "証明書ファイルを読めません: "},
    };
    for (const Case& c : cases) {
        // Each case starts from settings that would work and replaces the two paths, so the
        // refusal must come from those files.
        net::TlsSettings s = ServerSettings();
        s.certFile = c.cert;
        s.keyFile = c.key;
        std::string reason;
        EXPECT_FALSE(server.SetTls(s, &reason)) << c.cert << " " << c.key;
        // rfind with position 0 can match at the very start alone, which makes this a "begins
        // with" test.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        // The last case passes the key file as the certificate, so a message quoting the
        // unreadable file would show key text here.
        EXPECT_EQ(reason.find("PRIVATE KEY"), std::string::npos) << "a key's content in a message";
        // A refused call must leave the server without TLS rather than with half of the settings
        // in place.
        EXPECT_FALSE(server.UsesTls());
    }
}

// Several s_client peers at once, every byte value both ways.
TEST_F(TlsTest, OpenSslClientsExchangeEveryByteValueBothWays) {
    StartServer(ServerSettings());
    const std::string bytes = AllByteValues();
    std::vector<std::unique_ptr<ChildProcess>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(
            std::make_unique<ChildProcess>(SClient({"-CAfile", Path("server.pem"), "-verify_return_error"})));
        ASSERT_TRUE(peers.back()->Started());
    }
    ASSERT_TRUE(PollUntil([&] { return handshakes.size() == 3; })) << reports.Count();
    std::map<int, std::string> got;
    for (size_t n = 0; n < 3; ++n) {
        const net::TlsHandshake& h = handshakes[n];
        EXPECT_TRUE(h.ok) << h.reason;
        EXPECT_EQ(h.version, "TLSv1.3");
        EXPECT_FALSE(h.cipher.empty());
        EXPECT_FALSE(h.hasPeerCertificate);
        EXPECT_TRUE(server.IsSlotInUse(h.slot));
        ASSERT_TRUE(server.Send(h.slot, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    for (size_t n = 0; n < 3; ++n)
        ASSERT_TRUE(peers[n]->Write(bytes + "peer " + std::to_string(n)));
    ASSERT_TRUE(PollUntil([&] {
        for (size_t n = 0; n < 3; ++n)
            got[HandshakeSlot(n)] += Text(server.Received(HandshakeSlot(n)));
        bool all = true;
        for (size_t n = 0; n < 3; ++n) {
            peers[n]->Drain();
            all = all && peers[n]->Output().size() >= bytes.size() &&
                  got[HandshakeSlot(n)].size() >= bytes.size() + 6;
        }
        return all;
    }));
    // Which client took which slot is the kernel's choice: match them by the tail they sent.
    std::set<std::string> tails;
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(peers[n]->Output(), bytes);
        const std::string& in = got[HandshakeSlot(n)];
        EXPECT_EQ(in.substr(0, bytes.size()), bytes);
        tails.insert(in.substr(bytes.size()));
    }
    EXPECT_EQ(tails, (std::set<std::string>{"peer 0", "peer 1", "peer 2"}));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(TlsTest, CurlFetchesAnAnswerByteForByteTrustingTheGeneratedCertificate) {
    StartServer(ServerSettings());
    std::string body;
    // 300 times 512 is 153600 bytes. A TLS record holds at most 16384, so the answer needs at
    // least ten records.
    for (int i = 0; i < 300; ++i)
        body += AllByteValues();
    const std::string out = Path("curl.out");
    for (const bool insecure : {false, true}) {
        std::vector<std::string> argv = {"curl",
                                         "-sS",
                                         "--max-time",
                                         "20",
                                         "-o",
                                         out,
                                         "--resolve",
                                         "localhost:" + std::to_string(port) + ":127.0.0.1",
                                         "https://localhost:" + std::to_string(port) + "/probe"};
        const std::vector<std::string> trust = insecure
                                                   ? std::vector<std::string>{"-k"}
                                                   : std::vector<std::string>{"--cacert", Path("server.pem")};
        // The trust options go in right behind the program name at index 0, ahead of the others.
        argv.insert(argv.begin() + 1, trust.begin(), trust.end());
        ChildProcess curl(argv);
        // This means a new handshake because the list is empty at the start of each round; the
        // first starts that way and the end of the loop clears it.
        ASSERT_TRUE(PollUntil([&] { return !handshakes.empty(); })) << insecure;
        const int slot = handshakes.back().slot;
        ASSERT_TRUE(handshakes.back().ok) << handshakes.back().reason;
        std::string request;
        // The request is complete at the blank line that ends the headers; it may take several
        // polls to get there.
        ASSERT_TRUE(PollUntil([&] {
            request += Text(server.Received(slot));
            return request.find("\r\n\r\n") != std::string::npos;
        }));
        EXPECT_EQ(request.rfind("GET /probe HTTP/1.1\r\n", 0), 0u) << request;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        ASSERT_TRUE(server.Send(slot, reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
        int status = -1;
        // Wait(0ms) looks without blocking and is negative while curl still runs. The server must
        // go on polling meanwhile, or the queued rest of the answer would never leave and curl
        // would not finish.
        ASSERT_TRUE(PollUntil([&] { return (status = curl.Wait(0ms)) >= 0; }, 20s));
        EXPECT_EQ(status, 0) << curl.Errors();
        // A plain comparison, so that a failure does not print both bodies of 153600 bytes.
        EXPECT_TRUE(ReadWhole(out) == body) << "the body differs";
        handshakes.clear();
        server.CloseAll();
        ASSERT_TRUE(server.Open());
        // Listens on the same number again after CloseAll, so that port stays right for the next
        // curl.
        ASSERT_TRUE(server.Listen(port));
    }
}

// A plain-TCP client, one that stalls inside its hello, and a real TLS client side by side:
// the first is refused and closed, the second waits alone without a slot, the third is served.
TEST_F(TlsTest, APlainClientIsRefusedAndAStalledHandshakeHoldsUpNoOne) {
    StartServer(ServerSettings());
    Fd plain(Connect(port));
    ASSERT_TRUE(SendText(plain.fd, "GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(PollUntil([&] { return !handshakes.empty(); }));
    EXPECT_FALSE(handshakes[0].ok);
    EXPECT_EQ(handshakes[0].reason.rfind("相手はTLSで話していません（平文のTCP接続など）", 0), 0u)
        << handshakes[0].reason;
    EXPECT_EQ(handshakes[0].slot, -1);
    EXPECT_EQ(handshakes[0].peer, "127.0.0.1:" + std::to_string(PortOf(plain.fd)));
    EXPECT_EQ(server.ActiveSlots(nullptr), 0) << "the refused client took a slot";
    EXPECT_TRUE(WaitEvents(plain.fd, POLLIN) & POLLIN) << "the plain client is left hanging";

    Fd stalled(Connect(port));
    const uint8_t helloStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}; // a record header, then nothing
    ASSERT_TRUE(SendAll(stalled.fd, helloStart, sizeof helloStart));
    ASSERT_TRUE(PollUntil([&] { return server.HandshakesInProgress() == 1; }));
    EXPECT_EQ(server.ActiveSlots(nullptr), 0);
    ChildProcess peer(SClient({"-CAfile", Path("server.pem")}));
    ASSERT_TRUE(PollUntil([&] { return handshakes.size() == 2; }));
    ASSERT_TRUE(handshakes[1].ok) << handshakes[1].reason;
    ASSERT_TRUE(peer.Write("through"));
    std::string got;
    ASSERT_TRUE(PollUntil([&] {
        got += Text(server.Received(handshakes[1].slot));
        return got == "through";
    }));
    EXPECT_EQ(handshakes[1].slot, 0) << "the stalled one holds no slot";
    EXPECT_EQ(server.ActiveSlots(nullptr), 1);
    EXPECT_EQ(server.HandshakesInProgress(), 1) << "the stalled handshake should still be waiting";
    EXPECT_EQ(reports.Count(), 0u);
}

// Peers that never finish their handshake (one silent after connecting, one stalled inside
// its hello) are cut off at the limit, each told as a failed handshake with its address; our own
// client, whose handshake was through before they came, stays quiet for longer than the limit
// and keeps its slot; s_client gets through afterwards.
TEST_F(TlsTest, HandshakesPastTheLimitFreeTheirSlotsAndFinishedOnesAreSpared) {
    StartServer(ServerSettings());
    server.SetHandshakeLimit(300);
    EXPECT_EQ(server.HandshakeDueInMs(), -1);
    FaultRecorder clientReports;
    qrClient quiet(clientReports.Sink());
    net::TlsSettings s;
    s.enabled = true;
    s.caFile = Path("server.pem");
    ASSERT_TRUE(quiet.SetTls(s));
    quiet.SetHandshakeLimit(300);
    ASSERT_TRUE(quiet.Open());
    ASSERT_TRUE(quiet.Connect("127.0.0.1", port));
    ASSERT_TRUE(PollUntil([&] {
        quiet.Receive();
        return handshakes.size() == 1 && quiet.Tls() != nullptr;
    }));
    ASSERT_TRUE(handshakes[0].ok) << handshakes[0].reason;
    const int quietSlot = handshakes[0].slot;
    EXPECT_EQ(server.HandshakeDueInMs(), -1);
    EXPECT_EQ(quiet.HandshakeDueInMs(), -1);

    TestPeer silent, stalled;
    ASSERT_TRUE(silent.Connect(port));
    ASSERT_TRUE(stalled.Connect(port));
    ASSERT_TRUE(stalled.Send(std::vector<uint8_t>{0x16, 0x03, 0x01, 0x02, 0x00, 0x01})); // a record header, then nothing
    ASSERT_TRUE(PollUntil([&] { return server.HandshakesInProgress() == 2; }));
    EXPECT_EQ(server.ActiveSlots(nullptr), 1);
    const int due = server.HandshakeDueInMs();
    EXPECT_GE(due, 0);
    EXPECT_LE(due, 300);
    ASSERT_TRUE(PollUntil([&] {
        EXPECT_GE(quiet.Receive(), 0);
        return handshakes.size() == 3;
    }));
    for (size_t n : {1u, 2u}) {
        EXPECT_FALSE(handshakes[n].ok);
        EXPECT_EQ(handshakes[n].reason, "ハンドシェイクが300ミリ秒以内に終わらないため切断しました");
        EXPECT_EQ(handshakes[n].slot, -1);
        EXPECT_EQ(handshakes[n].peer.rfind("127.0.0.1:", 0), 0u) << handshakes[n].peer;
    }
    EXPECT_EQ(server.HandshakesInProgress(), 0);
    EXPECT_TRUE(WaitFor([&] { return !silent.Drain() && !stalled.Drain(); })) << "a cut-off peer is left hanging";
    EXPECT_EQ(server.HandshakeDueInMs(), -1);

    ASSERT_TRUE(server.IsSlotInUse(quietSlot));
    ASSERT_TRUE(quiet.IsConnected());
    const std::string up = "still here", down = "so are we";
    ASSERT_TRUE(quiet.Send(reinterpret_cast<const uint8_t*>(up.data()), up.size()));
    ASSERT_TRUE(server.Send(quietSlot, reinterpret_cast<const uint8_t*>(down.data()), down.size()));
    std::string atServer, atClient;
    ASSERT_TRUE(PollUntil([&] {
        atServer += Text(server.Received(quietSlot));
        if (quiet.Receive() > 0)
            atClient += Text(quiet.LastReceive());
        return atServer == up && atClient == down;
    })) << atServer << " / " << atClient;

    ChildProcess peer(SClient({"-CAfile", Path("server.pem"), "-verify_return_error"}));
    ASSERT_TRUE(peer.Write("after"));
    ASSERT_TRUE(PollUntil([&] { return handshakes.size() == 4; }));
    ASSERT_TRUE(handshakes[3].ok) << handshakes[3].reason;
    std::string got;
    ASSERT_TRUE(PollUntil([&] {
        got += Text(server.Received(handshakes[3].slot));
        return got == "after";
    }));
    EXPECT_EQ(reports.Count() + clientReports.Count(), 0u);
}

// Silent connections past the room for handshakes: each new one pushes out the oldest silent
// one (told with the reason), never a peer that has begun its hello, so s_client gets through
// while more than the room's worth keep connecting; none of them holds a slot.
TEST_F(TlsTest, PastTheRoomForHandshakesTheOldestSilentOneGivesWay) {
    StartServer(ServerSettings());
    std::list<TestPeer> silent;
    auto connectSilent = [&](int n) {
        for (int k = 0; k < n; ++k) {
            silent.emplace_back();
            ASSERT_TRUE(silent.back().Connect(port));
        }
    };
    connectSilent(qrServer::kHandshakeRoom);
    ASSERT_TRUE(PollUntil([&] { return server.HandshakesInProgress() == qrServer::kHandshakeRoom; }));
    TestPeer stalled; // has begun: it is no silent one
    ASSERT_TRUE(stalled.Connect(port));
    ASSERT_TRUE(stalled.Send(std::vector<uint8_t>{0x16, 0x03, 0x01, 0x02, 0x00, 0x01}));
    ASSERT_TRUE(PollUntil([&] { return handshakes.size() == 1; }));
    EXPECT_EQ(handshakes[0].reason, "ハンドシェイク中の接続が上限(64)に達したため、最も古い接続を切断しました");
    EXPECT_EQ(handshakes[0].peer, "127.0.0.1:" + std::to_string(PortOf(silent.front().fd)));
    EXPECT_TRUE(WaitFor([&] { return !silent.front().Drain(); })) << "the oldest was left hanging";
    ChildProcess peer(SClient({"-CAfile", Path("server.pem")}));
    ASSERT_TRUE(peer.Write("through"));
    connectSilent(qrServer::kHandshakeRoom); // a second wave behind it
    std::string got;
    int slot = -1;
    // Every connection is accounted for: pushed out, through, or still under way. (Whether
    // s_client or the second wave came first is the kernel's order.)
    const size_t connections = 2 * qrServer::kHandshakeRoom + 2;
    ASSERT_TRUE(PollUntil([&] {
        for (const net::TlsHandshake& h : handshakes)
            if (h.ok)
                slot = h.slot;
        if (slot >= 0)
            got += Text(server.Received(slot));
        return got == "through" && handshakes.size() + size_t(server.HandshakesInProgress()) == connections;
    })) << handshakes.size() << " " << server.HandshakesInProgress();
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(server.ActiveSlots(nullptr), 1);
    EXPECT_GE(server.HandshakesInProgress(), qrServer::kHandshakeRoom - 1);
    for (const net::TlsHandshake& h : handshakes)
        if (!h.ok)
            EXPECT_NE(h.peer, "127.0.0.1:" + std::to_string(PortOf(stalled.fd))) << "it had begun";
    EXPECT_EQ(reports.Count(), 0u);
}

// A server that takes the connection and never answers the hello: at the limit the client gives
// up as for a refused handshake (the report with the reason, closed), and the server sees the end.
TEST_F(TlsTest, AServerThatNeverAnswersTheHelloIsGivenUpAtTheLimit) {
    TestListener device; // the kernel completes the connection; nobody answers
    FaultRecorder clientReports;
    qrClient client(clientReports.Sink());
    net::TlsSettings s;
    s.enabled = true;
    // With the check switched off, trust cannot be what ends this handshake; the time limit is
    // left as the cause.
    s.verifyPeer = false;
    ASSERT_TRUE(client.SetTls(s));
    client.SetHandshakeLimit(300);
    std::vector<net::TlsHandshake> seen;
    client.SetTlsReport([&](const net::TlsHandshake& h) { seen.push_back(h); });
    ASSERT_TRUE(client.Open());
    // Connect succeeds once the TCP connection stands; the handshake is still open then, as the
    // next line checks.
    ASSERT_TRUE(client.Connect("127.0.0.1", device.port));
    EXPECT_TRUE(client.IsHandshaking());
    const int due = client.HandshakeDueInMs();
    EXPECT_GE(due, 0);
    EXPECT_LE(due, 300);
    int last = 0;
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }, 10s, [&] { last = client.Receive(); }));
    // The Receive call that finds the limit passed is the one that returns -1, so a caller learns
    // of the end without a TLS report of its own.
    EXPECT_EQ(last, -1);
    EXPECT_FALSE(seen[0].ok);
    EXPECT_EQ(seen[0].reason, "ハンドシェイクが300ミリ秒以内に終わらないため切断しました");
    EXPECT_TRUE(client.HandshakeFailed());
    EXPECT_EQ(client.HandshakeReason(), seen[0].reason);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.HandshakeDueInMs(), -1);
    EXPECT_EQ(clientReports.Count(), 0u) << "a handshake's end is no socket error";
    // Accepted only now: the kernel has kept the connection, and the bytes sent on it, in the
    // listener's queue.
    TestPeer accepted = device.Accept();
    ASSERT_GE(accepted.fd, 0);
    EXPECT_TRUE(WaitFor([&] { return !accepted.Drain(); })) << "the connection is left open";
    // 0x16 opens a TLS handshake record. Finding it first shows that the client did send its hello
    // and then waited in vain.
    EXPECT_EQ(accepted.received.empty() ? 0 : accepted.received[0], 0x16) << "no hello was sent";
}

TEST_F(TlsTest, AClientCertificateIsAskedForAndAStrangerIsRefusedWithTheReason) {
    net::TlsSettings s = ServerSettings();
    s.requestClientCert = true;
    s.caFile = Path("server.pem");
    StartServer(s);
    struct Case {
        std::string cert, key;
        bool ok;
        const char* reason;
    } cases[] = {
        {Path("server.pem"), Path("server.key"), true, ""},
        {Path("other.pem"), Path("other.key"), false, "自己署名の証明書で、信頼されていません"},
        {"", "", true, ""}, // asked, not required
    };
    for (const Case& c : cases) {
        handshakes.clear();
        std::vector<std::string> extra = {"-CAfile", Path("server.pem")};
        if (!c.cert.empty())
            extra.insert(extra.end(), {"-cert", c.cert, "-key", c.key});
        ChildProcess peer(SClient(extra));
        ASSERT_TRUE(peer.Write("x"));
        ASSERT_TRUE(PollUntil([&] { return !handshakes.empty(); })) << c.cert;
        const net::TlsHandshake& h = handshakes[0];
        EXPECT_EQ(h.ok, c.ok) << c.cert << ": " << h.reason;
        EXPECT_EQ(h.reason.rfind(c.reason, 0), 0u) << h.reason;
        if (c.ok) {
            EXPECT_EQ(h.hasPeerCertificate, !c.cert.empty());
            EXPECT_EQ(h.verified, !c.cert.empty());
            if (!c.cert.empty()) {
                EXPECT_NE(h.subject.find("CN=localhost"), std::string::npos) << h.subject;
            }
            server.CloseSlot(h.slot);
        } else {
            EXPECT_EQ(h.slot, -1);
            EXPECT_EQ(server.ActiveSlots(nullptr), 0);
        }
    }
}

// The client against s_server: checked against the generated certificate, not checked, or
// checked against the system's trust (which refuses it).
TEST_F(TlsTest, TheClientTalksToOpenSslServerAndTellsWhatItVerified) {
    struct Case {
        const char* name;
        bool verify;
        std::string ca;
        std::string host;
        bool ok;
        const char* reason;
    } cases[] = {
        {"trusted", true, Path("server.pem"), "127.0.0.1", true, ""},
        {"not verified", false, "", "127.0.0.1", true, ""},
        {"system trust", true, "", "127.0.0.1", false, "自己署名の証明書で、信頼されていません"},
        {"another's name", true, Path("other.pem"), "127.0.0.1", false,
         "証明書のアドレスが接続先と一致しません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldPort held; // s_server binds it with SO_REUSEADDR
        const int serverPort = held.port;
        const bool stranger = std::string(c.name) == "another's name";
        ChildProcess s_server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(serverPort),
                               "-cert", Path(stranger ? "other.pem" : "server.pem"), "-key",
                               Path(stranger ? "other.key" : "server.key"), "-quiet", "-naccept", "1"});
        FaultRecorder clientReports;
        qrClient client(clientReports.Sink());
        net::TlsSettings s;
        s.enabled = true;
        s.verifyPeer = c.verify;
        s.caFile = c.ca;
        std::string reason;
        ASSERT_TRUE(client.SetTls(s, &reason)) << reason;
        std::vector<net::TlsHandshake> seen;
        client.SetTlsReport([&](const net::TlsHandshake& h) { seen.push_back(h); });
        // s_server tells nothing when it listens: try until it takes the connection. On loopback
        // its answer may come while Connect still runs the first step, and then a refusal too.
        ASSERT_TRUE(WaitFor(
            [&] {
                return (client.Open() && client.Connect(c.host.c_str(), serverPort)) ||
                       client.HandshakeFailed();
            },
            10s));
        clientReports.Clear(); // the refused tries
        const std::string bytes = AllByteValues();
        if (client.IsConnected()) {
            // Sent before the handshake is through: it waits in the queue.
            ASSERT_TRUE(client.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        }
        ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }, 10s, [&] { client.Receive(); }));
        EXPECT_EQ(seen[0].ok, c.ok) << seen[0].reason;
        EXPECT_EQ(seen[0].reason.rfind(c.reason, 0), 0u) << seen[0].reason;
        EXPECT_EQ(client.HandshakeFailed(), !c.ok);
        if (!c.ok) {
            EXPECT_FALSE(client.IsConnected());
            continue;
        }
        EXPECT_EQ(seen[0].verified, c.verify);
        EXPECT_NE(seen[0].subject.find("CN=localhost"), std::string::npos) << seen[0].subject;
        EXPECT_EQ(seen[0].subject, seen[0].issuer);
        EXPECT_EQ(seen[0].fingerprint.size(), 32u * 3 - 1) << seen[0].fingerprint;
        EXPECT_EQ(seen[0].notAfter.size(), std::string("2036-12-21 16:00:00 UTC").size()) << seen[0].notAfter;
        ASSERT_TRUE(s_server.Write(bytes));
        std::string got;
        ASSERT_TRUE(WaitFor(
            [&] {
                s_server.Drain();
                return got.size() >= bytes.size() && s_server.Output().size() >= bytes.size();
            },
            10s,
            [&] {
                if (client.Receive() > 0)
                    got += Text(client.LastReceive());
            }));
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(s_server.Output(), bytes);
        EXPECT_EQ(clientReports.Count(), 0u);
    }
}

// Our two endpoints with each other: megabytes both ways arrive whole, also the last bytes of
// a record that sit decrypted inside the session where no socket wakes anyone for them.
TEST_F(TlsTest, MegabytesBothWaysBetweenOurOwnEndpoints) {
    StartServer(ServerSettings());
    FaultRecorder clientReports;
    qrClient client(clientReports.Sink());
    net::TlsSettings s;
    s.enabled = true;
    s.caFile = Path("server.pem");
    ASSERT_TRUE(client.SetTls(s));
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("localhost", port));
    // The extra 777 bytes keep the second size off a multiple of 16384, the largest TLS record, so
    // the data cannot end on a full one. The two seeds differ, so mixing up the directions would
    // show.
    const std::vector<uint8_t> up = Pattern(3 << 20, 0x11), down = Pattern((3 << 20) + 777, 0x5A);
    // Sent straight after Connect, before the server has been polled once, so the data has to wait
    // for the handshake.
    ASSERT_TRUE(client.Send(up.data(), up.size()));
    std::vector<uint8_t> atServer, atClient;
    int slot = -1;
    ASSERT_TRUE(WaitFor([&] { return atServer.size() >= up.size() && atClient.size() >= down.size(); }, 30s,
                        [&] {
                            server.Poll();
                            // The slot is known once the handshake is reported. Setting it here
                            // also makes sure that the answer is sent a single time.
                            if (slot < 0 && !handshakes.empty()) {
                                slot = handshakes[0].slot;
                                ASSERT_TRUE(server.Send(slot, down.data(), down.size()));
                            }
                            if (slot >= 0) {
                                const SlotReceive& r = server.Received(slot);
                                if (r.length > 0)
                                    atServer.insert(atServer.end(), r.data, r.data + r.length);
                            }
                            // Both endpoints move in the same step. If one stopped reading, the
                            // other's queue could not empty and the transfer would stand still.
                            if (client.Receive() > 0)
                                atClient.insert(atClient.end(), client.LastReceive().data,
                                                client.LastReceive().data + client.LastReceive().length);
                        }));
    EXPECT_TRUE(atServer == up);
    EXPECT_TRUE(atClient == down);
    EXPECT_EQ(reports.Count() + clientReports.Count(), 0u);
}

// A TLS peer that stops reading: the queue holds up to its bound, more fails the slot with
// the overflow report, as over plain TCP.
TEST_F(TlsTest, TheSendQueueBoundHoldsOverTls) {
    StartServer(ServerSettings());
    qrClient client;
    net::TlsSettings s;
    s.enabled = true;
    s.verifyPeer = false;
    ASSERT_TRUE(client.SetTls(s));
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    // Both sides must be through the handshake first. From here on the client never calls Receive
    // again, which makes it the peer that stops reading.
    ASSERT_TRUE(WaitFor([&] { return !handshakes.empty() && client.Tls() != nullptr; }, 10s,
                        [&] {
                            server.Poll();
                            client.Receive();
                        }));
    const int slot = handshakes[0].slot;
    std::vector<uint8_t> bulk(qrSocket::kSendQueueLimit, 0xA5);
    // A single send of exactly the limit is still accepted.
    ASSERT_TRUE(server.Send(slot, bulk.data(), bulk.size()));
    const size_t pending = server.PendingBytes(slot);
    // Something must be left in the queue, or the next send of a full limit would fit and nothing
    // would overflow.
    EXPECT_GT(pending, 0u);
    EXPECT_LE(pending, qrSocket::kSendQueueLimit);
    // The peer's socket buffers take a few megabytes at most, never another bound's worth.
    EXPECT_FALSE(server.Send(slot, bulk.data(), bulk.size()));
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Last().fault.code, net::kSendQueueFull);
    EXPECT_EQ(reports.Last().fault.slot, slot);
    // An overflow costs the peer its connection: the slot is freed rather than kept with part of
    // its data missing.
    EXPECT_FALSE(server.IsSlotInUse(slot));
}

} // namespace

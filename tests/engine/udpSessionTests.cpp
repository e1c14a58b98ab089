// The engine over the UDP transport: senders as channels, each datagram one reception and one
// log record, sends as single datagrams, the over-limit and idle cases, and client mode.
// Plain datagram sockets on 127.0.0.1 play the peers.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "log/logEvents.h"
#include "net/datagram.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/udpPeer.h"
#include "support/waitFor.h"

#include <arpa/inet.h>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The bytes repeat every 251, a prime, so a piece lost or shifted by a power of two such as 16 or
// 1024 shows up in a comparison. The seed is XORed in to tell patterns apart: at i = 252 with seed
// 9 the byte is 1 ^ 9 = 8.
ByteBuffer Pattern(size_t n, uint8_t seed) {
    ByteBuffer b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i % 251) ^ seed);
    return b;
}

class UdpSessionTest : public ::testing::Test {
protected:
    // Channels are 0 to kLines - 1. Index kLines itself is where client mode keeps its buffer and
    // its peer, as the client tests below read them.
    static constexpr int kLines = 4;

    int Listen(int lines = kLines) {
        ConnectionSettings c{true, QString(), QStringLiteral("0"), lines}; // the kernel chooses: read it back
        c.udp = true;
        c.listenAddress = QStringLiteral("127.0.0.1"); // the listen address applies as for TCP
        session->SetConnection(c);
        EXPECT_TRUE(ToggleConnection(*session, ui));
        EXPECT_TRUE(IsConnectionOpen(*session));
        return session->mainUdpServer.LocalPort();
    }
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, std::chrono::seconds(5), [this] { wait = IdlePass(*session, ui); });
    }
    // The receive events of channel ch in order, each as its count of log records (16 bytes
    // a record).
    std::vector<size_t> Receptions(int32_t ch) const {
        std::vector<size_t> r;
        for (const auto& [first, count] : ui.events.appended) {
            const SOCKETDATA record = ui.log.Record(first);
            if (record.type == LOG_RECEIVE && record.channel == ch)
                r.push_back(count);
        }
        return r;
    }

    QStringList Notices() const {
        QStringList n;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_NOTICE)
                n << r.text;
        return n;
    }

    // Members are destroyed in reverse order, so boxes, declared first, outlives both the session
    // and the ui.
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
    PassWait wait;
};

TEST_F(UdpSessionTest, SendersTakeChannelsAndEachDatagramIsOneReception) {
    const int port = Listen();
    UdpPeer a, b;
    // All of one record or of whole records of 16 bytes: 1 byte gives 1 record, 1024 give 64 and
    // 61440 give 3840. A datagram split on reception would give more events than three.
    const size_t sizes[] = {1, 1024, 61440};
    ByteBuffer all;
    for (size_t n : sizes) {
        const ByteBuffer d = Pattern(n, uint8_t(n));
        ASSERT_TRUE(a.SendTo(port, d));
        all.insert(all.end(), d.begin(), d.end());
    }
    // Waits for the byte total, since the three datagrams need not all be read in the same pass.
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0].size() == all.size(); }));
    ASSERT_TRUE(b.SendTo(port, {'b'}));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected && !session->channelBuffers[1].empty(); }));

    EXPECT_EQ(session->channelBuffers[0], all);
    EXPECT_EQ(Receptions(0), (std::vector<size_t>{1, 1024 / 16, 61440 / 16})); // one event per datagram
    EXPECT_EQ(Receptions(1), (std::vector<size_t>{1}));
    EXPECT_EQ(ui.Logged(LOG_PEER_IN, 0), 1);
    EXPECT_EQ(ui.Logged(LOG_PEER_IN, 1), 1);
    EXPECT_EQ(ui.lines[0], " 0:127.0.0.1");
    EXPECT_EQ(ui.lines[1], " 1:127.0.0.1");
    EXPECT_EQ(ui.countText, "接続数:2");
    EXPECT_EQ(session->Peer(0).port, a.Port());
    // Asks the kernel which address the socket is bound to, so the check does not rest on what the
    // session says of itself.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(session->mainUdpServer.WaitHandle(), reinterpret_cast<sockaddr*>(&bound), &size);
    EXPECT_EQ(bound.sin_family, AF_INET);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), uint32_t(INADDR_LOOPBACK));
    EXPECT_EQ(session->Peer(1).port, b.Port());
    EXPECT_EQ(session->Peer(0).bytesReceived, all.size());
    EXPECT_EQ(boxes.Count(), 0u);

    // The capture holds each datagram as one UDP record between the real endpoints.
    std::vector<size_t> captured;
    const CaptureStore& store = session->capture.store;
    store.ForEach(0, [&](const CaptureRecord& r) {
        const CaptureConnection* c = store.Connection(r.connection);
        // A failed ASSERT leaves only this lambda, not the test. It must come before c is used.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->transport, CaptureTransport::Udp);
        // b's datagram is on channel 1 and stays out of the list, though its transport has been
        // checked above.
        if (r.kind == CaptureKind::Received && c->channel == 0) {
            captured.push_back(r.bytes.size());
            EXPECT_EQ(c->peer.port, a.Port());
            EXPECT_EQ(c->local.port, port);
        }
    });
    EXPECT_EQ(captured, (std::vector<size_t>{1, 1024, 61440}));
}

// The two ends of the range: an empty datagram is a reception with a row of no bytes and a
// capture record of its own; the largest is one reception and one capture record, not cut.
TEST_F(UdpSessionTest, AnEmptyAndTheLargestDatagramAreEachOneReceptionAndOneCaptureRecord) {
    const int port = Listen();
    UdpPeer a;
    const size_t sizes[] = {0, net::kMaxDatagram, 0, 1};
    for (size_t n : sizes)
        ASSERT_TRUE(a.SendTo(port, Pattern(n, 7)));
    ASSERT_TRUE(Until([&] { return Receptions(0).size() == std::size(sizes); })) << Receptions(0).size();
    EXPECT_EQ(Receptions(0), (std::vector<size_t>{1, (net::kMaxDatagram + 15) / 16, 1, 1}));
    for (const auto& [first, count] : ui.events.appended) {
        if (const SOCKETDATA r = ui.log.Record(first); r.type == LOG_RECEIVE) {
            EXPECT_EQ(r.text, QString()) << "the first datagram is the empty one";
            break;
        }
    }
    EXPECT_EQ(session->channelBuffers[0].size(), net::kMaxDatagram + 1);
    std::vector<size_t> captured;
    const CaptureStore& store = session->capture.store;
    store.ForEach(0, [&](const CaptureRecord& r) {
        if (r.kind == CaptureKind::Received)
            captured.push_back(r.bytes.size());
    });
    EXPECT_EQ(captured, (std::vector<size_t>(std::begin(sizes), std::end(sizes))));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UdpSessionTest, SendsGoToSelectedPeersAsSingleDatagrams) {
    const int port = Listen();
    UdpPeer a, b;
    ASSERT_TRUE(a.SendTo(port, {'a'}));
    // Waiting for a before b sends fixes the numbering the rest relies on: a is channel 0 and b is
    // channel 1.
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(b.SendTo(port, {'b'}));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));

    ui.selected[1] = true;
    ui.selected[2] = true; // no peer there: nothing to send to
    session->sendBuffer = Pattern(5000, 9);
    SendToChannels(*session, ui);
    EXPECT_EQ(b.Next(), Pattern(5000, 9));
    ASSERT_TRUE(SendByteToChannels(*session, ui, 'x'));
    ASSERT_TRUE(SendByteToChannels(*session, ui, 'y'));
    EXPECT_EQ(b.Next(), ByteBuffer{'x'}); // one datagram per value
    EXPECT_EQ(b.Next(), ByteBuffer{'y'});
    // This goes by channel number and not by selection: channel 0 is not selected and still gets
    // its answer.
    SendAnswer(*session, 0, {'t'}); // a trigger answers the channel's sender
    EXPECT_EQ(a.Next(), ByteBuffer{'t'});
    // The answer was the only datagram for a; what went to the selected channel 1 did not reach
    // it.
    EXPECT_TRUE(a.Next(0).empty());
    // 5000 from the buffer and 1 for each of the two single bytes.
    EXPECT_EQ(session->Peer(1).bytesSent, 5002u);
    EXPECT_EQ(boxes.Count(), 0u);

    // Past one datagram: a box, and nothing cut goes out.
    session->sendBuffer = Pattern(net::kMaxDatagram + 1, 1);
    SendToChannels(*session, ui);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "警告");
    EXPECT_EQ(boxes.Last().text, "送信データが1データグラムに収まりません（最大65507バイト）\n"
                                 "65508バイトのデータは送信しませんでした");
    EXPECT_TRUE(b.Next(100).empty());
    // Unchanged from before: a refused send adds nothing to the count.
    EXPECT_EQ(session->Peer(1).bytesSent, 5002u);
}

// 150 senders past two channels, one datagram each: no box (a box per sender stopped the
// server for each of them), one notice when the dropping begins naming the first sender, one when
// a channel is free again with the count; then a dropped sender takes the free channel.
TEST_F(UdpSessionTest, SendersPastTheChannelsAreOneNoticePerEpisodeNeverABox) {
    const int port = Listen(2);
    UdpPeer a, b;
    ASSERT_TRUE(a.SendTo(port, {'a'}));
    ASSERT_TRUE(b.SendTo(port, {'b'}));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected && session->Peer(1).connected; }));
    std::list<UdpPeer> flood(150);
    for (const UdpPeer& p : flood)
        ASSERT_TRUE(p.SendTo(port, {'f'}));
    ASSERT_TRUE(a.SendTo(port, {'A'})); // behind the flood: once it is in, the flood was seen
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0].size() == 2 || boxes.Count() > 0; }));
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Last().text;
    EXPECT_EQ(Notices(), QStringList{QStringLiteral("UDP: 全チャンネルが使用中のため、新しい送信元のデータグラムを"
                                                    "破棄しています（最初の送信元 127.0.0.1:%1）")
                                         .arg(flood.front().Port())});
    EXPECT_TRUE(session->channelBuffers[2].empty());

    ui.selected[1] = true;
    EXPECT_EQ(CloseSelectedChannels(*session, ui), 1);
    wait = IdlePass(*session, ui);
    ASSERT_EQ(Notices().size(), 2);
    EXPECT_EQ(Notices()[1], "UDP: チャンネルに空きができました（破棄したデータグラム 150個）");
    ASSERT_TRUE(flood.back().SendTo(port, {'F'}));
    ASSERT_TRUE(Until([&] { return session->Peer(1).port == flood.back().Port(); }));
    EXPECT_EQ(Notices().size(), 2);
    EXPECT_EQ(boxes.Count(), 0u);
}

// With both channels taken by senders that went quiet, a new sender takes the channel of the one
// quiet the longest once it has sent nothing for the give-way time; until then it is dropped.
TEST_F(UdpSessionTest, TheSenderQuietTheLongestGivesWayToANewOne) {
    session->mainUdpServer.SetGiveWayLimit(200);
    const int port = Listen(2);
    UdpPeer a, b, c;
    ASSERT_TRUE(a.SendTo(port, {'a'}));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(b.SendTo(port, {'b'}));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));
    ASSERT_TRUE(c.SendTo(port, {'c'}));
    ASSERT_TRUE(Until([&] { return Notices().size() == 1; })) << "a and b have just sent: c is dropped";
    // a keeps sending, c keeps trying: b, quiet the longest, gives way.
    ASSERT_TRUE(WaitFor(
        [&] { return session->Peer(1).port == c.Port(); }, std::chrono::seconds(5), [&] {
            a.SendTo(port, {'a'});
            c.SendTo(port, {'c'});
            wait = IdlePass(*session, ui);
        }));
    EXPECT_EQ(session->Peer(0).port, a.Port());
    EXPECT_EQ(ui.Logged(LOG_PEER_OUT, 1), 1);
    EXPECT_EQ(ui.Logged(LOG_PEER_IN, 1), 2);
    ASSERT_EQ(Notices().size(), 2);
    EXPECT_TRUE(Notices()[1].startsWith("UDP: チャンネルに空きができました（破棄したデータグラム ")) << Notices()[1].toStdString();
    EXPECT_EQ(boxes.Count(), 0u);
}

// A flood past the socket's receive buffer, in either mode: the kernel's drops are told in the
// log (at most one notice a second while it grows), with the count since the last notice and the
// total.
TEST_F(UdpSessionTest, TheKernelsDropsAreANoticeNotHidden) {
    for (const bool serverMode : {true, false}) {
        SCOPED_TRACE(serverMode ? "server" : "client");
        session = std::make_unique<Session>();
        ui.log.Clear();
        UdpPeer peer;
        int to = 0;
        if (serverMode) {
            to = Listen();
        } else {
            ConnectionSettings c{false, QStringLiteral("127.0.0.1"), QString::number(peer.Port()), kLines};
            c.udp = true;
            session->SetConnection(c);
            ASSERT_TRUE(ToggleConnection(*session, ui));
            to = session->mainUdpClient.LocalPort();
        }
        // Small datagrams: the buffer fills by their count, and each is one log row.
        const ByteBuffer block = Pattern(16, 3);
        const size_t sent = 12000;
        for (size_t k = 0; k < sent; ++k)
            ASSERT_TRUE(peer.SendTo(to, block));
        const QRegularExpression told(
            QStringLiteral("^UDP: 受信バッファがあふれたため、データグラム(\\d+)個が破棄されました（累計(\\d+)個）$"));
        // Every datagram is either received or counted, and the last notice tells the whole count
        // (the pass wakes for it, though nothing more arrives).
        const ByteBuffer& got = session->channelBuffers[serverMode ? 0 : kLines];
        auto drops = [&] {
            return serverMode ? session->mainUdpServer.KernelDrops() : session->mainUdpClient.KernelDrops();
        };
        ASSERT_TRUE(Until([&] {
            return got.size() / 16 + drops() == sent && !Notices().isEmpty() &&
                   told.match(Notices().back()).captured(2).toUInt() == drops();
        })) << Notices().join('\n').toStdString();
        EXPECT_GT(drops(), 0u);
        uint32_t sum = 0;
        for (const QString& n : Notices()) {
            const QRegularExpressionMatch m = told.match(n);
            ASSERT_TRUE(m.hasMatch()) << n.toStdString();
            sum += m.captured(1).toUInt();
            EXPECT_EQ(m.captured(2).toUInt(), sum);
        }
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

TEST_F(UdpSessionTest, AQuietPeerIsReleasedAndThePassWakesForIt) {
    // Set before Listen, so the limit has to last through the opening of the server. It is short
    // enough for the release to fall within the 5 s of Until.
    session->mainUdpServer.SetIdleLimit(30);
    const int port = Listen();
    UdpPeer a;
    ASSERT_TRUE(a.SendTo(port, {'a'}));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    // wait was filled by the passes of the Until above, while a still held its channel.
    EXPECT_GE(wait.dueInMs, 0); // a loop that sleeps still frees the peer
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(ui.lines[0], " 0:");
    EXPECT_EQ(ui.Logged(LOG_PEER_OUT, 0), 1);
    EXPECT_EQ(ui.countText, "接続数:0");

    // The second toggle closes what Listen opened, with no peer left on it.
    ASSERT_TRUE(ToggleConnection(*session, ui));
    EXPECT_FALSE(IsConnectionOpen(*session));
}

// The lines are looked at only when a sender comes or goes; a list drawn afresh (the settings
// dialog's OK, same channel count) still gets its senders back at the next pass.
TEST_F(UdpSessionTest, ASendToAPeerThatWentIsARecordNotABox) {
    const int port = Listen();
    UdpPeer gone;
    ASSERT_TRUE(gone.SendTo(port, "hi"));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    const int peerPort = gone.Port();
    ASSERT_TRUE(gone.TurnAway()); // as if its port closed
    ui.selected[0] = true;
    session->sendBuffer = {'x'};
    SendToChannels(*session, ui);
    const QString expected = QStringLiteral("UDP ch0: 127.0.0.1:%1 相手のポートが受信していません（ICMPポート到達不能）").arg(peerPort);
    ASSERT_TRUE(Until([&] {
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_NOTICE && r.text == expected)
                return true;
        return false;
    }));
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_TRUE(session->Peer(0).connected);
}

TEST_F(UdpSessionTest, ARebuiltListShowsItsSendersAgain) {
    const int port = Listen();
    UdpPeer a;
    ASSERT_TRUE(a.SendTo(port, "a"));
    ASSERT_TRUE(Until([&] { return ui.lines[0] == " 0:127.0.0.1"; }));
    // Puts each line back to its bare text, without an address, as a freshly drawn list has it.
    for (int i = 0; i < kLines; ++i)
        ui.lines[size_t(i)] = BareChannelText(i);
    // The count is the same as before, yet the call must make the next pass write the sender's
    // line again.
    session->SetChannelCount(kLines);
    ASSERT_TRUE(Until([&] { return ui.lines[0] == " 0:127.0.0.1"; }));
    EXPECT_EQ(ui.countText, "接続数:1");
    ASSERT_TRUE(a.SendTo(port, "b")); // a known sender's datagram leaves the lines alone
    // Two bytes mean that the pass has handled the second datagram, so the line below is looked at
    // after it and not before.
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0].size() == 2; }));
    EXPECT_EQ(ui.lines[0], " 0:127.0.0.1");
}

TEST_F(UdpSessionTest, TheRelayForwardsTheShownChannelsDatagrams) {
    const HeldPort held;
    const int relayPort = held.port;
    ASSERT_TRUE(SwitchRelayOn(*session, ui, true, QString(), QString::number(relayPort)));
    TestPeer relayPeer;
    ASSERT_TRUE(relayPeer.Connect(relayPort));
    ASSERT_TRUE(Until([&] { return session->relayServer.IsSlotInUse(0); }));
    const int port = Listen();
    ui.focused = 1;
    UdpPeer zero, one;
    ASSERT_TRUE(zero.SendTo(port, "not shown"));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(one.SendTo(port, "shown "));
    const ByteBuffer big = Pattern(5000, 3); // past one receive block of the TCP path
    ASSERT_TRUE(one.SendTo(port, big));
    ASSERT_TRUE(Until([&] { return relayPeer.Drain() && relayPeer.received.size() >= 5006; }));
    ByteBuffer expected{'s', 'h', 'o', 'w', 'n', ' '};
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(ByteBuffer(relayPeer.received), expected);
    SwitchRelayOff(*session, ui, true);
}

TEST_F(UdpSessionTest, ClientModeToABroadcastAddressTakesTheDevicesAnswers) {
    // A device listening on every address, as a discovery responder does.
    const int device = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, the address means every interface and port 0 lets the kernel choose one, which
    // getsockname then writes back into the same variable.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(::bind(device, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t size = sizeof any;
    ::getsockname(device, reinterpret_cast<sockaddr*>(&any), &size);
    ConnectionSettings c{false, QStringLiteral("127.255.255.255"), QString::number(ntohs(any.sin_port)), kLines};
    c.udp = true;
    // Linux refuses a send to a broadcast address on a socket that has not asked for SO_BROADCAST.
    c.broadcast = true;
    session->SetConnection(c);
    ASSERT_TRUE(ToggleConnection(*session, ui));
    session->sendBuffer = {'?'};
    SendToChannels(*session, ui);
    // Bounds the wait: the socket blocks, and recvfrom alone would hang if no request came.
    pollfd p{device, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    uint8_t request[16];
    sockaddr_in from{};
    size = sizeof from;
    ASSERT_EQ(::recvfrom(device, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &size), 1);
    const char answer[] = "here";
    // The answer's source differs from the address the client sent to. A socket connected to the
    // broadcast address would drop it. The length 4 leaves out the terminating zero.
    ASSERT_EQ(::sendto(device, answer, 4, 0, reinterpret_cast<sockaddr*>(&from), size), 4); // from 127.0.0.1
    ASSERT_TRUE(Until([&] { return session->channelBuffers[kLines].size() == 4; }));
    EXPECT_EQ(session->channelBuffers[kLines], (ByteBuffer{'h', 'e', 'r', 'e'}));
    std::vector<CaptureKind> captured;
    session->capture.store.ForEach(0, [&](const CaptureRecord& r) {
        if (r.kind == CaptureKind::Sent || r.kind == CaptureKind::Received)
            captured.push_back(r.kind);
    });
    EXPECT_EQ(captured, (std::vector<CaptureKind>{CaptureKind::Sent, CaptureKind::Received}));
    EXPECT_EQ(boxes.Count(), 0u);
    ::close(device);
}

TEST_F(UdpSessionTest, ClientModeKeepsDatagramsAtTheClientIndexAndReportsAClosedPort) {
    UdpPeer server;
    ConnectionSettings c{false, QStringLiteral("127.0.0.1"), QString::number(server.Port()), kLines};
    c.udp = true;
    session->SetConnection(c);
    ASSERT_TRUE(ToggleConnection(*session, ui));
    session->sendBuffer = {'h', 'i'};
    SendToChannels(*session, ui);
    EXPECT_EQ(server.Next(), (ByteBuffer{'h', 'i'}));
    const int clientPort = session->mainUdpClient.LocalPort();
    ASSERT_TRUE(server.SendTo(clientPort, Pattern(3000, 1)));
    ASSERT_TRUE(server.SendTo(clientPort, Pattern(2, 2)));
    ASSERT_TRUE(Until([&] { return session->channelBuffers[kLines].size() == 3002; }));
    EXPECT_EQ(Receptions(-1), (std::vector<size_t>{(3000 + 15) / 16, 1}));
    EXPECT_EQ(session->Peer(kLines).bytesSent, 2u);

    ASSERT_TRUE(server.TurnAway()); // the port now answers unreachable
    ASSERT_TRUE(SendByteToChannels(*session, ui, 'z'));
    ASSERT_TRUE(Until([&] { return boxes.Count() > 0; }));
    EXPECT_EQ(boxes.Last().caption, "qrSocketエラー");
    EXPECT_EQ(boxes.Last().text, "相手のポートが受信していません（ICMPポート到達不能）");
    EXPECT_TRUE(IsConnectionOpen(*session));
}

} // namespace

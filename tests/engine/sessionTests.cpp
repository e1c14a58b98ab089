// The engine over a session of its own, with a fake of the windows: what the poll cycle puts
// into the session's buffers and peer table, what sending counts, the relay, and what a pass
// leaves the loop to wait for. Real sockets on 127.0.0.1.
#include "capture/pcapngWriter.h"
#include "capture/tsharkSupport.h"
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/helperPool.h"
#include "engine/relay.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <list>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

ByteBuffer Bytes(const std::string& s) {
    return ByteBuffer(s.begin(), s.end());
}

// Asks the kernel for the port this end of the socket is bound to. For a connecting TestPeer that
// is the one picked for it at connect time, so it is the value the session should list as the
// client's port. The address starts zeroed, so a failed lookup yields 0.
int LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

class SessionTest : public ::testing::Test {
protected:
    // Clients take indexes 0 to 3 in server mode. Index 4, one past them, holds the server in
    // client mode.
    static constexpr int kLines = 4;

    // Listens in server mode with kLines channel lines on a free port; answers the port.
    int Listen() {
        const int port = heldPorts.emplace_back().port;
        session->SetConnection(ConnectionSettings{true, QString(), QString::number(port), kLines});
        EXPECT_TRUE(ToggleConnection(*session, ui));
        return port;
    }
    // Runs passes until cond holds (a deadline of 5 s).
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, std::chrono::seconds(5), [this] { IdlePass(*session, ui); });
    }

    std::list<HeldPort> heldPorts; // the servers' ports, held until the test ends
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
};

TEST_F(SessionTest, AClientsBytesLandInItsBufferAndItsPeerEntry) {
    Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    const ChannelPeer& entry = session->Peer(0);
    EXPECT_EQ(entry.address, "127.0.0.1");
    // What the session sees as the remote port is the peer's own local port, not the port it
    // connected to.
    EXPECT_EQ(entry.port, LocalPort(peer.fd));
    EXPECT_TRUE(entry.connectedSince.isValid());
    EXPECT_EQ(ui.lines[0], " 0:127.0.0.1");
    EXPECT_EQ(ui.countText, "接続数:1");
    EXPECT_EQ(ui.Logged(LOG_CLIENT_IN, 0), 1);

    ASSERT_TRUE(peer.Send("hello"));
    // TCP may deliver the five bytes in pieces, so the wait is for the whole content and not for
    // one pass.
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0] == Bytes("hello"); }));
    EXPECT_EQ(session->Peer(0).bytesReceived, 5u);
    EXPECT_TRUE(ui.shown.empty()); // no line has the focus: the view is not fed

    // Selection decides where sending goes and is separate from focus: the line is selected here
    // while still no line has the focus.
    ui.selected[0] = true;
    session->sendBuffer = Bytes("abc");
    SendToChannels(*session, ui);
    ASSERT_TRUE(SendByteToChannels(*session, ui, 'd'));
    SendAnswer(*session, 0, Bytes("e")); // as a trigger answers
    // Three bytes from the buffer, one single byte and one answer make 5. No pass has run since
    // the first of them, so the count is made while sending.
    EXPECT_EQ(session->Peer(0).bytesSent, 5u);
    ASSERT_TRUE(Until([&] { return peer.Drain() && peer.received.size() == 5; }));
    EXPECT_EQ(peer.received, Bytes("abcde"));

    // Passes without news draw nothing again and log nothing again.
    ui.lines[0] = "drawn elsewhere";
    // The planted text would be overwritten if a pass redrew a line whose state had not changed.
    IdlePass(*session, ui);
    IdlePass(*session, ui);
    EXPECT_EQ(ui.lines[0], "drawn elsewhere");
    EXPECT_EQ(ui.Logged(LOG_CLIENT_IN, 0), 1);

    peer.Close();
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    // The line keeps its channel number and loses only the address.
    EXPECT_EQ(ui.lines[0], " 0:");
    EXPECT_EQ(session->Peer(0).bytesReceived, 0u); // the next client starts afresh
    EXPECT_EQ(ui.Logged(LOG_CLIENT_OUT, 0), 1);
    // An orderly close by a client is routine and opens no box, unlike a reset.
    EXPECT_EQ(boxes.Count(), 0u);
}

// The server's slot changes hands between two looks at the lines (a pass may poll more than
// once): the earlier client's departure is logged before the new one's arrival.
TEST_F(SessionTest, AClientReplacedOnItsSlotLeavesBeforeTheNewOneArrives) {
    Listen();
    TestPeer first;
    ASSERT_TRUE(first.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    first.Close();
    ASSERT_TRUE(WaitFor([&] { return !session->mainServer.IsSlotInUse(0); }, std::chrono::seconds(5),
                        [&] { session->mainServer.Poll(); }));
    TestPeer second;
    ASSERT_TRUE(second.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(WaitFor([&] { return session->mainServer.IsSlotInUse(0); }, std::chrono::seconds(5),
                        [&] { session->mainServer.Poll(); }));
    ASSERT_TRUE(Until([&] { return session->Peer(0).port == LocalPort(second.fd); }));

    std::vector<std::pair<uint32_t, int32_t>> events;
    for (const SOCKETDATA& r : ui.log.Records())
        events.push_back({r.type, r.channel});
    const std::vector<std::pair<uint32_t, int32_t>> expected = {
        {LOG_START, -1}, {LOG_CLIENT_IN, 0}, {LOG_CLIENT_OUT, 0}, {LOG_CLIENT_IN, 0}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ui.lines[0], " 0:127.0.0.1");
}

TEST_F(SessionTest, TheFocusedChannelFeedsTheViewAndEachClientHasItsOwnEntry) {
    Listen();
    ui.focused = 0;
    TestPeer first;
    ASSERT_TRUE(first.Connect(session->mainServer.LocalPort()));
    // Sent without waiting for the session to accept: the kernel completes the handshake for a
    // listening socket and holds the bytes until a pass reads them.
    ASSERT_TRUE(first.Send("12"));
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0].size() == 2; }));
    EXPECT_EQ(ui.shown, Bytes("12"));
    EXPECT_EQ(ui.status[kPanelReceived], "受信：2バイト");

    TestPeer second;
    ASSERT_TRUE(second.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(second.Send("3"));
    ASSERT_TRUE(Until([&] { return session->channelBuffers[1].size() == 1 && session->Peer(1).connected; }));
    EXPECT_EQ(ui.shown, Bytes("12")); // channel 1 is not shown
    // Both clients come from the same address, so only the ports can show that the entries were
    // not mixed up.
    EXPECT_EQ(session->Peer(0).port, LocalPort(first.fd));
    EXPECT_EQ(session->Peer(1).port, LocalPort(second.fd));
    EXPECT_EQ(session->Peer(0).bytesReceived, 2u);
    EXPECT_EQ(session->Peer(1).bytesReceived, 1u);
    EXPECT_EQ(ui.lines[1], " 1:127.0.0.1");
    EXPECT_EQ(ui.countText, "接続数:2");
}

TEST_F(SessionTest, AClientPastTheListedLinesIsTurnedAwayWithItsBox) {
    Listen();
    // Lowered after the server was opened with four lines, so the second client meets the listed
    // count and not the count the connection was opened with.
    session->SetChannelCount(1);
    TestPeer a, b;
    ASSERT_TRUE(a.Connect(session->mainServer.LocalPort()));
    // The first client must hold channel 0 before the second connects, or it would not be settled
    // which of them is turned away.
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(b.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(boxes.Last().caption, "警告");
    EXPECT_EQ(boxes.Last().text, "最大チャンネル以上の接続要求がありました\n\"127.0.0.1\"");
    EXPECT_FALSE(session->Peer(1).connected);
    // The socket slot is checked as well as the peer table: a refused client must not keep a slot
    // occupied.
    EXPECT_FALSE(session->mainServer.IsSlotInUse(1));
}

TEST_F(SessionTest, ClientModeKeepsTheServerAtIndexN) {
    TestListener server;
    session->SetConnection(ConnectionSettings{false, "127.0.0.1", QString::number(server.port), kLines});
    ASSERT_TRUE(ToggleConnection(*session, ui));
    // Toggling only has to start the connect, so success above does not yet mean that the
    // connection is open.
    ASSERT_TRUE(Until([&] { return !IsConnecting(*session); })); // the passes finish the connect
    EXPECT_TRUE(IsConnectionOpen(*session));
    EXPECT_TRUE(ui.open);
    EXPECT_EQ(ui.status[kPanelConnection], "接続");
    TestPeer accepted = server.Accept();
    ASSERT_GE(accepted.fd, 0);
    const ChannelPeer& entry = session->Peer(kLines);
    EXPECT_TRUE(entry.connected);
    EXPECT_EQ(entry.address, "127.0.0.1");
    // Here the entry holds the port that was connected to, where in server mode it holds the
    // client's own port.
    EXPECT_EQ(entry.port, server.port);

    ASSERT_TRUE(accepted.Send("xyz"));
    ASSERT_TRUE(Until([&] { return session->channelBuffers[kLines] == Bytes("xyz"); }));
    EXPECT_EQ(session->Peer(kLines).bytesReceived, 3u);
    EXPECT_EQ(ui.shown, Bytes("xyz")); // the client's stream is always shown

    accepted.Close();
    // Losing the server ends the whole connection, with a box and a new status, where a client
    // leaving in server mode frees only its channel.
    ASSERT_TRUE(Until([&] { return !IsConnectionOpen(*session); }));
    EXPECT_FALSE(session->Peer(kLines).connected);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "サーバから切断されました");
    EXPECT_EQ(ui.status[kPanelConnection], "切断");
}

TEST_F(SessionTest, TheRelayForwardsTheShownChannelToItsClients) {
    const HeldPort held;
    const int relayPort = held.port;
    ASSERT_TRUE(SwitchRelayOn(*session, ui, true, QString(), QString::number(relayPort)));
    EXPECT_EQ(ui.status[kPanelRelay], QString("データスルー[][%1]").arg(relayPort));
    TestPeer relayPeer;
    ASSERT_TRUE(relayPeer.Connect(relayPort));
    ASSERT_TRUE(Until([&] { return session->relayServer.IsSlotInUse(0); }));

    Listen();
    ui.focused = 1;
    TestPeer zero, one;
    ASSERT_TRUE(zero.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(one.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));
    ASSERT_TRUE(zero.Send("not shown"));
    ASSERT_TRUE(Until([&] { return session->channelBuffers[0].size() == 9; }));
    ASSERT_TRUE(one.Send("shown"));
    ASSERT_TRUE(Until([&] { return relayPeer.Drain() && relayPeer.received.size() >= 5; }));
    EXPECT_EQ(relayPeer.received, Bytes("shown"));

    SwitchRelayOff(*session, ui, true);
    EXPECT_FALSE(session->relay.on);
    EXPECT_EQ(ui.status[kPanelRelay], "");
}

TEST_F(SessionTest, APassAnswersWhatTheLoopWaitsFor) {
    PassWait idle = IdlePass(*session, ui);
    EXPECT_EQ(idle.watchCount, 0); // nothing open: nothing to wake for
    EXPECT_FALSE(idle.again);
    // With nothing scheduled the due time is -1, which keeps it apart from 0, due at once.
    EXPECT_EQ(idle.dueInMs, -1);

    Listen();
    const PassWait listening = IdlePass(*session, ui);
    ASSERT_EQ(listening.watchCount, 1);
    // The one watch is the listening socket, so a new client wakes the loop.
    EXPECT_EQ(listening.watches[0].fd, session->mainServer.WaitHandle());

    // The tick's due time comes through too, and a tick acts at most once a millisecond.
    int ticks = 0;
    SetSendTick(*session, [&](EngineUi&) { ++ticks; });
    // Claims the tick is due at once whenever asked, so what remains of the wait can only come
    // from the once-a-millisecond limit.
    SetSendTickDue(*session, [](uint32_t) { return 0; });
    IdlePass(*session, ui);
    const PassWait again = IdlePass(*session, ui);
    // Two passes may fall within the same millisecond, so only one tick is certain.
    EXPECT_GE(ticks, 1);
    EXPECT_GE(again.dueInMs, 0);
    EXPECT_LE(again.dueInMs, 1);
    // The callback holds a reference to the local counter and the session outlives the test body,
    // so it is removed before the counter goes away.
    SetSendTick(*session, {});
    SetSendTickDue(*session, {});
}

TEST(SessionState, SessionsAreIndependentAndTellTheirObservers) {
    BoxRecorder boxes;
    auto a = std::make_unique<Session>();
    auto b = std::make_unique<Session>();
    FakeUi ui(2);
    // Port 0 lets the system choose a free port.
    a->SetConnection(ConnectionSettings{true, QString(), "0", 2});
    ASSERT_TRUE(ToggleConnection(*a, ui));
    EXPECT_TRUE(IsConnectionOpen(*a));
    EXPECT_FALSE(IsConnectionOpen(*b));
    a->channelBuffers[0] = Bytes("a");
    EXPECT_TRUE(b->channelBuffers[0].empty());

    int told = 0;
    ConnectionSettings seen;
    // The address of the counter doubles as the key under which the observer is registered and
    // later removed.
    b->ObserveConnection(&told, [&](const ConnectionSettings& s) {
        ++told;
        seen = s;
    });
    b->SetPort("2000");
    b->SetPort("2000"); // no change, nothing told
    b->SetServerMode(false);
    b->SetAddress("::1");
    // Port, mode and address make three. The mode counts only because a new session starts in
    // server mode, so false is a change.
    EXPECT_EQ(told, 3);
    // The channel count is still 0, as nothing has set it on this session.
    EXPECT_EQ(seen, (ConnectionSettings{false, "::1", "2000", 0}));
    b->StopObserving(&told);
    b->SetChannelCount(5);
    EXPECT_EQ(told, 3);
    EXPECT_EQ(b->Connection().channelCount, 5);

    const uint64_t before = a->channelRewrites;
    // Asking for the buffer this way is what counts as a rewrite; the plain assignment to
    // channelBuffers above goes through no such call. Buffer 3 exists although this session was
    // given two lines.
    a->ChannelBufferToRewrite(3).assign(2, 0);
    EXPECT_EQ(a->channelRewrites, before + 1);
}

// What the capture holds of the connections without a channel (the relay's) or of one channel.
struct Captured {
    // Bytes are joined across records, so the tests do not depend on how TCP split them.
    ByteBuffer received, sent;
    // Kept as a list so that a connection ended twice would show up as two entries.
    std::vector<CaptureKind> ends;
};

// Channel -1 selects the relay's connections. Records whose connection the store no longer finds
// are skipped.
Captured CapturedOf(const CaptureStore& store, int channel) {
    Captured c;
    store.ForEach(0, [&](const CaptureRecord& r) {
        const CaptureConnection* k = store.Connection(r.connection);
        if (!k || k->channel != channel)
            return;
        if (r.kind == CaptureKind::Received)
            c.received.insert(c.received.end(), r.bytes.begin(), r.bytes.end());
        else if (r.kind == CaptureKind::Sent)
            c.sent.insert(c.sent.end(), r.bytes.begin(), r.bytes.end());
        else if (CaptureEnds(r.kind))
            c.ends.push_back(r.kind);
    });
    return c;
}

// The file lies in the caller's temporary directory, which must stay alive while the file is read.
// A failed export is reported here, but the path is still returned.
std::string Exported(const Session& s, const QTemporaryDir& dir, const char* name) {
    const std::string path = dir.filePath(name).toStdString();
    std::string error;
    EXPECT_TRUE(ExportPcapng(s.capture.store, path, -1, error)) << error;
    return path;
}

TEST_F(SessionTest, APeerThatResetsEndsItsStreamWithAnRst) {
    using namespace tsharktest;
    // A missing tool fails the test instead of skipping it, so the export checks cannot drop out
    // unnoticed.
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    const int port = Listen();
    // A python peer: sends, waits for our answer, then closes with SO_LINGER 0 (a reset).
    const std::string script =
        "import socket,struct,sys\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10)\n"
        "print(s.getsockname()[1],flush=True)\n"
        "s.sendall(b'hello')\n"
        "got=b''\n"
        "while len(got)<2:\n"
        "    got+=s.recv(2)\n"
        "s.setsockopt(socket.SOL_SOCKET,socket.SO_LINGER,struct.pack('ii',1,0))\n"
        "s.close()\n";
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath("reset.py");
    {
        std::FILE* f = std::fopen(scriptPath.toLocal8Bit().constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script.c_str(), f);
        // Closing flushes the script to disk before python is started on it.
        std::fclose(f);
    }
    // The timeout ends a stuck script after 20 s, and kills it 2 s later if needed, so pclose
    // below cannot wait forever.
    const std::string cmd =
        "timeout -k 2 20 python3 '" + scriptPath.toStdString() + "' " + std::to_string(port);
    std::FILE* python = popen(cmd.c_str(), "r");
    ASSERT_NE(python, nullptr);
    // Kept in a variable and asserted only after pclose: an ASSERT here would leave the test with
    // the child process and its pipe still open.
    const bool arrived = Until([&] { return session->channelBuffers[0] == Bytes("hello"); });
    // These two bytes are what the script's loop waits for; it resets the connection only after
    // reading them.
    if (arrived)
        SendAnswer(*session, 0, Bytes("ok"));
    const bool gone = arrived && Until([&] { return !session->Peer(0).connected; });
    char line[32] = {};
    // The script's first line is its own port, needed below to tell which side sent the reset. It
    // has to be read before pclose closes the pipe.
    const bool read = std::fgets(line, sizeof line, python) != nullptr;
    EXPECT_EQ(pclose(python), 0);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(read);
    ASSERT_EQ(boxes.Count(), 1u); // the socket layer's own box for the reset
    EXPECT_EQ(boxes.Last().caption, net::kSocketCaption);
    EXPECT_EQ(boxes.Last().text, net::ErrorMessage(net::kConnReset));

    // Exactly one end is recorded: the reset must not be followed by a second, ordinary end.
    EXPECT_EQ(CapturedOf(session->capture.store, 0).ends, std::vector{CaptureKind::ResetByPeer});
    const std::string file = Exported(*session, dir, "reset.pcapng");
    // Side 0 is the one that connected, here the script, and side 1 is the session.
    EXPECT_EQ(Follow(file, 0), (Runs{{0, Bytes("hello")}, {1, Bytes("ok")}}));
    // The reset comes from the peer's port, and no FIN comes at all.
    EXPECT_EQ(Tshark(file, "-Y tcp.flags.reset==1 -T fields -e tcp.stream -e tcp.srcport").out,
              "0\t" + std::to_string(std::atoi(line)) + "\n");
    EXPECT_EQ(Tshark(file, "-Y tcp.flags.fin==1").out, "");
    EXPECT_EQ(Complaints(file), "");
}

// The relay's connections, in either form, are captured with their own addresses, both ways.
TEST_F(SessionTest, TheRelaysConnectionsAreCapturedAsTheirOwnStreams) {
    using namespace tsharktest;
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    for (const bool serverForm : {true, false}) {
        SCOPED_TRACE(serverForm ? "server form" : "client form");
        session = std::make_unique<Session>();
        TestListener target;
        TestPeer relayPeer;
        const HeldPort held;
        int relayPort = target.port;
        if (serverForm) {
            relayPort = held.port;
            ASSERT_TRUE(SwitchRelayOn(*session, ui, true, QString(), QString::number(relayPort)));
            ASSERT_TRUE(relayPeer.Connect(relayPort));
            ASSERT_TRUE(Until([&] { return session->relayServer.IsSlotInUse(0); }));
        } else {
            ASSERT_TRUE(SwitchRelayOn(*session, ui, false, "127.0.0.1", QString::number(relayPort)));
            relayPeer = target.Accept();
            ASSERT_GE(relayPeer.fd, 0);
        }
        Listen();
        ui.focused = 0;
        TestPeer client;
        ASSERT_TRUE(client.Connect(session->mainServer.LocalPort()));
        ASSERT_TRUE(client.Send("to relay"));
        ASSERT_TRUE(Until([&] { return relayPeer.Drain() && relayPeer.received.size() >= 8; }));
        ASSERT_TRUE(relayPeer.Send("back"));
        ASSERT_TRUE(Until([&] { return CapturedOf(session->capture.store, -1).received.size() >= 4; }));
        relayPeer.Close();
        ASSERT_TRUE(Until([&] { return !CapturedOf(session->capture.store, -1).ends.empty(); }));

        const Captured relay = CapturedOf(session->capture.store, -1);
        EXPECT_EQ(relay.sent, Bytes("to relay"));
        EXPECT_EQ(relay.received, Bytes("back"));
        EXPECT_EQ(relay.ends, std::vector{CaptureKind::FinByPeer});
        EXPECT_EQ(CapturedOf(session->capture.store, 0).received, Bytes("to relay"));

        QTemporaryDir dir;
        const std::string file = Exported(*session, dir, "relay.pcapng");
        // Stream 0 is the relay's (opened first); node 0 the side that connected.
        const Runs relayed = serverForm ? Runs{{1, Bytes("to relay")}, {0, Bytes("back")}}
                                        : Runs{{0, Bytes("to relay")}, {1, Bytes("back")}};
        EXPECT_EQ(Follow(file, 0), relayed);
        EXPECT_EQ(Follow(file, 1), (Runs{{0, Bytes("to relay")}}));
        // Between the relay peer's address and port and ours, as the sockets had them.
        EXPECT_EQ(Tshark(file, "-Y 'tcp.stream==0 && tcp.flags.syn==1 && tcp.flags.ack==0' -T fields "
                               "-e ip.src -e tcp.dstport")
                      .out,
                  "127.0.0.1\t" + std::to_string(relayPort) + "\n");
        EXPECT_EQ(Complaints(file), "");
        SwitchRelayOff(*session, ui, serverForm);
        EXPECT_EQ(boxes.Count(), 0u);
    }
}

// The first drop after the limit was set is told in the log once; setting the limit starts anew.
TEST_F(SessionTest, TheCaptureLimitsDropsAreToldOncePerEpisode) {
    auto notices = [&] {
        std::vector<QString> texts;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_NOTICE)
                texts.push_back(r.text);
        return texts;
    };
    // The store is filled directly, without sockets, so the test controls exactly how many bytes
    // it holds.
    CaptureStore& store = session->capture.store;
    CaptureConnection c;
    ParseCaptureAddress("127.0.0.1", c.local.address);
    ParseCaptureAddress("127.0.0.1", c.peer.address);
    const uint32_t id = store.Open(c, 1);
    // 409,600 bytes a block: two make 819,200 and fit into 1 MiB (1,048,576), while a third makes
    // 1,228,800 and forces a drop.
    const ByteBuffer block(400 * 1024, 'x');
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i)
            store.Add(id, CaptureKind::Received, block, 2);
    };
    SetCaptureLimit(*session, 0); // below the range: 1 MiB
    EXPECT_EQ(session->capture.limitMiB, 1);
    EXPECT_EQ(store.Limits().maxBytes, uint64_t(1) << 20);
    add(2);
    IdlePass(*session, ui);
    EXPECT_TRUE(notices().empty()); // nothing dropped yet
    add(1);
    ui.log.SetRecording(false); // told once someone can read it
    IdlePass(*session, ui);
    ui.log.SetRecording(true);
    // The pass with recording off must not use up the notice, so it still appears in this one.
    IdlePass(*session, ui);
    const QString text = "キャプチャが上限(1MiB)に達したため、古い記録から削除しています";
    EXPECT_EQ(notices(), std::vector<QString>{text});
    // These blocks push out more old records, but the limit is unchanged, so the episode is the
    // same and no second notice follows.
    add(5);
    IdlePass(*session, ui);
    EXPECT_EQ(notices().size(), 1u);

    SetCaptureLimit(*session, 2);
    IdlePass(*session, ui);
    EXPECT_EQ(notices().size(), 1u); // a new episode, no new drop yet
    // Six blocks are 2,457,600 bytes, above 2 MiB (2,097,152) whatever was left from before, so a
    // drop is certain.
    add(6);
    IdlePass(*session, ui);
    EXPECT_EQ(notices(), (std::vector<QString>{text, "キャプチャが上限(2MiB)に達したため、古い記録から削除しています"}));
    SetCaptureLimit(*session, 70000);
    // Values above the range are cut to its upper end, 65536 MiB, just as 0 was raised to 1.
    EXPECT_EQ(session->capture.limitMiB, 65536);
}

} // namespace

// The pool faults in every range it is given, on its helpers and the caller, and returns only
// once all are in; without helpers, or with one range, the caller does it alone.
TEST(HelperPoolTest, EveryRangeIsInWhenPrefaultReturns) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    constexpr size_t kBlock = size_t(1) << 20;
    for (const int helpers : {0, 3}) {
        SCOPED_TRACE(helpers);
        HelperPool pool(helpers);
        for (const size_t count : {size_t(1), size_t(9)}) {
            void* p = ::mmap(nullptr, kBlock * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(p, MAP_FAILED);
            auto* base = static_cast<uint8_t*>(p);
            std::vector<HelperPool::Range> ranges;
            for (size_t k = 0; k < count; ++k)
                ranges.push_back({base + k * kBlock + page, kBlock - 2 * page}); // a page left out each side
            pool.Prefault(ranges);
            std::vector<unsigned char> in(kBlock * count / page);
            ASSERT_EQ(::mincore(p, kBlock * count, in.data()), 0);
            for (size_t i = 0; i < in.size(); ++i) {
                const size_t within = i % (kBlock / page);
                const bool given = within != 0 && within != kBlock / page - 1;
                ASSERT_EQ((in[i] & 1) != 0, given) << "page " << i << " of " << count << " ranges";
            }
            ::munmap(p, kBlock * count);
        }
        // Every job once, whatever thread ran it, and all of them before ForEach returns.
        std::vector<int> ran(1000, 0);
        pool.ForEach(ran.size(), [&](size_t i) { ++ran[i]; });
        EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 1000);
    }
}

// Response rules over UDP: each datagram is matched on its own and answered to its sender as one
// datagram; greetings go to a new sender, closing frees its channel; client mode answers the
// server. The channel list's close command for both transports. Sockets on 127.0.0.1.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/ruleAnswers.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "textRule.h"
#include "log/logEvents.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/udpPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>

namespace {

using rules::RuleSettings;

class UdpRuleTest : public ::testing::Test {
protected:
    static constexpr int kLines = 4;

    void Open(bool server, int port) {
        ConnectionSettings c{server, server ? QString() : QStringLiteral("127.0.0.1"), QString::number(port), kLines};
        c.udp = true;
        if (server)
            c.listenAddress = QStringLiteral("127.0.0.1");
        session->SetConnection(c);
        ASSERT_TRUE(ToggleConnection(*session, ui));
    }
    int Listen() {
        Open(true, 0); // the kernel chooses: read it back
        return session->mainUdpServer.LocalPort();
    }
    void Rules(std::vector<RuleSettings> list, rules::ConnectionActionSettings actions = {}) {
        ASSERT_TRUE(SetResponseRules(*session, rules::RuleSet{true, std::move(list), actions}));
    }
    // Runs passes until the peer has a datagram; answers it ("" when none came in 5 s).
    std::string Answer(const UdpPeer& peer) {
        std::string got;
        WaitFor([&] { return !(got = peer.NextText(0)).empty(); }, std::chrono::seconds(5),
                [this] { IdlePass(*session, ui); });
        return got;
    }
    // Runs passes for a while and answers whether a datagram came meanwhile.
    bool Quiet(const UdpPeer& peer) {
        for (int k = 0; k < 20; ++k) {
            IdlePass(*session, ui);
            if (!peer.NextText(5).empty())
                return false;
        }
        return true;
    }
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, std::chrono::seconds(5), [this] { IdlePass(*session, ui); });
    }

    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
};

TEST_F(UdpRuleTest, EachDatagramIsMatchedOnItsOwnAndAnsweredToItsSender) {
    Rules({TextRule("PING\\n", "\"PONG\\n\""), TextRule("ID?\\n", "\"dev\" {counter} \"\\n\"")},
          {"\"hello\\n\"", "", 0});
    const int port = Listen();
    UdpPeer a, b;
    ASSERT_TRUE(a.SendTo(port, "PING\n"));
    EXPECT_EQ(Answer(a), "hello\n"); // the greeting to a new sender comes first
    EXPECT_EQ(Answer(a), "PONG\n");
    ASSERT_TRUE(b.SendTo(port, "ID?\nID?\n")); // two requests in one datagram: two answers
    EXPECT_EQ(Answer(b), "hello\n");
    EXPECT_EQ(Answer(b), "dev2\n"); // the greeting was b's first message
    EXPECT_EQ(Answer(b), "dev3\n");
    EXPECT_TRUE(Quiet(a)); // b's answers went to b alone

    // A request cut over two datagrams is none: nothing of one joins the next.
    ASSERT_TRUE(a.SendTo(port, "PI"));
    ASSERT_TRUE(a.SendTo(port, "NG\n"));
    EXPECT_TRUE(Quiet(a));
    // A large datagram is one match unit too.
    std::string big(20000, 'x');
    big += "PING\n";
    ASSERT_TRUE(a.SendTo(port, big));
    EXPECT_EQ(Answer(a), "PONG\n");

    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 3);
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 1), 3);
    EXPECT_EQ(session->Peer(1).bytesSent, std::string("hello\ndev2\ndev3\n").size());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UdpRuleTest, CloseAfterAnswerFreesTheSendersChannelUntilItSendsAgain) {
    rules::RuleActions closeAfter;
    closeAfter.closeAfter = true;
    Rules({TextRule("BYE\\n", "\"bye\\n\"", closeAfter), TextRule("HI\\n", "\"hi\\n\"")}, {"\"G\"", "", 0});
    const int port = Listen();
    UdpPeer a;
    // Nothing after the closing answer, nor to a datagram of the same poll: both wait in the
    // socket before the first pass.
    ASSERT_TRUE(a.SendTo(port, "BYE\nHI\n"));
    ASSERT_TRUE(a.SendTo(port, "HI\n"));
    pollfd p{session->mainUdpServer.WaitHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ::usleep(50000);
    EXPECT_EQ(Answer(a), "G");
    EXPECT_EQ(Answer(a), "bye\n");
    EXPECT_TRUE(Quiet(a));
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 2); // no answer logged that could not go out
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(ui.Logged(LOG_PEER_OUT, 0), 1);
    EXPECT_EQ(ui.lines[0], " 0:");

    ASSERT_TRUE(a.SendTo(port, "HI\n")); // a new sender again: a greeting, then the answer
    EXPECT_EQ(Answer(a), "G");
    EXPECT_EQ(Answer(a), "hi\n");
    EXPECT_TRUE(session->Peer(0).connected);
    EXPECT_EQ(ui.Logged(LOG_PEER_IN, 0), 2);
}

TEST_F(UdpRuleTest, DelayedAnswersAndPeriodicMessagesReachTheSender) {
    rules::RuleActions later;
    later.delayMs = 30;
    Rules({TextRule("A\\n", "\"late\"", later), TextRule("B\\n", "\"b\"")}, {"", "\"tick\"", 40});
    const int port = Listen();
    UdpPeer a;
    ASSERT_TRUE(a.SendTo(port, "A\nB\n"));
    // Behind a delayed answer, the next keeps its order; the periodic message comes in between
    // or after, as its time falls.
    std::vector<std::string> got;
    for (int k = 0; k < 4; ++k)
        got.push_back(Answer(a));
    std::erase(got, std::string("tick"));
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "late");
    EXPECT_EQ(got[1], "b");
}

TEST_F(UdpRuleTest, ClientModeGreetsTheServerAndAnswersItsDatagrams) {
    UdpPeer server;
    Rules({TextRule("Q\\n", "\"R\\n\"")}, {"\"hello\"", "", 0});
    Open(false, server.Port());
    EXPECT_EQ(server.NextText(), "hello");
    const int client = session->mainUdpClient.LocalPort();
    ASSERT_TRUE(server.SendTo(client, "Q\n"));
    EXPECT_EQ(Answer(server), "R\n");
    EXPECT_EQ(ui.Logged(LOG_ANSWER, -1), 2);

    // Closing after the answer closes the client's socket.
    rules::RuleActions closeAfter;
    closeAfter.closeAfter = true;
    Rules({TextRule("Q\\n", "\"last\"", closeAfter)});
    ASSERT_TRUE(server.SendTo(client, "Q\n"));
    EXPECT_EQ(Answer(server), "last");
    ASSERT_TRUE(Until([&] { return !IsConnectionOpen(*session); }));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UdpRuleTest, TheListsCloseCommandFreesSelectedSendersAndClosesSelectedClients) {
    const int port = Listen();
    UdpPeer a, b;
    ASSERT_TRUE(a.SendTo(port, "a"));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(b.SendTo(port, "b"));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));
    ui.selected[1] = true;
    ui.selected[2] = true; // nobody there
    EXPECT_EQ(CloseSelectedChannels(*session, ui), 1);
    EXPECT_FALSE(session->Peer(1).connected);
    EXPECT_TRUE(session->Peer(0).connected);
    EXPECT_EQ(ui.lines[1], " 1:");
    EXPECT_EQ(ui.Logged(LOG_PEER_OUT, 1), 1);
    EXPECT_EQ(ui.countText, "接続数:1");
    ASSERT_TRUE(b.SendTo(port, "again")); // its next datagram takes a channel again
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));

    // Over TCP the selected client's connection is closed.
    ASSERT_TRUE(ToggleConnection(*session, ui));
    const HeldPort held;
    ConnectionSettings tcp{true, QString(), QString::number(held.port), kLines};
    session->SetConnection(tcp);
    ASSERT_TRUE(ToggleConnection(*session, ui));
    TestPeer first, second;
    ASSERT_TRUE(first.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(0).connected; }));
    ASSERT_TRUE(second.Connect(session->mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return session->Peer(1).connected; }));
    EXPECT_EQ(CloseSelectedChannels(*session, ui), 1);
    EXPECT_FALSE(session->Peer(1).connected);
    EXPECT_EQ(ui.Logged(LOG_CLIENT_OUT, 1), 1);
    EXPECT_TRUE(WaitFor([&] { return !second.Drain(); })); // the peer sees its end
    EXPECT_TRUE(session->Peer(0).connected);
    EXPECT_EQ(boxes.Count(), 0u);
}

} // namespace

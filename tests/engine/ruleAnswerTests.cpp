// Response rules in the poll cycle: answers in the pass that appended the request, per-connection
// state, greetings, delays, closing, periodic messages, and the log's answer records. Real
// sockets on 127.0.0.1.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/ruleAnswers.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "textRule.h"
#include "log/logEvents.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>

namespace {

using rules::RuleSettings;

std::string Text(const std::vector<uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Waits (up to 5 s, without passes) until the peer has n bytes or closed.
bool ReadAtLeast(TestPeer& peer, size_t n) {
    return WaitFor([&] { return !peer.Drain() || peer.received.size() >= n; });
}

class RuleAnswerTest : public ::testing::Test {
protected:
    static constexpr int kLines = 4;

    void SetUp() override {
        session->SetConnection(ConnectionSettings{true, QString(), QString::number(held.port), kLines});
        ASSERT_TRUE(ToggleConnection(*session, ui));
    }
    void Rules(std::vector<RuleSettings> list, rules::ConnectionActionSettings actions = {}, bool on = true) {
        ASSERT_TRUE(SetResponseRules(*session, rules::RuleSet{on, std::move(list), actions}));
    }
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, std::chrono::seconds(5), [this] { lastWait = IdlePass(*session, ui); });
    }
    // Connects a peer and runs passes until its channel line shows it.
    TestPeer Connect(int channel = 0) {
        TestPeer peer;
        EXPECT_TRUE(peer.Connect(session->mainServer.LocalPort()));
        EXPECT_TRUE(Until([&] { return session->Peer(channel).connected; }));
        return peer;
    }
    // Sends and runs passes until the channel holds the bytes, and not one pass more.
    void Request(TestPeer& peer, const std::string& bytes, int channel = 0) {
        const size_t want = session->channelBuffers[size_t(channel)].size() + bytes.size();
        ASSERT_TRUE(peer.Send(bytes));
        ASSERT_TRUE(Until([&] { return session->channelBuffers[size_t(channel)].size() >= want; }));
    }
    std::vector<QString> Answers(int channel) const {
        std::vector<QString> out;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_ANSWER && r.channel == channel)
                out.push_back(r.ascii);
        return out;
    }

    HeldPort held; // the server's port
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
    PassWait lastWait;
};

TEST_F(RuleAnswerTest, AnswersGoOutInThePassThatAppendedTheRequest) {
    Rules({TextRule("*IDN?\\n", R"("SIM,1\n")"), TextRule("MEAS?\\n", R"("+1.5\n")")});
    TestPeer peer = Connect();
    // Split over two receptions, two queries in the second one.
    Request(peer, "*id");
    Request(peer, "n?\r\nMEAS?\n");
    // No pass runs from here on: the answers were sent already.
    ASSERT_TRUE(ReadAtLeast(peer, 11));
    EXPECT_EQ(Text(peer.received), "SIM,1\n+1.5\n");
    EXPECT_EQ(Answers(0), (std::vector<QString>{"SIM,1.", "+1.5."}));
    EXPECT_EQ(session->Peer(0).bytesSent, 11u);
}

TEST_F(RuleAnswerTest, EachClientGetsAGreetingAndCountsFromOne) {
    Rules({TextRule("N\\n", R"({counter} "\n")")}, {R"("HELLO\n")", "", 0});
    for (int client = 0; client < 3; ++client) {
        TestPeer peer = Connect();
        ASSERT_TRUE(ReadAtLeast(peer, 6));
        Request(peer, "N\nN\n");
        ASSERT_TRUE(ReadAtLeast(peer, 10));
        // The greeting counts as the connection's first message.
        EXPECT_EQ(Text(peer.received), "HELLO\n2\n3\n") << client;
        peer.Close();
        ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    }
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 9);
}

TEST_F(RuleAnswerTest, AnotherClientOnTheSameChannelStartsAfresh) {
    // A partial request of the first client must not complete with the second client's bytes.
    Rules({TextRule("AB", R"("hit")")});
    {
        TestPeer first = Connect();
        Request(first, "A");
    }
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    TestPeer second = Connect();
    Request(second, "B");
    Request(second, "AB");
    ASSERT_TRUE(ReadAtLeast(second, 3));
    EXPECT_EQ(Text(second.received), "hit");
}

TEST_F(RuleAnswerTest, ADelayedAnswerWaitsInTheWaitSetAndKeepsTheOrder) {
    Rules({TextRule("SLOW\\n", R"("slow\n")", {40, 0, false, true}), TextRule("FAST\\n", R"("fast\n")")});
    TestPeer peer = Connect();
    Request(peer, "SLOW\nFAST\n");
    peer.Drain();
    EXPECT_TRUE(peer.received.empty());
    EXPECT_GE(lastWait.dueInMs, 0); // the loop wakes for it
    EXPECT_LE(lastWait.dueInMs, 40);
    ASSERT_TRUE(Until([&] { return peer.Drain() && peer.received.size() >= 10; }));
    EXPECT_EQ(Text(peer.received), "slow\nfast\n");
}

TEST_F(RuleAnswerTest, CloseAfterAnswerEndsTheConnectionOnceTheAnswerIsOut) {
    Rules({TextRule("BYE\\n", R"("bye\n")", {0, 0, true, true}), TextRule("X\\n", R"("late\n")")});
    TestPeer peer = Connect();
    Request(peer, "BYE\nX\n");
    ASSERT_TRUE(WaitFor([&] { return !peer.Drain(); }));
    EXPECT_EQ(Text(peer.received), "bye\n");
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(ui.Logged(LOG_CLIENT_OUT, 0), 1);
}

TEST_F(RuleAnswerTest, ConsumeOnlyRulesAndRulesSwitchedOffAnswerNothing) {
    Rules({TextRule("NOISE\\n", "", {0, 0, false, false}), TextRule("Q\\n", R"("a\n")")});
    TestPeer peer = Connect();
    Request(peer, "NOISE\nQ\n");
    ASSERT_TRUE(ReadAtLeast(peer, 2));
    EXPECT_EQ(Text(peer.received), "a\n");

    Rules({TextRule("Q\\n", R"("a\n")")}, {}, false);
    Request(peer, "Q\n");
    for (int i = 0; i < 5; ++i)
        IdlePass(*session, ui);
    peer.Drain();
    EXPECT_EQ(Text(peer.received), "a\n");
    EXPECT_EQ(Answers(0).size(), 1u);
}

TEST_F(RuleAnswerTest, PeriodicMessagesArriveWholeOnEveryConnection) {
    Rules({}, {"", R"("HB\n")", 5});
    TestPeer a = Connect(0);
    TestPeer b = Connect(1);
    EXPECT_GE(lastWait.dueInMs, 0);
    ASSERT_TRUE(
        Until([&] { return a.Drain() && b.Drain() && a.received.size() >= 9 && b.received.size() >= 9; }));
    for (TestPeer* p : {&a, &b}) {
        const std::string got = Text(p->received);
        ASSERT_EQ(got.size() % 3, 0u) << got;
        for (size_t i = 0; i < got.size(); i += 3)
            EXPECT_EQ(got.substr(i, 3), "HB\n");
    }
    // Each message is one record: the whole message in one send.
    for (const SOCKETDATA& r : ui.log.Records())
        if (r.type == LOG_ANSWER)
            EXPECT_EQ(r.ascii, QStringLiteral("HB."));
}

// One rule in error does not silence the device: it is listed and left out, the others answer.
TEST_F(RuleAnswerTest, AMistakeIsKeptAndLeavesTheOtherRulesAnswering) {
    EXPECT_FALSE(SetResponseRules(
        *session, rules::RuleSet{true, {TextRule("Q\\n", R"("unclosed)"), TextRule("P\\n", R"("pong\n")")}, {}}));
    ASSERT_EQ(session->rules.errors.size(), 1u);
    EXPECT_EQ(session->rules.errors[0].rule, 0);
    EXPECT_EQ(session->rules.errors[0].where, rules::RuleError::Where::Answer);
    EXPECT_EQ(session->rules.settings.rules.size(), 2u);
    TestPeer peer = Connect();
    Request(peer, "Q\n");
    Request(peer, "P\n");
    ASSERT_TRUE(ReadAtLeast(peer, 5));
    EXPECT_EQ(Text(peer.received), "pong\n");
}

// A rule's texts go out in the code page the send window uses (CP932), byte for byte, and in
// UTF-8 when the project chose it; a text match is written in the same code page.
TEST_F(RuleAnswerTest, RuleTextsGoOutInTheChosenCodePage) {
    const std::vector<RuleSettings> list{TextRule("温度?\\n", "温度=25℃\\r\\n"), TextRule("ID\\n", "\"機器\" {counter}")};
    Rules(list);
    TestPeer peer = Connect();
    const std::string cp932Question = "\x89\xB7\x93\x78?\n"; // 温度? in CP932
    Request(peer, cp932Question);
    ASSERT_TRUE(ReadAtLeast(peer, 11));
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{0x89, 0xB7, 0x93, 0x78, '=', '2', '5', 0x81, 0x8E, '\r', '\n'}));
    EXPECT_EQ(Answers(0).back(), QString::fromUtf8("温度=25℃.."));
    peer.received.clear();
    Request(peer, "ID\n");
    ASSERT_TRUE(ReadAtLeast(peer, 5));
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{0x8B, 0x40, 0x8A, 0xED, '2'})); // the second message

    SetTextCode(*session, platform::TextCode::Utf8);
    EXPECT_EQ(session->rules.settings.rules, list); // the same rules, compiled again
    peer.received.clear();
    Request(peer, "温度?\n");
    ASSERT_TRUE(ReadAtLeast(peer, 13));
    EXPECT_EQ(Text(peer.received), "温度=25℃\r\n");
}

// In client mode the rules answer the server we connected to.
TEST(RuleAnswerClientTest, AnswersTheServerAndGreetsIt) {
    BoxRecorder boxes;
    auto session = std::make_unique<Session>();
    FakeUi ui{2};
    TestListener server;
    session->SetConnection(
        ConnectionSettings{false, QStringLiteral("127.0.0.1"), QString::number(server.port), 2});
    ASSERT_TRUE(SetResponseRules(*session,
                                 rules::RuleSet{true, {TextRule("PING", R"("PONG")")}, {R"("HI")", "", 0}}));
    ASSERT_TRUE(ToggleConnection(*session, ui));
    TestPeer peer = server.Accept();
    // The connect completes in a pass; the greeting goes out then.
    ASSERT_TRUE(WaitFor([&] { return peer.Drain() && peer.received.size() >= 2; }, std::chrono::seconds(5),
                        [&] { IdlePass(*session, ui); }));
    ASSERT_TRUE(peer.Send("PING"));
    ASSERT_TRUE(WaitFor([&] { return peer.Drain() && peer.received.size() >= 6; }, std::chrono::seconds(5),
                        [&] { IdlePass(*session, ui); }));
    EXPECT_EQ(Text(peer.received), "HIPONG");
    EXPECT_EQ(ui.Logged(LOG_ANSWER, -1), 2);
}

} // namespace

// Response rules in the poll cycle: answers in the pass that appended the request, per-connection
// state, greetings, delays, closing, periodic messages, and the log's answer records. Real
// sockets on 127.0.0.1.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/ruleAnswers.h"
#include "engine/session.h"
#include "servedSession.h"
#include "textRule.h"
#include "log/logEvents.h"
#include "support/boxRecorder.h"
#include "support/childProcess.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>

namespace {

using rules::RuleSettings;

class RuleAnswerTest : public ServedSessionTest {
protected:
    void Rules(std::vector<RuleSettings> list, rules::ConnectionActionSettings actions = {}, bool on = true) {
        ASSERT_TRUE(SetResponseRules(*session, rules::RuleSet{on, std::move(list), actions}));
    }
    std::vector<QString> Answers(int channel) const {
        std::vector<QString> out;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_ANSWER && r.channel == channel)
                out.push_back(r.ascii);
        return out;
    }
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

// Sixteen bytes 65535 times: one answer just under the 1 MiB bound.
constexpr const char* kMiBAnswer = "{repeat:65535:00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF}";

rules::RuleSettings AnyByteRule(std::string answer, rules::RuleActions actions = {}) {
    rules::RuleSettings r;
    r.match = {rules::MatchKind::Hex, "??"};
    r.answer = std::move(answer);
    r.actions = actions;
    return r;
}

int QueueFullBoxes(const BoxRecorder& boxes) {
    int n = 0;
    for (const platform::BoxRequest& b : boxes.Boxes())
        n += b.text == "送信バッファが一杯です";
    return n;
}

// Answers held back by a delay once grew without bound (1 MiB a request byte, until bad_alloc):
// they count against the connection's send bound, and past it the connection is told once as a
// full queue and dropped, with no answer logged that never went out.
TEST_F(RuleAnswerTest, HeldAnswersCountAgainstTheSendBound) {
    session->rules.sendBound = size_t(8) << 20;
    Rules({AnyByteRule(kMiBAnswer, {rules::kMaxDelayMs, 0, false, true})});
    TestPeer peer = Connect();
    Request(peer, std::string(20, 'x'));
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(QueueFullBoxes(boxes), 1);
    EXPECT_EQ(session->rules.channels[0].heldBytes, 0u);
    EXPECT_TRUE(session->rules.channels[0].delayed.empty());
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 0);
    EXPECT_TRUE(WaitFor([&] { return !peer.Drain(); }));
}

// A peer that never reads: what the endpoint queued and what is still due both count; every 応答
// row stands for bytes that went out or were queued.
TEST_F(RuleAnswerTest, ThePeersUnreadAnswersBoundItAndTheLogHoldsOnlyWhatWasSent) {
    session->rules.sendBound = size_t(6) << 20;
    Rules({AnyByteRule(kMiBAnswer)});
    TestPeer peer = Connect();
    Request(peer, std::string(64, 'x'));
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(QueueFullBoxes(boxes), 1);
    uint64_t sent = 0; // what the endpoint took, as the capture saw it
    session->capture.store.ForEach(0, [&](const CaptureRecord& r) {
        if (r.kind == CaptureKind::Sent)
            sent += r.bytes.size();
    });
    const uint64_t logged = uint64_t(ui.Logged(LOG_ANSWER, 0)) * kLogChunkBytes;
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 64u * 1048560u);
    EXPECT_EQ(logged, sent);
}

// A periodic interval at the 32-bit edge was due at once on every pass (140 000 messages a
// second); a delay in [2^31, 2^32) answered at once. Both are held to the editor's range.
TEST_F(RuleAnswerTest, TimesAtThe32BitEdgeWaitAsLongAsTheEditorAllows) {
    Rules({TextRule("Q\\n", R"("late\n")", {0x80000005u, 0, false, true})}, {"", R"("HB\n")", UINT32_MAX});
    TestPeer peer = Connect();
    Request(peer, "Q\n");
    for (int i = 0; i < 20; ++i)
        lastWait = IdlePass(*session, ui);
    peer.Drain();
    EXPECT_TRUE(peer.received.empty());
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 0);
    EXPECT_GT(lastWait.dueInMs, 1000);
}

// The errno of the peer's next receive once the connection ended: ECONNRESET for a reset, 0 for
// an orderly end.
int EndOf(TestPeer& peer) {
    int code = -1;
    WaitFor([&] {
        pollfd p{peer.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        uint8_t b[4096];
        const ssize_t n = ::recv(peer.fd, b, sizeof b, 0);
        if (n > 0)
            return false;
        code = n == 0 ? 0 : errno;
        return true;
    });
    return code;
}

// A rule that resets the connection instead of answering: the peer sees an RST, and the rule
// after it on the same request is not answered.
TEST_F(RuleAnswerTest, ARuleCanResetTheConnection) {
    Rules({TextRule("KILL\\n", "{reset}"), TextRule("X\\n", R"("late\n")")});
    TestPeer peer = Connect();
    Request(peer, "KILL\nX\n");
    EXPECT_EQ(EndOf(peer), ECONNRESET);
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 0);
}

// An answer sent slowly: its first piece in the pass of the request, the next ones each when the
// loop wakes for them, each logged as it went out; a later answer waits behind it.
TEST_F(RuleAnswerTest, AnAnswerCanGoOutSlowly) {
    Rules({TextRule("Q\\n", R"("0123456789" {slow:4:30})"), TextRule("R\\n", R"("!")")});
    TestPeer peer = Connect();
    Request(peer, "Q\nR\n");
    ASSERT_TRUE(ReadAtLeast(peer, 4));
    peer.Drain();
    EXPECT_EQ(Text(peer.received), "0123");
    EXPECT_GT(lastWait.dueInMs, 0);
    EXPECT_LE(lastWait.dueInMs, 30);
    ASSERT_TRUE(Until([&] { return peer.Drain() && peer.received.size() >= 11; }));
    EXPECT_EQ(Text(peer.received), "0123456789!");
    EXPECT_EQ(Answers(0), (std::vector<QString>{"0123", "4567", "89", "!"}));
}

// A real MQTT client against three rules: CONNECT answered with CONNACK, a PUBLISH of 200 bytes
// (its remaining length a two-byte varint) and DISCONNECT taken whole, each by `*v`.
TEST_F(RuleAnswerTest, MosquittoPubIsAnsweredByRulesThatReadTheVarint) {
    auto hex = [](const char* match, const char* answer, bool reply = true) {
        RuleSettings r;
        r.match = {rules::MatchKind::Hex, match};
        r.answer = answer;
        r.actions.answer = reply;
        return r;
    };
    Rules({hex("10 *v", "20 02 00 00"), hex("30 *v", "", false), hex("E0 00", "", false)});
    ChildProcess pub({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(session->mainServer.LocalPort()), "-t",
                      "test/topic", "-m", std::string(200, 'm'), "-q", "0", "-d"});
    ASSERT_TRUE(pub.Started());
    int code = -1;
    ASSERT_TRUE(Until([&] { return (code = pub.Wait(std::chrono::milliseconds(0))) >= 0; })) << pub.Errors();
    EXPECT_EQ(code, 0) << pub.Output() << pub.Errors();
    EXPECT_NE(pub.Output().find("received CONNACK"), std::string::npos) << pub.Output();
    EXPECT_NE(pub.Output().find("(200 bytes)"), std::string::npos) << pub.Output();
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    EXPECT_EQ(ui.Logged(LOG_ANSWER, 0), 1); // the CONNACK only: the PUBLISH was no request of another rule
    size_t received = 0;
    session->capture.store.ForEach(0, [&](const CaptureRecord& r) {
        if (r.kind == CaptureKind::Received)
            received += r.bytes.size();
    });
    EXPECT_GT(received, 200u);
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

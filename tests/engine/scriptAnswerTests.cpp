// The device script in the poll cycle: answers in the pass that received the request, logged
// and counted as rule answers; connections arriving and leaving, closes and resets, timers in
// the wait set, UDP datagrams and client mode; a runaway script next to a client it answers.
// Real sockets on 127.0.0.1.
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/ruleAnswers.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "servedSession.h"
#include "log/logEvents.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/udpPeer.h"
#include "support/waitFor.h"
#include "textRule.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Each whole line is answered with its channel, the device's count and the line.
constexpr char kLineDevice[] = R"lua(
device.n = device.n or 0
function on_data(conn, bytes)
  local used = 0
  for line, stop in bytes:gmatch("([^\n]*)\n()") do
    device.n = device.n + 1
    if line == "loop" then while true do end end
    if line == "close" then conn:send("bye\n") conn:close() return end
    if line == "reset" then conn:reset() return end
    conn:send(conn.channel .. ":" .. device.n .. ":" .. line .. "\n")
    used = stop - 1
  end
  return used
end
function on_close(conn) quarlen.log("closed " .. conn.channel) end
)lua";

class ScriptAnswerTest : public ServedSessionTest {
protected:
    void Script(const std::string& text) {
        std::string message;
        ASSERT_TRUE(SetDeviceScript(*session, ui, text, &message)) << message;
    }
    std::vector<QString> Records(uint32_t type, int channel) const {
        std::vector<QString> out;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == type && r.channel == channel)
                out.push_back(r.ascii);
        return out;
    }
    std::vector<QString> Notices() const {
        std::vector<QString> out;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_NOTICE)
                out.push_back(r.text);
        return out;
    }
};

TEST_F(ScriptAnswerTest, AnswersGoOutInThePassThatReceivedTheRequest) {
    Script(kLineDevice);
    TestPeer peer = Connect();
    Request(peer, "fir");
    Request(peer, "st\nsecond\n");
    // No pass from here on: the answers went out already.
    ASSERT_TRUE(ReadAtLeast(peer, 21));
    EXPECT_EQ(Text(peer.received), "0:1:first\n0:2:second\n");
    EXPECT_EQ(Records(LOG_ANSWER, 0), (std::vector<QString>{"0:1:first.", "0:2:second."}));
    EXPECT_EQ(session->Peer(0).bytesSent, 21u);
    // Captured as sends, as rule answers are.
    std::string sent;
    session->capture.store.ForEach(0, [&](const CaptureRecord& r) {
        if (r.kind == CaptureKind::Sent)
            sent.append(r.bytes.begin(), r.bytes.end());
    });
    EXPECT_EQ(sent, "0:1:first\n0:2:second\n");
}

// quarlen.text gives a script's words in the peer's code page, as the rules' texts go out:
// CP932 byte for byte, or UTF-8 by the project's choice; bytes outside it stay as they are.
TEST_F(ScriptAnswerTest, QuarlenTextIsThePeersCodePage) {
    Script("function on_data(c, b) c:send(quarlen.text('温度=25℃') .. '\\r\\n') end");
    TestPeer peer = Connect();
    Request(peer, "T");
    ASSERT_TRUE(ReadAtLeast(peer, 11));
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{0x89, 0xB7, 0x93, 0x78, '=', '2', '5', 0x81, 0x8E, '\r', '\n'}));
    SetTextCode(*session, platform::TextCode::Utf8);
    peer.received.clear();
    Request(peer, "T");
    ASSERT_TRUE(ReadAtLeast(peer, 13));
    EXPECT_EQ(Text(peer.received), "温度=25℃\r\n");
}

TEST_F(ScriptAnswerTest, TheScriptRunsBeforeTheRulesAndBothAnswer) {
    Script("function on_data(c, b) c:send('script ') end");
    ASSERT_TRUE(SetResponseRules(*session, rules::RuleSet{true, {TextRule("Q", R"("rule")")}, {}}));
    TestPeer peer = Connect();
    Request(peer, "Q");
    ASSERT_TRUE(ReadAtLeast(peer, 11));
    EXPECT_EQ(Text(peer.received), "script rule");
}

TEST_F(ScriptAnswerTest, TheDeviceIsSharedAcrossClientsAndAClosedOneIsTold) {
    Script(kLineDevice);
    TestPeer a = Connect(0);
    TestPeer b = Connect(1);
    Request(a, "x\n", 0);
    Request(b, "y\n", 1);
    ASSERT_TRUE(ReadAtLeast(b, 6));
    EXPECT_EQ(Text(b.received), "1:2:y\n");
    a.Close();
    ASSERT_TRUE(Until([&] { return !Notices().empty() && Notices().back() == "closed 0"; }));
}

TEST_F(ScriptAnswerTest, CloseSendsFirstAndResetResets) {
    Script(kLineDevice);
    TestPeer peer = Connect();
    Request(peer, "close\n");
    ASSERT_TRUE(WaitFor([&] { return !peer.Drain(); })); // the peer sees the end after the answer
    EXPECT_EQ(Text(peer.received), "bye\n");
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));

    TestPeer second = Connect();
    Request(second, "reset\n");
    ASSERT_TRUE(Until([&] { return !session->Peer(0).connected; }));
    char byte;
    errno = 0;
    ssize_t n = 0;
    ASSERT_TRUE(
        WaitFor([&] { return (n = ::recv(second.fd, &byte, 1, MSG_DONTWAIT)) >= 0 || errno != EAGAIN; }));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(ScriptAnswerTest, TimersAreInTheWaitSetAndNothingWaitsWithoutThem) {
    Script("function on_connect(c) c:after(30, function(c) c:send('later') end) end");
    IdlePass(*session, ui);
    EXPECT_EQ(IdlePass(*session, ui).dueInMs, -1); // listening idle: nothing to wake for
    TestPeer peer = Connect();
    EXPECT_GE(lastWait.dueInMs, 0);
    EXPECT_LE(lastWait.dueInMs, 30);
    ASSERT_TRUE(Until([&] { return peer.Drain() && peer.received.size() >= 5; }));
    EXPECT_EQ(Text(peer.received), "later");
    EXPECT_EQ(Records(LOG_ANSWER, 0), (std::vector<QString>{"later"}));
    EXPECT_EQ(IdlePass(*session, ui).dueInMs, -1);
}

TEST_F(ScriptAnswerTest, AScriptAppliedLaterGreetsTheClientsAlreadyThereAndAnEditKeepsThem) {
    TestPeer peer = Connect();
    Script("function on_connect(c) c.state.n = 0 c:send('hi ' .. c.channel) end\n"
           "function on_data(c, b) c.state.n = c.state.n + 1 c:send(' ' .. c.state.n) end");
    ASSERT_TRUE(ReadAtLeast(peer, 4));
    std::string message;
    ASSERT_TRUE(SetDeviceScript(
        *session, ui, "function on_data(c, b) c.state.n = c.state.n + 10 c:send(' ' .. c.state.n) end",
        &message));
    EXPECT_EQ(message, "スクリプトを適用しました（デバイスの表と接続ごとの状態は引き継ぎました）");
    Request(peer, "x");
    ASSERT_TRUE(ReadAtLeast(peer, 7));
    EXPECT_EQ(Text(peer.received), "hi 0 10");
}

TEST_F(ScriptAnswerTest, ARunawayCallIsStoppedWithItsLineAndTheOtherClientIsAnswered) {
    Script(kLineDevice);
    TestPeer looping = Connect(0);
    TestPeer other = Connect(1);
    Request(looping, "loop\n", 0);
    Request(other, "fine\n", 1);
    ASSERT_TRUE(ReadAtLeast(other, 9));
    EXPECT_EQ(Text(other.received), "1:2:fine\n");
    ASSERT_EQ(session->script.errors.size(), 1u);
    EXPECT_EQ(session->script.errors[0].rfind("script:7: ", 0), 0u) << session->script.errors[0];
    EXPECT_EQ(Notices().back().toStdString(), session->script.errors[0]);
    Request(looping, "again\n", 0); // the device goes on for it too
    ASSERT_TRUE(ReadAtLeast(looping, 10));
    EXPECT_EQ(Text(looping.received), "0:3:again\n");
}

TEST_F(ScriptAnswerTest, AScriptThatDoesNotCompileLeavesTheOneBeforeRunning) {
    Script(kLineDevice);
    std::string message;
    EXPECT_FALSE(SetDeviceScript(*session, ui, "function on_data(c, b)\n  c:send('x'\nend", &message));
    EXPECT_EQ(message.rfind("script:3:", 0), 0u) << message;
    EXPECT_NE(message.find("適用していません（前のスクリプトが動いています）"), std::string::npos) << message;
    TestPeer peer = Connect();
    Request(peer, "still\n");
    ASSERT_TRUE(ReadAtLeast(peer, 10));
    EXPECT_EQ(Text(peer.received), "0:1:still\n");
    // A blank script removes it.
    ASSERT_TRUE(SetDeviceScript(*session, ui, "\n", &message));
    EXPECT_FALSE(DeviceScriptActive(*session));
}

TEST_F(ScriptAnswerTest, StoppingTheServerTellsEveryConnection) {
    Script(kLineDevice);
    TestPeer a = Connect(0);
    TestPeer b = Connect(1);
    ASSERT_TRUE(ToggleConnection(*session, ui));
    ASSERT_TRUE(Until([&] { return Notices().size() >= 3; }));
    const auto n = Notices();
    EXPECT_EQ(std::vector<QString>(n.end() - 2, n.end()), (std::vector<QString>{"closed 0", "closed 1"}));
}

class ScriptUdpTest : public ScriptAnswerTest {
protected:
    void SetUp() override {}
    int Listen() {
        ConnectionSettings c{true, QString(), QStringLiteral("0"),
                             kLines}; // the kernel chooses: read it back
        c.udp = true;
        c.listenAddress = QStringLiteral("127.0.0.1");
        session->SetConnection(c);
        EXPECT_TRUE(ToggleConnection(*session, ui));
        return session->mainUdpServer.LocalPort();
    }
    std::string Answer(const UdpPeer& peer) {
        std::string got;
        WaitFor([&] { return !(got = peer.NextText(0)).empty(); }, std::chrono::seconds(5),
                [this] { IdlePass(*session, ui); });
        return got;
    }
};

TEST_F(ScriptUdpTest, EachDatagramIsOneCallAnsweredToItsSender) {
    const int port = Listen();
    Script("function on_data(c, b) c:send(c.peer:match(':%d+$') and ('[' .. b .. ']') or '?') return 0 end");
    UdpPeer one, two;
    ASSERT_TRUE(one.SendTo(port, "a"));
    EXPECT_EQ(Answer(one), "[a]");
    ASSERT_TRUE(two.SendTo(port, "b"));
    ASSERT_TRUE(one.SendTo(port, "c"));
    EXPECT_EQ(Answer(two), "[b]");
    EXPECT_EQ(Answer(one), "[c]");
}

TEST(ScriptClientTest, ClientModeHasTheSameCallsForItsOneConnection) {
    BoxRecorder boxes;
    auto session = std::make_unique<Session>();
    FakeUi ui{4};
    TestListener server;
    std::string message;
    ASSERT_TRUE(SetDeviceScript(*session, ui,
                                "function on_connect(c) c:send('hello ' .. c.channel) end\n"
                                "function on_data(c, b) c:send('<' .. b .. '>') end",
                                &message));
    session->SetConnection(
        ConnectionSettings{false, QStringLiteral("127.0.0.1"), QString::number(server.port), 4});
    ASSERT_TRUE(ToggleConnection(*session, ui));
    ASSERT_TRUE(WaitFor([&] { return session->mainClient.IsConnected(); }, std::chrono::seconds(5),
                        [&] { IdlePass(*session, ui); }));
    TestPeer peer = server.Accept();
    ASSERT_TRUE(ReadAtLeast(peer, 7));
    EXPECT_EQ(Text(peer.received), "hello 4");
    ASSERT_TRUE(peer.Send("x"));
    ASSERT_TRUE(WaitFor([&] { return peer.Drain() && peer.received.size() >= 10; }, std::chrono::seconds(5),
                        [&] { IdlePass(*session, ui); }));
    EXPECT_EQ(Text(peer.received), "hello 4<x>");
    EXPECT_EQ(ui.Logged(LOG_ANSWER, -1), 2);
}

} // namespace

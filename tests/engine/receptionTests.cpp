// Many receptions in one pass against one reception per pass, and reads of what the kernel holds
// (handed on a record at a time) against reads of one record each: over many loopback clients
// that connect, send pieces of random sizes and leave, everything an observer sees (the
// channels' bytes, the log records and their order, the capture, the relay's output, the rule
// answers the clients get, the lines, the counts, the receive view and the boxes) is the same
// whatever the budget lets a pass do and however much one read takes.
#include "engine/connection.h"
#include "engine/engineUi.h"
#include "engine/idlePass.h"
#include "engine/passLoop.h"
#include "engine/relay.h"
#include "engine/ruleAnswers.h"
#include "engine/session.h"
#include "log/logEvents.h"
#include "log/logModel.h"
#include "log/logRecords.h"
#include "net/netTestSupport.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "textRule.h"

#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A log record without its time.
struct LogRecord {
    uint32_t type;
    int32_t channel;
    QString text, ascii;
    bool operator==(const LogRecord&) const = default;
};

// The engine's view of a window that records what it is told.
class RecordingUi final : public EngineUi {
public:
    RecordingUi(int lineCount, int focused) : lines(size_t(lineCount)), focused(focused) {
        for (int i = 0; i < lineCount; ++i)
            lines[size_t(i)] = BareChannelText(i);
        log.SetRecording(true);
    }
    std::vector<LogRecord> Records() const {
        std::vector<LogRecord> records;
        for (const SOCKETDATA& r : log.Records())
            records.push_back({r.type, r.channel, r.text, r.ascii});
        return records;
    }
    void SetChannelLine(int i, const QString& text) override { lines.at(size_t(i)) = text; }
    bool IsChannelLineSelected(int) const override { return false; }
    int FocusedChannelLine() const override { return focused; }
    void SetConnectionCountText(const QString& text) override { countText = text; }
    void SetStatusText(StatusPanel panel, const QString& text) override { status[panel] = text; }
    void ShowConnectionState(ConnectionState) override {}
    void ShowModeControls(bool) override {}
    void SetReceiveTitle(const QString&) override {}
    // The view as a window keeps it: the new bytes go after what it shows.
    void ReceiveViewGrew(const ByteBuffer& buffer, size_t shownBefore) override {
        EXPECT_EQ(shownBefore, view.size()); // nothing skipped, nothing shown twice
        view.insert(view.end(), buffer.begin() + std::ptrdiff_t(shownBefore), buffer.end());
        ++viewUpdates;
    }
    void ShowInReceiveView(const ByteBuffer& buffer) override { view.assign(buffer.begin(), buffer.end()); }
    LogModel& Log() override { return log; }

    std::vector<QString> lines;
    int focused;
    QString countText;
    QString status[kStatusPanelCount];
    std::vector<uint8_t> view;
    size_t viewUpdates = 0;
    LogModel log; // records as a shown log window's model does
};

// A capture record without its time.
struct Captured {
    uint32_t connection;
    CaptureKind kind;
    std::vector<uint8_t> bytes;
    bool operator==(const Captured&) const = default;
};

// How a run reads: the budget of a pass, and how much one read of a socket takes.
struct ReadPath {
    ReceiveBudget budget;
    size_t readSize = qrServer::kDefaultReadSize;
    bool atOnce = true; // the slots whose stages ran dry read on the session's helper threads
};

// Everything the run showed.
struct Seen {
    std::vector<std::vector<uint8_t>> channels;
    std::vector<Captured> capture;
    std::vector<std::vector<uint8_t>> answered; // what each client got back, in connect order
    std::vector<LogRecord> log;
    std::vector<uint8_t> relayed;
    std::vector<QString> lines;
    QString countText, receivedText;
    std::vector<uint8_t> view;
    std::vector<std::string> boxes;
    size_t receiveRecords = 0;
};

bool Readable(int fd) {
    return fd >= 0 && (nettest::WaitEvents(fd, POLLIN, 0) & POLLIN) != 0;
}

// Passes until nothing waits: the last pass asked for no other at once, and no socket of the
// main server is readable.
bool Drain(Session& s, EngineUi& ui) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    PassWait wait;
    do {
        wait = IdlePass(s, ui);
    } while ((wait.again || Readable(s.mainServer.WaitHandle())) && Clock::now() < deadline);
    return Clock::now() < deadline;
}

bool WaitDelivered(int fd) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!nettest::Delivered(fd))
        if (Clock::now() > deadline)
            return false;
    return true;
}

constexpr int kLines = 8;
constexpr int kShown = 0;

// The relay switched on, and its one reader of what it forwards.
TestPeer RelayReader(Session& s, EngineUi& ui) {
    // Port 0: the kernel's choice, read back (a port found free first may be taken meanwhile
    // on a busy machine).
    EXPECT_TRUE(SwitchRelayOn(s, ui, true, QStringLiteral("127.0.0.1"), QStringLiteral("0")));
    TestPeer relayReader;
    EXPECT_TRUE(relayReader.Connect(s.relayServer.LocalPort()));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!s.relayServer.IsSlotInUse(0) && Clock::now() < deadline)
        IdlePass(s, ui);
    EXPECT_TRUE(s.relayServer.IsSlotInUse(0));
    return relayReader;
}

// The end of a run: what the relay queued goes out (forwarded bytes in all), then what the
// window, the relay's reader and the boxes saw goes into seen.
void Finish(Session& s, RecordingUi& ui, TestPeer& relayReader, size_t forwarded, const BoxRecorder& boxes,
            Seen& seen) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (relayReader.received.size() < forwarded && Clock::now() < deadline) {
        IdlePass(s, ui);
        relayReader.Drain();
    }
    seen.log = ui.Records();
    seen.relayed = relayReader.received;
    seen.lines = ui.lines;
    seen.countText = ui.countText;
    seen.receivedText = ui.status[kPanelReceived];
    seen.view = ui.view;
    s.capture.store.ForEach(0, [&](const CaptureRecord& r) {
        seen.capture.push_back({r.connection, r.kind, {r.bytes.begin(), r.bytes.end()}});
    });
    for (const auto& b : boxes.Boxes())
        seen.boxes.push_back(b.text);
    for (const LogRecord& r : seen.log)
        seen.receiveRecords += r.type == LOG_RECEIVE;
}

// One scripted run: clients connect, send random pieces, half-close and close; after each step
// of the script (every byte delivered to the server's sockets) the passes run until nothing waits.
// A rule that random bytes meet now and then, so that answers go out between receptions.
void AnswerQQ(Session& s) {
    EXPECT_TRUE(SetResponseRules(s, rules::RuleSet{true, {TextRule("QQ", R"("qq!")")}, {}}));
}

Seen RunScript(uint32_t seed, const ReadPath& path) {
    Seen seen;
    BoxRecorder boxes;
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.receiveBudget = path.budget;
    s.mainServer.SetReadSize(path.readSize);
    if (!path.atOnce)
        s.mainServer.SetParallelReads({});
    RecordingUi ui(kLines, kShown);
    s.SetConnection(ConnectionSettings{.serverMode = true, .port = QStringLiteral("0"), .channelCount = kLines});
    EXPECT_TRUE(ToggleConnection(s, ui));
    AnswerQQ(s);
    qrServer& mainServer = s.mainServer;

    TestPeer relayReader = RelayReader(s, ui);
    if (::testing::Test::HasFailure())
        return seen; // nothing listens: the script would only wait out its deadlines

    std::mt19937 gen(seed);
    std::vector<TestPeer> peers;
    std::vector<TestPeer> gone; // half-closed: they still read their answers
    std::vector<TestPeer*> byConnect;
    auto piece = [&] {
        std::vector<uint8_t> bytes;
        switch (gen() % 4) {
        case 0: bytes.resize(1 + gen() % 64); break;
        case 1: bytes.resize(1020 + gen() % 9); break; // around the block of one reception
        case 2: bytes.resize(1 + gen() % 6000); break;
        default: bytes.resize(8000 + gen() % 40000); break;
        }
        for (auto& b : bytes)
            b = uint8_t(gen());
        return bytes;
    };
    auto sendPiece = [&](TestPeer& p) {
        EXPECT_TRUE(p.Send(piece()));
    };
    peers.reserve(64);
    gone.reserve(64);
    auto connect = [&] {
        peers.emplace_back();
        EXPECT_TRUE(peers.back().Connect(mainServer.LocalPort()));
        sendPiece(peers.back()); // its first bytes come in the Poll that accepts it
    };
    for (int step = 0; step < 24; ++step) {
        if (peers.size() < size_t(kLines) && (peers.empty() || gen() % 3 == 0))
            connect();
        for (TestPeer& p : peers)
            if (gen() % 2 == 0)
                sendPiece(p);
        if (gen() % 5 == 0 && peers.size() > 1) {
            const size_t k = gen() % peers.size();
            if (gen() % 2 == 0)
                sendPiece(peers[k]);
            ::shutdown(peers[k].fd, SHUT_WR);
            EXPECT_TRUE(WaitDelivered(peers[k].fd)); // the end reached the server too
            gone.push_back(std::move(peers[k]));
            peers.erase(peers.begin() + std::ptrdiff_t(k));
        }
        if (step == 12) { // one client past the list: turned away with a box
            while (peers.size() < size_t(kLines))
                connect();
            EXPECT_TRUE(WaitDelivered(peers.back().fd));
            EXPECT_TRUE(Drain(s, ui));
            TestPeer extra;
            EXPECT_TRUE(extra.Connect(mainServer.LocalPort()));
            EXPECT_TRUE(extra.Send(std::vector<uint8_t>{1}));
            EXPECT_TRUE(WaitDelivered(extra.fd));
            EXPECT_TRUE(Drain(s, ui));
        }
        for (TestPeer& p : peers)
            EXPECT_TRUE(WaitDelivered(p.fd));
        EXPECT_TRUE(Drain(s, ui));
    }
    for (TestPeer& p : peers)
        ::shutdown(p.fd, SHUT_WR);
    for (TestPeer& p : peers)
        EXPECT_TRUE(WaitDelivered(p.fd));
    EXPECT_TRUE(Drain(s, ui));

    Finish(s, ui, relayReader, s.channelBuffers[kShown].size(), boxes, seen);
    // Each client's answers, once the server has closed it.
    for (std::vector<TestPeer>* list : {&gone, &peers})
        for (TestPeer& p : *list) {
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (p.Drain() && Clock::now() < deadline) {
            }
            seen.answered.push_back(p.received);
        }
    for (int i = 0; i < kLines; ++i)
        seen.channels.emplace_back(s.channelBuffers[size_t(i)].begin(), s.channelBuffers[size_t(i)].end());
    SwitchRelayOff(s, ui, true);
    ToggleConnection(s, ui);
    return seen;
}

void ExpectSameSeen(const Seen& a, const Seen& b) {
    ASSERT_EQ(a.channels.size(), b.channels.size());
    for (size_t i = 0; i < a.channels.size(); ++i)
        EXPECT_TRUE(a.channels[i] == b.channels[i]) << "channel " << i;
    ASSERT_EQ(a.log.size(), b.log.size());
    for (size_t i = 0; i < a.log.size(); ++i)
        ASSERT_TRUE(a.log[i] == b.log[i]) << "log record " << i << ": type " << a.log[i].type << "/" << b.log[i].type
                                          << ", channel " << a.log[i].channel << "/" << b.log[i].channel;
    EXPECT_TRUE(a.relayed == b.relayed);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.countText, b.countText);
    EXPECT_EQ(a.receivedText, b.receivedText);
    EXPECT_TRUE(a.view == b.view);
    EXPECT_EQ(a.boxes, b.boxes);
    ASSERT_EQ(a.capture.size(), b.capture.size());
    for (size_t i = 0; i < a.capture.size(); ++i)
        ASSERT_TRUE(a.capture[i] == b.capture[i]) << "capture record " << i;
    EXPECT_EQ(a.answered, b.answered);
}

// Client mode: one server peer sends random pieces and at last goes away.
Seen RunClientScript(uint32_t seed, const ReadPath& path) {
    Seen seen;
    BoxRecorder boxes;
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.receiveBudget = path.budget;
    s.mainClient.SetReadSize(path.readSize);
    RecordingUi ui(kLines, -1);
    TestListener listener;
    s.SetConnection(ConnectionSettings{false, QStringLiteral("127.0.0.1"), QString::number(listener.port), kLines});
    EXPECT_TRUE(ToggleConnection(s, ui));
    AnswerQQ(s);
    TestPeer server = listener.Accept();
    TestPeer relayReader = RelayReader(s, ui);
    // The client's stream is shown as it would be after the mode switch.
    ui.ShowInReceiveView(s.channelBuffers[kLines]);

    std::mt19937 gen(seed);
    auto drainClient = [&] {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        PassWait wait;
        do
            wait = IdlePass(s, ui);
        while ((wait.again || Readable(s.mainClient.Socket())) && s.mainClient.IsConnected() &&
               Clock::now() < deadline);
    };
    for (int step = 0; step < 30; ++step) {
        std::vector<uint8_t> bytes(gen() % 2 ? 1 + gen() % 3000 : 1 + gen() % 30000);
        for (auto& b : bytes)
            b = uint8_t(gen());
        EXPECT_TRUE(server.Send(bytes));
        EXPECT_TRUE(WaitDelivered(server.fd));
        drainClient();
    }
    ::shutdown(server.fd, SHUT_WR);
    EXPECT_TRUE(WaitDelivered(server.fd));
    drainClient();
    EXPECT_FALSE(s.mainClient.IsConnected());
    const ByteBuffer& stream = s.channelBuffers[kLines];
    Finish(s, ui, relayReader, stream.size(), boxes, seen);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.Drain() && Clock::now() < deadline) {
    }
    seen.answered.push_back(server.received);
    seen.channels.emplace_back(stream.begin(), stream.end());
    SwitchRelayOff(s, ui, true);
    return seen;
}

class ReceptionsTest : public ::testing::TestWithParam<uint32_t> {};

// The old way of reading: one record per read, epoll asked on every Poll.
constexpr size_t kOneRecordReads = qrServer::kReceiveSize;

TEST_P(ReceptionsTest, ManyReceptionsAPassShowWhatOneReceptionAPassShows) {
    ReceiveBudget one;
    one.receptions = 1;
    ReceiveBudget fewBytes; // passes cut by the byte budget at every few receptions
    fewBytes.bytes = 3000;
    const Seen reference = RunScript(GetParam(), ReadPath{one, kOneRecordReads});
    ASSERT_FALSE(HasFailure());
    // The run did what it is meant to: traffic on several channels, a turned-away client,
    // answers between receptions.
    size_t used = 0, answers = 0;
    for (const auto& c : reference.channels)
        used += !c.empty();
    for (const auto& a : reference.answered)
        answers += a.size();
    EXPECT_GE(used, 3u);
    EXPECT_GT(reference.receiveRecords, 50u);
    EXPECT_GT(answers, 0u);
    EXPECT_EQ(reference.boxes.size(), 1u);
    // The relay forwards the shown channel, and the view shows it.
    EXPECT_TRUE(reference.relayed == reference.channels[kShown]);
    EXPECT_TRUE(reference.view == reference.channels[kShown]);

    for (const ReadPath& path : {ReadPath{{}, kOneRecordReads}, ReadPath{one}, ReadPath{}, ReadPath{fewBytes},
                                 ReadPath{{}, 5 * kOneRecordReads}, ReadPath{{}, qrServer::kMaxReadSize, false}}) {
        SCOPED_TRACE(testing::Message() << "bytes " << path.budget.bytes << ", receptions " << path.budget.receptions
                                        << ", read " << path.readSize << (path.atOnce ? ", at once" : ""));
        const Seen batched = RunScript(GetParam(), path);
        ExpectSameSeen(reference, batched);
    }
}

TEST_P(ReceptionsTest, ClientModeManyReceptionsAPassShowWhatOneReceptionAPassShows) {
    ReceiveBudget one;
    one.receptions = 1;
    const Seen reference = RunClientScript(GetParam(), ReadPath{one, kOneRecordReads});
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(reference.receiveRecords, 100u);
    EXPECT_EQ(reference.boxes, std::vector<std::string>{"サーバから切断されました"});
    EXPECT_TRUE(reference.relayed == reference.channels[0]);
    EXPECT_TRUE(reference.view == reference.channels[0]);
    EXPECT_FALSE(reference.answered[0].empty());
    for (const ReadPath& path : {ReadPath{{}, kOneRecordReads}, ReadPath{one}, ReadPath{}}) {
        SCOPED_TRACE(testing::Message() << "receptions " << path.budget.receptions << ", read " << path.readSize);
        ExpectSameSeen(reference, RunClientScript(GetParam(), path));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReceptionsTest, ::testing::Values(1u, 2u, 3u, 4u, 5u));

} // namespace

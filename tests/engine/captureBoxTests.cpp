// What the capture and the log keep while a box of the passes is up: clients that come, send
// and reset behind the box are captured with their bytes, and every record carries the time
// its event happened, not the time the box went away.
#include "capture/captureStore.h"
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "log/logEvents.h"
#include "log/logRecords.h"
#include "net/socketErrors.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <QTime>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each captured connection's bytes from its peer and how it ended, by the peer's port.
struct Stream {
    std::string received;
    std::vector<CaptureKind> ends;
    int64_t resetUs = 0;
};
std::map<int, Stream> StreamsOf(const CaptureStore& store) {
    std::map<int, Stream> streams;
    store.ForEach(0, [&](const CaptureRecord& r) {
        const CaptureConnection* c = store.Connection(r.connection);
        if (!c)
            return;
        Stream& s = streams[c->peer.port];
        if (r.kind == CaptureKind::Received)
            s.received.append(r.bytes.begin(), r.bytes.end());
        if (CaptureEnds(r.kind)) {
            s.ends.push_back(r.kind);
            s.resetUs = r.timeUs;
        }
    });
    return streams;
}

int PeerPort(const TestPeer& p) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(p.fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

int MsOfDay(const QString& logTime) {
    return QTime::fromString(logTime, QStringLiteral("hh:mm:ss.zzz")).msecsSinceStartOfDay();
}

class CaptureBoxTest : public ::testing::TestWithParam<bool> {
protected:
    static constexpr int kLines = 4;
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, 5s, [this] { IdlePass(*session, ui); });
    }
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
};

// Three clients each send "bye N" and reset; the second and third do it while the first one's
// box is up. The box is held a while, so that a record stamped at its end stands out.
TEST_P(CaptureBoxTest, ClientsThatResetBehindABoxAreCapturedAndStampedWhenTheyActed) {
    const bool shown = GetParam(); // the channel the clients land on is the shown one: two boxes
    session->SetConnection(ConnectionSettings{true, QString(), "0", kLines});
    ASSERT_TRUE(ToggleConnection(*session, ui));
    if (shown)
        ui.focused = 0;
    const int port = session->mainServer.LocalPort();

    std::vector<TestPeer> peers(3);
    std::vector<int> ports(3);
    auto byeAndReset = [&](int k) {
        ASSERT_TRUE(peers[size_t(k)].Connect(port));
        ports[size_t(k)] = PeerPort(peers[size_t(k)]);
        ASSERT_TRUE(peers[size_t(k)].Send("bye " + std::to_string(k + 1)));
        peers[size_t(k)].Reset();
    };
    int boxShownAt = -1;
    int64_t boxShownUs = 0;
    boxes.SetOnShow([&](const platform::BoxRequest&) {
        if (boxShownAt >= 0)
            return;
        boxShownAt = LogMsOfDayNow();
        boxShownUs = CaptureNowUs();
        byeAndReset(1);
        byeAndReset(2);
        std::this_thread::sleep_for(300ms); // the user reads the box
    });
    byeAndReset(0);
    ASSERT_TRUE(Until([&] {
        const auto streams = StreamsOf(session->capture.store);
        int ended = 0;
        for (const auto& [p, s] : streams)
            ended += !s.ends.empty();
        return ended == 3 && !session->mainServer.IsSlotInUse(0) && !session->mainServer.IsSlotInUse(1) &&
               !session->mainServer.IsSlotInUse(2);
    })) << "streams captured: " << StreamsOf(session->capture.store).size();
    IdlePass(*session, ui);

    const auto streams = StreamsOf(session->capture.store);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(streams.count(ports[size_t(k)]), 1u);
        const Stream& s = streams.at(ports[size_t(k)]);
        EXPECT_EQ(s.received, "bye " + std::to_string(k + 1));
        EXPECT_EQ(s.ends, std::vector{CaptureKind::ResetByPeer});
    }
    EXPECT_LT(streams.at(ports[0]).resetUs, boxShownUs);

    // The log has every client's bytes, and the first client's records are all from before the box.
    std::string logged;
    for (const SOCKETDATA& r : ui.log.Records()) {
        if (r.type == LOG_RECEIVE)
            logged += r.ascii.toStdString() + ";";
    }
    EXPECT_EQ(logged, "bye 1;bye 2;bye 3;");
    int firstOut = -1;
    for (const SOCKETDATA& r : ui.log.Records())
        if (r.type == LOG_CLIENT_OUT && firstOut < 0)
            firstOut = MsOfDay(r.time);
    ASSERT_GE(boxShownAt, 0);
    EXPECT_LE(firstOut, boxShownAt) << "the first client's leaving was stamped after its box";

    // The boxes the Parts give: the socket layer's for each reset, and for the shown channel
    // the communication error's right after it.
    const std::string reset = net::ErrorMessage(net::kConnReset);
    const std::string comm = "ch0の接続で通信エラーが発生しました\nケーブルを確認してください";
    int resets = 0, comms = 0;
    const auto& shownBoxes = boxes.Boxes();
    for (size_t i = 0; i < shownBoxes.size(); ++i) {
        resets += shownBoxes[i].text == reset;
        if (shownBoxes[i].text == comm) {
            ++comms;
            EXPECT_TRUE(i > 0 && shownBoxes[i - 1].text == reset) << i;
        }
    }
    EXPECT_EQ(resets, 3);
    EXPECT_EQ(resets + comms, int(shownBoxes.size()));
    EXPECT_EQ(comms > 0, shown);
}

INSTANTIATE_TEST_SUITE_P(ShownOrNot, CaptureBoxTest, ::testing::Bool());

} // namespace

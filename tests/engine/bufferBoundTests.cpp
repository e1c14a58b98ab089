// The bound on what the channel buffers hold: past it the largest buffers lose their oldest
// bytes, the shown channel's view and title say so, and the log tells the first loss once.
#include "engine/bufferBound.h"
#include "engine/connection.h"
#include "engine/idlePass.h"
#include "engine/session.h"
#include "fakeUi.h"
#include "log/logEvents.h"
#include "support/boxRecorder.h"
#include "support/testPeer.h"
#include "support/waitFor.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = uint8_t(gen());
    return v;
}

class BufferBoundTest : public ::testing::Test {
protected:
    static constexpr int kLines = 4;
    void SetUp() override {
        session->SetConnection(ConnectionSettings{true, QString(), "0", kLines});
        ASSERT_TRUE(ToggleConnection(*session, ui));
    }
    bool Until(const std::function<bool()>& cond) {
        return WaitFor(cond, 10s, [this] { IdlePass(*session, ui); });
    }
    std::vector<QString> Notices() const {
        std::vector<QString> texts;
        for (const SOCKETDATA& r : ui.log.Records())
            if (r.type == LOG_NOTICE)
                texts.push_back(r.text);
        return texts;
    }
    BoxRecorder boxes;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    FakeUi ui{kLines};
};

// One client streams three times the bound into the shown channel: the buffer keeps the newest
// bytes and never holds more than the bound; what went is counted and shown.
TEST_F(BufferBoundTest, AStreamPastTheBoundKeepsItsNewestBytes) {
    SetBufferLimit(*session, 1);
    ui.focused = 0;
    const std::vector<uint8_t> bytes = Random(3 << 20, 5);
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(session->mainServer.LocalPort()));
    std::thread sender([&] { peer.Send(bytes); });
    size_t most = 0;
    const bool all = Until([&] {
        most = std::max(most, session->channelBuffers[0].size());
        return session->bufferBound.dropped[0] + session->channelBuffers[0].size() == bytes.size();
    });
    sender.join();
    ASSERT_TRUE(all);
    const ByteBuffer& held = session->channelBuffers[0];
    EXPECT_LE(most, size_t(1) << 20);
    EXPECT_GE(held.size(), (size_t(1) << 20) * 3 / 4 - 1024);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), bytes.end() - std::ptrdiff_t(held.size())));
    EXPECT_EQ(ui.shown, held); // the view shows what the buffer holds
    EXPECT_EQ(ui.title, QString("受信データ:CH 0（上限により古い%1バイトを削除）").arg(session->bufferBound.dropped[0]));
    EXPECT_EQ(ui.status[kPanelReceived], ReceivedCountText(held.size()));
    EXPECT_EQ(Notices(), std::vector<QString>{"受信データが上限(1MiB)に達したため、古いデータから削除しています"});
    EXPECT_EQ(boxes.Count(), 0u);

    // The user's clear gives the channel back its plain title.
    session->ChannelBufferToRewrite(0).clear();
    ShowFocusedChannel(*session, ui);
    EXPECT_EQ(ui.title, "受信データ:CH 0");

    // A bound lowered under what is held takes it at once, and the shown channel is shown again.
    SetBufferLimit(*session, 4);
    session->ChannelBufferToRewrite(0).assign(3 << 20, 'z');
    ShowFocusedChannel(*session, ui);
    SetBufferLimit(*session, 2, &ui);
    EXPECT_EQ(session->channelBuffers[0].size(), (size_t(2) << 20) * 3 / 4);
    EXPECT_EQ(ui.shown, session->channelBuffers[0]);
    EXPECT_EQ(ui.title, QString("受信データ:CH 0（上限により古い%1バイトを削除）").arg(session->bufferBound.dropped[0]));
}

// The largest buffer gives first, a trigger page's mark moves with the bytes it counted, and a
// raised bound starts a new episode of notices.
TEST_F(BufferBoundTest, TheLargestBufferGivesAndMarksFollow) {
    session->ChannelBufferToRewrite(1).assign(600 * 1024, 'a');
    session->ChannelBufferToRewrite(2).assign(300 * 1024, 'b');
    session->custom.marks[1] = 500 * 1024;
    session->custom.marks[2] = 100;
    SetBufferLimit(*session, 1);
    EXPECT_EQ(session->bufferBound.droppedTotal, 0u); // 900 KiB: under the bound
    session->ChannelBufferToRewrite(3).assign(200 * 1024, 'c');
    const uint64_t rewrites = session->channelRewrites;
    EXPECT_TRUE(BoundChannelBuffers(*session));
    const size_t target = (size_t(1) << 20) - (size_t(1) << 18);
    EXPECT_EQ(session->channelBuffers[1].size() + session->channelBuffers[2].size() + session->channelBuffers[3].size(),
              target);
    EXPECT_EQ(session->channelBuffers[2].size(), 300u * 1024); // the others keep theirs
    EXPECT_EQ(session->channelBuffers[3].size(), 200u * 1024);
    const uint64_t lost = session->bufferBound.dropped[1];
    EXPECT_EQ(lost, 1100u * 1024 - target);
    EXPECT_EQ(session->custom.marks[1], int32_t(500 * 1024 - lost));
    EXPECT_EQ(session->custom.marks[2], 100);
    EXPECT_GT(session->channelRewrites, rewrites);
    IdlePass(*session, ui);
    EXPECT_EQ(Notices().size(), 1u);
    IdlePass(*session, ui);
    session->ChannelBufferToRewrite(3).assign(900 * 1024, 'c');
    BoundChannelBuffers(*session);
    IdlePass(*session, ui);
    EXPECT_EQ(Notices().size(), 1u); // once an episode
    SetBufferLimit(*session, 0); // below the range: 1 MiB, a new episode
    EXPECT_EQ(session->bufferBound.limitMiB, 1);
    session->ChannelBufferToRewrite(1).assign(2 << 20, 'a');
    BoundChannelBuffers(*session);
    IdlePass(*session, ui);
    EXPECT_EQ(Notices().size(), 2u);
    SetBufferLimit(*session, 1 << 20);
    EXPECT_EQ(session->bufferBound.limitMiB, kBufferLimitMaxMiB);
}

} // namespace

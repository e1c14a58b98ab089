/*
 * Drives the ticker through a fake engine and a hand-fed millisecond clock, and checks which bytes
 * go out, when they go, and what ends a run. A test fills the settings, starts sending at a chosen
 * time, then makes idle passes with RunUntil or calls SendTick with explicit times. Results are
 * read from the engine's records and from the ticker's own position, last tick and sending state.
 * Settings are handed over at each tick, so several tests change them in the middle of a run. The
 * sine and linear runs are also compared byte for byte with PreviewSequence.
 */
#include "customsend/customSendData.h"
#include "customsend/sendTick.h"

#include "data/testText.h"

#include <array>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// The engine as the tick sees it: a connection that can be closed, a byte sink that can
// fail, and counts of what was asked of it.
struct FakeEngine {
    bool open = true;
    // Makes sendByte return false; the byte is still recorded, so a test can see what was
    // attempted.
    bool failSends = false;
    ByteBuffer sent;
    // Runs parallel to sent. The times come from now, which Start and RunUntil advance but a
    // direct SendTick call does not, so they mean something only in tests that use RunUntil.
    std::vector<uint32_t> sentAt;
    int errors = 0;
    int parses = 0;
    int triggerChecks = 0;
    std::vector<bool> switches; // sendingChanged calls
    uint32_t now = 0;

    // The callbacks capture this, so the engine must stay at its address and outlive the ticker
    // that holds them. parseData is left unset: the data block tests then send data.data as the
    // test filled it.
    CustomSendPorts Ports() {
        CustomSendPorts p;
        p.isConnectionOpen = [this] { return open; };
        p.sendByte = [this](uint8_t b) {
            sent.push_back(b);
            sentAt.push_back(now);
            return !failSends;
        };
        p.reportError = [this] { ++errors; };
        p.checkTriggers = [this] { ++triggerChecks; };
        p.sendingChanged = [this](bool on) { switches.push_back(on); };
        return p;
    }
};

class TickTest : public ::testing::Test {
protected:
    void SetUp() override { ticker.SetPorts(engine.Ports()); }

    // The start/stop button pressed until sending is on: a fresh start.
    void Start(uint32_t at) {
        engine.now = at;
        // The button toggles, so a run still on from an earlier part of the test is stopped first.
        // That press adds its own entry to switches.
        if (ticker.IsSending())
            ticker.StartStop(at, settings.page, buffers);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(ticker.StartStop(at, settings.page, buffers));
        ASSERT_TRUE(ticker.IsSending());
    }

    // Idle passes 1 ms apart from `from` up to and including `to`, as long as sending is on.
    void RunUntil(uint32_t to) {
        // Comparing with != instead of < lets the clock pass through its wrap, but `to` must not
        // lie behind now. The clock moves before the tick, so the first pass comes 1 ms after now,
        // and when a run ends early now stays at the tick that ended it.
        while (ticker.IsSending() && engine.now != to) {
            ++engine.now;
            ticker.SendTick(engine.now, settings);
        }
    }

    FakeEngine engine;
    CustomSendData data;
    // Built from a reference to data, which therefore has to be declared above it. The engine
    // stands first, so it is destroyed after the ticker whose callbacks point at it.
    CustomSendTicker ticker{data};
    CustomSendSettings settings;
    std::array<ByteBuffer, kTriggerMarkCount> buffers;
};

TEST_F(TickTest, DataBlockOnceAtHundredMilliseconds) {
    data.data = Bytes({1, 2, 3});
    settings.interval = "100";
    Start(1000);
    RunUntil(2000);
    EXPECT_EQ(engine.sent, Bytes({1, 2, 3}));
    // The first byte waits a full interval after the start, and the tick that sends the last byte
    // is also the one that ends the run.
    EXPECT_EQ(engine.sentAt, (std::vector<uint32_t>{1100, 1200, 1300}));
    EXPECT_FALSE(ticker.IsSending());
    EXPECT_EQ(engine.switches, (std::vector<bool>{true, false})); // the caption reads "送信開始" again
    EXPECT_EQ(ticker.SequencePos(), 0);
    EXPECT_EQ(ticker.LastTick(), 1300u); // also set by the tick that switched sending off
}

TEST_F(TickTest, DataBlockWithRepeatRestartsAtTheFirstByte) {
    data.data = Bytes({1, 2, 3});
    settings.interval = "100";
    settings.repeat = true;
    Start(0);
    RunUntil(800);
    EXPECT_EQ(engine.sent, Bytes({1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_TRUE(ticker.IsSending());
    // Eight ticks leave the position at 2 in the block of 3. The next run sending 1 first shows
    // that a start goes back to the beginning instead of resuming there.
    ASSERT_TRUE(ticker.StartStop(engine.now, settings.page, buffers)); // stop mid-block
    EXPECT_FALSE(ticker.IsSending());
    engine.sent.clear();
    Start(900);
    RunUntil(1200);
    EXPECT_EQ(engine.sent, Bytes({1, 2, 3}));
}

TEST_F(TickTest, LateTicksAreNotCaughtUp) {
    settings.page = kPageLinear;
    settings.interval = "100";
    Start(0);
    EXPECT_TRUE(ticker.SendTick(100, settings).acted);
    EXPECT_TRUE(ticker.SendTick(350, settings).acted); // 150 ms late: one value only
    // The next interval counts from the late tick at 350, not from the missed 200 or 300: 449 is
    // 99 ms after it and 450 is 100.
    EXPECT_FALSE(ticker.SendTick(449, settings).acted);
    EXPECT_TRUE(ticker.SendTick(450, settings).acted);
    EXPECT_EQ(engine.sent, Bytes({255, 254, 253}));
}

TEST_F(TickTest, IntervalTexts) {
    struct Row {
        const char* text;
        uint32_t firstActingPass; // ms after the start
    };
    const Row rows[] = {{"0", 0}, {"abc", 10}, {"", 10}, {"-5", 0}, {"7", 7}};
    for (const Row& r : rows) {
        // A separate ticker for each row, switched on directly at 500, so no row inherits the last
        // tick of the one before.
        CustomSendTicker t(data, engine.Ports());
        settings.page = kPageLinear;
        settings.repeat = true;
        settings.interval = QString::fromUtf8(r.text);
        t.SetSending(true, 500);
        uint32_t at = 500;
        // The search begins at the start time itself, since intervals of 0 and below act with no
        // time elapsed.
        while (!t.SendTick(at, settings).acted)
            ++at;
        EXPECT_EQ(at - 500, r.firstActingPass) << r.text;
        if (r.firstActingPass == 0) { // acts on every pass
            EXPECT_TRUE(t.SendTick(at, settings).acted) << r.text;
        }
    }
}

TEST_F(TickTest, ClockWrapDoesNotShortenTheInterval) {
    settings.page = kPageLinear;
    settings.interval = "100";
    Start(0xFFFFFFF0u);
    // 0xFFFFFFF0 is 16 ms before the wrap. Comparing now with last + interval would fail here: the
    // sum wraps to 0x54, which 0xFFFFFFF5 already exceeds after 5 ms. The elapsed time has to be
    // an unsigned difference, as in 0x53 - 0xFFFFFFF0 = 83 + 16 = 99.
    EXPECT_FALSE(ticker.SendTick(0xFFFFFFF5u, settings).acted);
    EXPECT_FALSE(ticker.SendTick(0xFFFFFFFFu, settings).acted);
    EXPECT_FALSE(ticker.SendTick(0x53u, settings).acted); // 99 ms after the start
    EXPECT_TRUE(ticker.SendTick(0x54u, settings).acted);
    EXPECT_EQ(ticker.LastTick(), 0x54u);
}

TEST_F(TickTest, NoConnectionNoTickNoButton) {
    settings.page = kPageLinear;
    settings.interval = "0";
    Start(0);
    ticker.SendTick(1, settings);
    ticker.SendTick(2, settings);
    EXPECT_EQ(ticker.SequencePos(), 2);

    engine.open = false;
    // With an interval of 0 this pass would be due, so only the closed connection holds it back.
    // Position and last tick must both stay at 2.
    EXPECT_FALSE(ticker.SendTick(3, settings).acted);
    // The button does nothing, whether sending is on or off.
    EXPECT_FALSE(ticker.StartStop(4, settings.page, buffers));
    EXPECT_TRUE(ticker.IsSending());
    EXPECT_EQ(ticker.SequencePos(), 2);
    EXPECT_EQ(ticker.LastTick(), 2u);

    // After reconnecting the sequence goes on where it was.
    engine.open = true;
    ticker.SendTick(5, settings);
    EXPECT_EQ(engine.sent, Bytes({255, 254, 253}));

    // Stops the run while the connection is open, to try the button from the off state as well.
    ASSERT_TRUE(ticker.StartStop(6, settings.page, buffers));
    engine.open = false;
    EXPECT_FALSE(ticker.StartStop(7, settings.page, buffers));
    EXPECT_FALSE(ticker.IsSending());
}

TEST_F(TickTest, FailedSendIsReportedAndTheSequenceGoesOn) {
    data.data = Bytes({7, 8});
    settings.interval = "0";
    engine.failSends = true;
    Start(0);
    const TickResult first = ticker.SendTick(1, settings);
    EXPECT_TRUE(first.sendFailed);
    EXPECT_EQ(engine.errors, 1);
    // A byte that failed is not tried again: the position moves on, and a failure on the last byte
    // still ends the run.
    EXPECT_EQ(ticker.SequencePos(), 1);
    const TickResult second = ticker.SendTick(2, settings);
    EXPECT_TRUE(second.sendFailed);
    EXPECT_TRUE(second.stopped);
    EXPECT_EQ(engine.errors, 2);
    EXPECT_EQ(engine.sent, Bytes({7, 8}));
}

TEST_F(TickTest, RandomWithEqualBounds) {
    settings.page = kPageRandom;
    settings.randomMax = "5";
    settings.randomMin = "5";
    settings.interval = "0";
    Start(0);
    RunUntil(10);
    EXPECT_EQ(engine.sent, Bytes({5})); // one byte, then it stops
    settings.repeat = true;
    Start(20);
    RunUntil(25);
    // One byte from the first run plus five from the passes at 21 to 25.
    EXPECT_EQ(engine.sent, Bytes({5, 5, 5, 5, 5, 5}));
    settings.repeat = false; // unchecking repeat stops it at the next tick
    RunUntil(30);
    // The tick that finds repeat unchecked still sends its byte before it stops, which makes the
    // seventh.
    EXPECT_EQ(engine.sent.size(), 7u);
    EXPECT_FALSE(ticker.IsSending());
}

TEST_F(TickTest, RandomDrawsFromTheUnseededCLibraryGenerator) {
    settings.page = kPageRandom;
    settings.repeat = true;
    settings.interval = "0";
    std::srand(1); // the state of a generator that nothing seeded
    ByteBuffer expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(uint8_t(std::rand() % 256));
    // Rewinds the generator so that the ticker draws the same 20 numbers. This holds only while
    // each tick takes exactly one number and a start takes none.
    std::srand(1);
    Start(0);
    RunUntil(20);
    EXPECT_EQ(engine.sent, expected);
}

TEST_F(TickTest, SineRunMatchesThePreview) {
    settings.page = kPageSine;
    settings.interval = "0";
    Start(0);
    RunUntil(1000);
    ByteBuffer preview;
    for (const SequenceStep& s : PreviewSequence(kPageSine, settings))
        preview.push_back(s.byte);
    // 0° to 360° in steps of 5° with both ends sent: 360 / 5 + 1 = 73.
    EXPECT_EQ(engine.sent.size(), 73u);
    EXPECT_EQ(engine.sent, preview);
    EXPECT_EQ(engine.sent[36], 129);
    EXPECT_FALSE(ticker.IsSending());
    // The position is the next angle, 360 + 5, unlike the data block's, which returns to 0.
    EXPECT_EQ(ticker.SequencePos(), 365); // not reset at the end
}

TEST_F(TickTest, SineStopsAtTheNextTickWhenRepeatIsUncheckedAfterTheFirstTurn) {
    settings.page = kPageSine;
    settings.interval = "0";
    settings.repeat = true;
    Start(0);
    RunUntil(100);
    EXPECT_EQ(engine.sent.size(), 100u);
    // After 100 ticks the angle stands at 500, already past 360, so the very next tick sends one
    // more byte and ends the run.
    settings.repeat = false;
    RunUntil(200);
    EXPECT_EQ(engine.sent.size(), 101u);
}

TEST_F(TickTest, LinearRunsMatchThePreview) {
    struct Row {
        int b, t, s;
        bool turn;
    };
    for (const Row& r :
         {Row{0, 10, 3, false}, Row{0, 10, 3, true}, Row{-5, 5, 2, true}, Row{4, 4, 1, true}}) {
        engine.sent.clear();
        settings.page = kPageLinear;
        settings.interval = "0";
        settings.linearBase = QString::number(r.b);
        settings.linearTarget = QString::number(r.t);
        settings.linearStep = QString::number(r.s);
        settings.linearTurn = r.turn;
        // The clock carries on from the previous row, which keeps the end time of RunUntil ahead
        // of now. The 1000 ms are only an upper bound, as the runs stop by themselves.
        Start(engine.now);
        RunUntil(engine.now + 1000);
        ByteBuffer preview;
        for (const SequenceStep& s : PreviewSequence(kPageLinear, settings))
            preview.push_back(s.byte);
        EXPECT_EQ(engine.sent, preview) << r.b << " " << r.t << " " << r.s << " " << r.turn;
        EXPECT_FALSE(ticker.IsSending());
    }
}

TEST_F(TickTest, LinearTurnAroundStopsAtTheFirstTickPastTwoN) {
    settings.page = kPageLinear;
    settings.interval = "0";
    settings.linearBase = "0";
    settings.linearTarget = "10";
    settings.linearStep = "3";
    settings.linearTurn = true;
    settings.repeat = true;
    Start(0);
    RunUntil(9); // k is 9 afterwards, past 2N = 6
    // With repeat the cycle is 2N = 6 values, because the closing 0 is also the opening 0 of the
    // next one.
    EXPECT_EQ(engine.sent, Bytes({0, 3, 6, 10, 7, 4, 0, 3, 6}));
    // Had repeat stayed on, k = 9 would have sent 10 (9 mod 6 = 3, the top). Unchecking it changes
    // the formula as well as the end test.
    settings.repeat = false;
    const TickResult last = ticker.SendTick(10, settings);
    EXPECT_TRUE(last.stopped);
    // The turn-around formula without repeat gives the value of that last tick: k = 9,
    // 9 mod 7 = 2 is on the way up, 10 × (9 mod 4) / 3 = 3.
    EXPECT_EQ(last.byte, 3);
}

TEST_F(TickTest, DataBlockEmptyOrShortenedWhileSending) {
    settings.interval = "0";
    Start(0); // data.data is empty
    TickResult r = ticker.SendTick(1, settings);
    EXPECT_TRUE(r.acted);
    EXPECT_FALSE(r.sent);
    EXPECT_TRUE(r.stopped);

    settings.repeat = true;
    Start(2);
    // With repeat an empty block keeps the run alive: each tick acts but sends nothing.
    for (uint32_t at = 3; at < 6; ++at)
        EXPECT_FALSE(ticker.SendTick(at, settings).sent);
    EXPECT_TRUE(ticker.IsSending());

    data.data = Bytes({1, 2, 3, 4, 5});
    Start(10);
    RunUntil(13);
    EXPECT_EQ(engine.sent, Bytes({1, 2, 3}));
    data.data = Bytes({9, 8}); // a project load while sending
    // The position is 3 and the block now has 2 bytes. This tick is used up by going back to 0,
    // and the one after it sends the 9.
    r = ticker.SendTick(14, settings);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(ticker.SequencePos(), 0);
    EXPECT_TRUE(ticker.SendTick(15, settings).sent);
    EXPECT_EQ(engine.sent.back(), 9);

    settings.repeat = false;
    data.data = Bytes({1, 2, 3, 4, 5});
    Start(20);
    RunUntil(22);
    data.data = Bytes({1});
    // The same shortening without repeat ends the run: position 2 is past the single byte left.
    EXPECT_TRUE(ticker.SendTick(23, settings).stopped);
}

TEST_F(TickTest, DataEditorIsParsedOnlyAfterAChange) {
    ByteBuffer editorBytes = Bytes({4, 5, 6});
    CustomSendPorts ports = engine.Ports();
    ports.parseData = [&](ByteBuffer& into) {
        ++engine.parses;
        into = editorBytes;
    };
    // Replaces the ports from SetUp. parseData refers to the local editorBytes, so the ticks that
    // use it must run within this test.
    ticker.SetPorts(ports);
    settings.interval = "0";
    settings.repeat = true;
    Start(0);
    RunUntil(7);
    EXPECT_EQ(engine.parses, 1);
    EXPECT_EQ(engine.sent, Bytes({4, 5, 6, 4, 5, 6, 4}));
    // The parsed bytes are written to the project data, replacing what was there.
    EXPECT_EQ(data.data, editorBytes);

    editorBytes = Bytes({9});
    ++settings.dataVersion;
    // Two passes are needed. After seven bytes the position is 1, past the end of the new one-byte
    // block, so the first pass parses and resets and the second sends the 9.
    RunUntil(9);
    EXPECT_EQ(engine.parses, 2);
    EXPECT_EQ(engine.sent.back(), 9);

    // A new start parses again even without a change count.
    Start(20);
    ticker.SendTick(21, settings);
    EXPECT_EQ(engine.parses, 3);
    // Ticks that do not act parse nothing.
    settings.interval = "100";
    // The start leaves a parse due, but at 31 only 1 ms of the 100 has passed, so it stays
    // pending.
    Start(30);
    ticker.SendTick(31, settings);
    EXPECT_EQ(engine.parses, 3);
}

TEST_F(TickTest, TriggerPagePacesTheCheckAndNeverStops) {
    settings.page = kPageTrigger;
    settings.interval = "10";
    settings.repeat = false;
    buffers[0] = Bytes({1, 2, 3});
    buffers[5] = Bytes({4});
    Start(0);
    EXPECT_EQ(data.marks[0], 3); // data received before the start is consumed
    EXPECT_EQ(data.marks[5], 1);
    RunUntil(100);
    // One check every 10 ms, at 10, 20 and so on to 100. The page itself sends no byte, and repeat
    // being off does not end it.
    EXPECT_EQ(engine.triggerChecks, 10);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_TRUE(ticker.IsSending());

    // Stopping on the trigger page sets the marks too.
    buffers[0].push_back(9);
    ASSERT_TRUE(ticker.StartStop(101, kPageTrigger, buffers));
    // The mark is the length of the buffer at the moment of the press, now 4.
    EXPECT_EQ(data.marks[0], 4);
}

TEST_F(TickTest, OtherPagesLeaveTheMarks) {
    data.marks[0] = 2;
    buffers[0] = Bytes({1, 2, 3, 4});
    settings.page = kPageLinear;
    Start(0);
    // The buffer holds 4 bytes, so a start that touched the marks would show up as 4 here.
    EXPECT_EQ(data.marks[0], 2);
}

TEST_F(TickTest, NothingHappensWhileOff) {
    settings.interval = "0";
    data.data = Bytes({1});
    // The interval is 0 and a byte is ready, so being switched off is all that keeps this pass
    // from acting.
    EXPECT_FALSE(ticker.SendTick(5, settings).acted);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(ticker.LastTick(), 0u);
}

} // namespace

// The idle loop over real loopback peers: it sleeps with nothing to do, wakes for what the
// sockets and the commands bring, and keeps the rules of a pass when it runs flat out.
#include "appFixture.h"

#include "customsend/customSendWindow.h"
#include "customsend/numericEditors.h"
#include "data/codec.h"
#include "engine/idlePass.h"
#include "engine/passLoop.h"
#include "platform/clock.h"
#include "widgets/numberBox.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QPushButton>
#include <QTabWidget>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Turns of the event loop, each waiting a little for events; a sleeping loop runs no pass.
void TurnEventLoop(int turns) {
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

ByteBuffer Pattern(size_t size) {
    ByteBuffer b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

} // namespace

// The pass loop itself, over a pipe and a pass of the test's own.
TEST(PassLoopTest, WakesForAWatchedDescriptorAndSleepsOnceItIsRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    PassLoop loop([&] {
        char c;
        while (::read(fds[0], &c, 1) == 1) {
        }
        PassWait w;
        w.Watch(fds[0]);
        return w;
    });
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    loop.Start();
    ASSERT_TRUE(WaitFor([&] { return loop.PassCount() == 1 && loop.IsAsleep(); }));
    TurnEventLoop(20);
    EXPECT_EQ(loop.PassCount(), 1u);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return loop.PassCount() == 2 && loop.IsAsleep(); }));
    TurnEventLoop(20);
    EXPECT_EQ(loop.PassCount(), 2u);
    loop.RequestPass();
    ASSERT_TRUE(WaitFor([&] { return loop.PassCount() == 3; }));
    loop.Stop();
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    TurnEventLoop(20);
    EXPECT_EQ(loop.PassCount(), 3u);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Passes that always leave work still let the event loop run between them.
TEST(PassLoopTest, BackToBackPassesGoThroughTheEventLoop) {
    PassLoop loop([] {
        PassWait w;
        w.again = true;
        return w;
    });
    loop.Start();
    int handled = 0;
    for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++handled; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return handled == 5 && loop.PassCount() > 5; }));
    const uint64_t before = loop.PassCount();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++handled; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return handled == 6; }));
    EXPECT_LE(loop.PassCount() - before, 3u); // a pass per turn, not a run of passes per turn
    loop.Stop();
}

class IdleLoopTest : public AppTest {
protected:
    PassLoop& Loop() { return form->IdleLoop(); }
    // Waits until the loop has nothing scheduled, then checks that it stays so.
    ::testing::AssertionResult SleepsOn() {
        if (!WaitFor([&] { return Loop().IsAsleep(); }))
            return ::testing::AssertionFailure() << "the loop never fell asleep";
        const uint64_t before = Loop().PassCount();
        TurnEventLoop(40);
        const uint64_t ran = Loop().PassCount() - before;
        if (ran != 0)
            return ::testing::AssertionFailure() << ran << " passes with nothing to do";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(IdleLoopTest, SleepsWhenNotConnected) {
    EXPECT_TRUE(Loop().IsRunning());
    EXPECT_TRUE(SleepsOn());
}

TEST_F(IdleLoopTest, ListeningItSleepsAndWakesForAClientItsBytesAndItsLeaving) {
    Listen();
    EXPECT_TRUE(SleepsOn());

    TestPeer peer;
    ASSERT_TRUE(peer.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    ASSERT_TRUE(Until([&] { return mainUi->Label3->text() == "接続数:1"; }));
    EXPECT_TRUE(SleepsOn());

    peer.Send("abc");
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 3; }));
    EXPECT_TRUE(SleepsOn());

    peer.Close();
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:" && mainUi->Label3->text() == "接続数:0"; }));
    EXPECT_TRUE(SleepsOn());
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(IdleLoopTest, ClientModeSleepsAndWakesForTheServersBytesAndItsLeaving) {
    TestListener server;
    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ConnectClient());
    TestPeer peer = server.Accept();
    ASSERT_GE(peer.fd, 0);
    EXPECT_TRUE(SleepsOn());
    peer.Send("xyz");
    ASSERT_TRUE(Until([&] { return S().channelBuffers[32].size() == 3; }));
    EXPECT_TRUE(SleepsOn());
    peer.Close();
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(boxes.Last().text, "サーバから切断されました");
    EXPECT_TRUE(SleepsOn());
}

// A block the kernel cannot take at once waits in the queue; room to write must wake the
// sleeping loop until the last byte is out.
TEST_F(IdleLoopTest, AQueuedSendWakesTheLoopUntilItIsOut) {
    const int port = Listen();
    TestPeer peer;
    peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(Until([&] { return S().mainServer.IsSlotInUse(0); }));
    mainUi->ListBox1->item(0)->setSelected(true);

    const ByteBuffer block = Pattern(size_t{6} << 20);
    S().sendBuffer = block;
    SendToChannels(S(), Engine());
    ASSERT_GT(S().mainServer.PendingBytes(0), 0u);
    ASSERT_TRUE(WaitFor([&] { return Loop().IsAsleep(); }));

    ASSERT_TRUE(WaitFor([&] { return peer.received.size() >= block.size(); }, std::chrono::seconds(20),
                        [&] { peer.Drain(); }));
    EXPECT_TRUE(peer.received == block);
    EXPECT_EQ(S().mainServer.PendingBytes(0), 0u);
    EXPECT_TRUE(SleepsOn());
}

TEST_F(IdleLoopTest, ShrinkingTheChannelListTurnsAwayTheClientsPastItWithoutAnotherEvent) {
    Listen();
    TestPeer a, b;
    ASSERT_TRUE(a.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    ASSERT_TRUE(b.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:127.0.0.1"; }));
    ASSERT_TRUE(SleepsOn());
    form->RebuildChannelList(1);
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(boxes.Last().text, "最大チャンネル以上の接続要求がありました\n\"127.0.0.1\"");
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1" && mainUi->Label3->text() == "接続数:1"; }));
    EXPECT_FALSE(S().mainServer.IsSlotInUse(1));
}

TEST_F(IdleLoopTest, NoPassRunsWhileABoxRaisedInAPassIsUp) {
    form->RebuildChannelList(1);
    Listen();
    TestPeer first, second;
    ASSERT_TRUE(first.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    uint64_t passesDuringBox = ~uint64_t{0};
    bool runningDuringBox = true;
    boxes.SetOnShow([&](const platform::BoxRequest&) {
        runningDuringBox = Loop().IsRunning();
        const uint64_t before = Loop().PassCount();
        first.Send("late"); // readable: a pass would take it
        TurnEventLoop(30);
        passesDuringBox = Loop().PassCount() - before;
        EXPECT_TRUE(S().channelBuffers[0].empty());
    });
    ASSERT_TRUE(second.Connect(S().mainServer.LocalPort())); // past the list: turned away with a box
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_FALSE(runningDuringBox);
    EXPECT_EQ(passesDuringBox, 0u);
    // After the box the loop goes on by itself and takes what arrived meanwhile.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 4; }));
    EXPECT_TRUE(Loop().IsRunning());
}

// A loop of its own over IdlePass, as the headless runner builds it: the window's loop is
// stopped, and each pass is watched from the outside.
class OwnLoopTest : public IdleLoopTest {
protected:
    void SetUp() override {
        IdleLoopTest::SetUp();
        form->SetIdleRunning(false);
    }
    void TearDown() override {
        own.reset();
        IdleLoopTest::TearDown();
    }
    // One reception per pass: what a pass sees is what each reception of a longer pass does
    // (the randomized equality test holds the two alike).
    void OneReceptionPerPass() {
        S().receiveBudget.receptions = 1;
    }
    void StartOwnLoop(std::function<void()> afterPass) {
        own = std::make_unique<PassLoop>([this, afterPass] {
            const PassWait wait = IdlePass(S(), Engine());
            afterPass();
            return wait;
        });
        own->Start();
    }
    std::unique_ptr<PassLoop> own;
};

TEST_F(OwnLoopTest, EachReceptionAcceptsAtMostOneOfManyWaitingClients) {
    OneReceptionPerPass();
    form->RebuildChannelList(40);
    Listen();
    constexpr int kClients = 24;
    std::vector<TestPeer> peers(kClients);
    for (TestPeer& p : peers)
        ASSERT_TRUE(p.Connect(S().mainServer.LocalPort())); // all wait in the backlog
    int last = 0, most = 0;
    StartOwnLoop([&] {
        const int now = S().mainServer.ActiveSlots(nullptr);
        most = std::max(most, now - last);
        last = now;
    });
    ASSERT_TRUE(Until([&] { return form->ChannelLine(kClients - 1) == QString::asprintf("%2d:127.0.0.1", kClients - 1); }));
    EXPECT_EQ(last, kClients);
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(WaitFor([&] { return own->IsAsleep(); }));
}

// Several megabytes from a peer that sends as fast as it can: every reception takes at most
// one block of a slot, the passes follow each other without waiting, and the bytes arrive whole.
TEST_F(OwnLoopTest, AFastPeersBytesArriveWholeAndInOrderOneBlockPerReception) {
    OneReceptionPerPass();
    Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(S().mainServer.LocalPort()));
    const ByteBuffer data = Pattern(size_t{3} << 20);
    size_t lastSize = 0, largest = 0;
    StartOwnLoop([&] {
        largest = std::max(largest, S().channelBuffers[0].size() - lastSize);
        lastSize = S().channelBuffers[0].size();
    });
    ASSERT_TRUE(Until([&] { return S().mainServer.IsSlotInUse(0); }));
    std::thread sender([&] { peer.Send(data); });
    const bool whole = WaitFor([&] { return S().channelBuffers[0].size() >= data.size(); }, std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(whole) << S().channelBuffers[0].size();
    EXPECT_TRUE(S().channelBuffers[0] == data);
    EXPECT_LE(largest, sizeof(SlotReceive::data));
    EXPECT_GE(own->PassCount(), data.size() / sizeof(SlotReceive::data));
}

// The same with many receptions a pass: the bytes arrive whole and in order, and the
// receive view shows them all.
TEST_F(OwnLoopTest, AFastPeersBytesArriveWholeAndInOrderWithManyReceptionsAPass) {
    Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(S().mainServer.LocalPort()));
    const ByteBuffer data = Pattern(size_t{3} << 20);
    StartOwnLoop([] {});
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0).endsWith("127.0.0.1"); }));
    receiveUi->ComboBox1->setCurrentIndex(kViewHex);
    mainUi->ListBox1->setCurrentRow(0);
    form->ShowSelectedChannel();
    std::thread sender([&] { peer.Send(data); });
    const bool whole = WaitFor([&] { return S().channelBuffers[0].size() >= data.size(); }, std::chrono::seconds(60));
    sender.join();
    ASSERT_TRUE(whole) << S().channelBuffers[0].size();
    EXPECT_TRUE(S().channelBuffers[0] == data);
    TurnEventLoop(5);
    EXPECT_EQ(receiveUi->Memo1->GetText(), FormatBytes(data, kViewHex));
}

// The tick's pace with a clock that only moves when the test says so: however many passes
// run, the tick acts once per millisecond, and the loop is told when the next one is due.
class TickPaceTest : public IdleLoopTest {
protected:
    void SetUp() override {
        IdleLoopTest::SetUp();
        platform::SetTestClock([this] { return now; });
        form->SetIdleRunning(false);
        const int port = Listen();
        ASSERT_TRUE(peer.Connect(port));
        for (int i = 0; i < 4 && !S().mainServer.IsSlotInUse(0); ++i)
            form->AppIdle();
        ASSERT_TRUE(S().mainServer.IsSlotInUse(0));
        form->AppIdle(); // the line shows the client
        mainUi->ListBox1->item(0)->setSelected(true);
        cs = windows->customSendForm;
        cs->TestControls().Memo1->SetText("01 02 03 ");
        cs->TestControls().CheckBox1->setChecked(true); // repeat
    }
    void TearDown() override {
        platform::SetTestClock({});
        IdleLoopTest::TearDown();
    }
    void Start(const char* interval) {
        cs->TestControls().LabeledEdit[size_t(NumericEditor::Interval)]->setText(interval);
        cs->TestControls().Button1->click();
        ASSERT_TRUE(cs->IsSending());
    }
    size_t Received() {
        WaitFor([&] { return false; }, std::chrono::milliseconds(20), [&] { peer.Drain(); });
        return peer.received.size();
    }
    void Passes(int n) {
        for (int i = 0; i < n; ++i)
            lastWait = form->AppIdle();
    }
    PassWait lastWait; // what the last pass left the loop to wait for
    uint32_t now = 5000;
    TestPeer peer;
    TCustomSendForm* cs = nullptr;
};

TEST_F(TickPaceTest, IntervalZeroActsOncePerMillisecondHoweverManyPasses) {
    Start("0");
    Passes(10);
    EXPECT_EQ(Received(), 1u);
    EXPECT_EQ(lastWait.dueInMs, 1); // this millisecond's value is out
    now += 1;
    Passes(10);
    EXPECT_EQ(Received(), 2u);
    now += 3; // a late pass sends one value, not the missed ones
    Passes(10);
    EXPECT_EQ(Received(), 3u);
    EXPECT_EQ(peer.received, (ByteBuffer{1, 2, 3}));
}

TEST_F(TickPaceTest, TheLoopLearnsWhenTheNextTickIsDue) {
    Start("50");
    Passes(1);
    EXPECT_EQ(lastWait.dueInMs, 50);
    now += 20;
    Passes(1);
    EXPECT_EQ(lastWait.dueInMs, 30);
    now += 30;
    Passes(1);
    EXPECT_EQ(Received(), 1u);
    EXPECT_EQ(lastWait.dueInMs, 50);
    cs->TestControls().Button1->click(); // off: nothing to wake for
    Passes(1);
    EXPECT_EQ(lastWait.dueInMs, -1);
}

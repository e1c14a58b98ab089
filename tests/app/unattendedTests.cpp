// The unattended mode: communication events go to the log and the status bar note instead of
// boxes, so a streaming client is never held up; the boxes of the user's own commands stay.
#include "appFixture.h"

#include "app/unattendedMode.h"
#include "engine/passLoop.h"
#include "net/netTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QRadioButton>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace {

const QStringList kResetEvents = {
    QStringLiteral("qrSocketエラー:識別不能のエラーが発生しました"),
    QStringLiteral("通信エラー:ch1の接続で通信エラーが発生しました ケーブルを確認してください")};
const QString kOverLimitEvent = QStringLiteral("警告:最大チャンネル以上の接続要求がありました \"127.0.0.1\"");

} // namespace

class UnattendedTest : public AppTest {
protected:
    QStringList BoxTexts() const {
        QStringList texts;
        for (const platform::BoxRequest& b : boxes.Boxes())
            texts << UnattendedMode::NoticeText(b);
        return texts;
    }
    void SetMode(bool on) {
        if (mainUi->N18->isChecked() != on)
            mainUi->N18->trigger();
        ASSERT_EQ(mainUi->N18->isChecked(), on);
        ASSERT_EQ(form->Unattended().IsOn(), on);
    }
    // The events seen so far: notices with the mode on, boxes with it off.
    QStringList Events() const { return form->Unattended().IsOn() ? Notices() : BoxTexts(); }
};

struct StreamCase {
    const char* name;
    bool unattended;
    bool logShown;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class UnattendedStreamTest : public UnattendedTest, public ::testing::WithParamInterface<StreamCase> {};

// A client streams on channel 0 while channel 1's client resets and a third client comes over
// the two-line limit. With the mode on the events are notices and the stream never stops; with
// it off they are the boxes, and no byte arrives while one is up.
TEST_P(UnattendedStreamTest, StreamerKeepsFlowingAcrossAResetAndAnOverLimitClient) {
    const StreamCase& c = GetParam();
    if (c.logShown)
        form->ToggleLog();
    SetMode(c.unattended);
    form->RebuildChannelList(2);
    const int port = Listen();

    TestPeer streamer;
    ASSERT_TRUE(streamer.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0).endsWith("127.0.0.1"); }));
    const auto stream = [&] { streamer.Send("0123456789"); };
    int grewWhileUp = 0;
    int held = 0;
    boxes.SetOnShow([&](const platform::BoxRequest&) {
        ++held;
        const size_t before = S().channelBuffers[0].size();
        stream();
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (S().channelBuffers[0].size() != before)
            ++grewWhileUp;
    });
    // The passes right after an event store the streamer's next bytes.
    const auto flowsOn = [&] {
        const size_t atEvent = S().channelBuffers[0].size();
        return WaitFor([&] { return S().channelBuffers[0].size() >= atEvent + 100; }, std::chrono::seconds(5), stream);
    };
    ASSERT_TRUE(flowsOn());

    TestPeer resetter;
    ASSERT_TRUE(resetter.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1).endsWith("127.0.0.1"); }));
    mainUi->ListBox1->setCurrentRow(1); // the shown channel's reset is reported twice
    resetter.Reset();
    ASSERT_TRUE(WaitFor([&] { return Events().size() == 2; }, std::chrono::seconds(5), stream));
    EXPECT_EQ(Events(), kResetEvents);
    EXPECT_TRUE(flowsOn());
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:"; }));

    TestPeer second, over;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(Until([&] { return S().mainServer.IsSlotInUse(1); }));
    ASSERT_TRUE(over.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return Events().size() == 3; }, std::chrono::seconds(5), stream));
    EXPECT_EQ(Events(), kResetEvents + QStringList{kOverLimitEvent});
    EXPECT_TRUE(flowsOn());
    EXPECT_TRUE(Until([&] { return !over.Drain(); })); // turned away all the same
    EXPECT_TRUE(streamer.Drain());                     // and the streamer is still connected

    if (c.unattended) {
        EXPECT_EQ(boxes.Count(), 0u);
        EXPECT_EQ(held, 0);
        EXPECT_EQ(form->Unattended().EventCount(), 3);
        const QString note = form->Unattended().NoteText();
        EXPECT_TRUE(note.startsWith("無人運転 3件 ")) << note.toStdString();
        EXPECT_TRUE(note.endsWith(" 最大チャンネル以上の接続要求がありました \"127.0.0.1\"")) << note.toStdString();
        EXPECT_TRUE(Until([&] { return mainUi->unattendedNote->text().startsWith("無人運転 3件"); }));
        EXPECT_TRUE(mainUi->unattendedNote->toolTip().contains(kOverLimitEvent));
        EXPECT_TRUE(mainUi->unattendedNote->isVisible());
    } else {
        EXPECT_TRUE(Notices().isEmpty());
        EXPECT_EQ(held, 3);
        EXPECT_EQ(grewWhileUp, 0); // each box held every channel
        EXPECT_FALSE(mainUi->unattendedNote->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UnattendedStreamTest,
                         ::testing::Values(StreamCase{"OnLogHidden", true, false}, StreamCase{"OnLogShown", true, true},
                                           StreamCase{"Off", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With every one of the 1000 channels taken, a further client waits in the backlog: the
// first of such an episode is a notice (the over-limit case's path), later ones add nothing,
// and the waiting client takes the next channel that frees.
TEST_F(UnattendedTest, AClientWaitingOnAFullServerIsNoticedOncePerEpisode) {
    ASSERT_TRUE(nettest::EnsureDescriptors(2 * qrServer::kSlotCount + 200));
    const QString waiting = QStringLiteral("警告:全チャンネルが使用中のため、接続要求を空きができるまで待たせています");
    SetMode(true);
    form->RebuildChannelList(qrServer::kSlotCount);
    const int port = Listen();
    std::vector<TestPeer> peers(qrServer::kSlotCount);
    for (TestPeer& p : peers)
        ASSERT_TRUE(p.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return S().mainServer.ActiveSlots(nullptr) == qrServer::kSlotCount; },
                        std::chrono::seconds(30)));
    EXPECT_TRUE(Notices().isEmpty());

    TestPeer first, second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(Until([&] { return Notices().size() == 1; }));
    EXPECT_EQ(Notices(), QStringList{waiting});
    EXPECT_TRUE(form->Unattended().NoteText().endsWith(" 全チャンネルが使用中のため、接続要求を空きができるまで待たせています"))
        << form->Unattended().NoteText().toStdString();
    // Whether the client in slot is peer.
    const auto holds = [this](int slot, const TestPeer& peer) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        const int fd = S().mainServer.SlotHandle(slot);
        return fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0 &&
               ntohs(a.sin_port) == nettest::PortOf(peer.fd);
    };
    ASSERT_TRUE(second.Connect(port)); // the same episode
    peers[7].Close();                  // the first waiting client takes channel 7
    ASSERT_TRUE(Until([&] { return holds(7, first); }));
    peers[8].Close(); // and the second channel 8: no one waits any more
    ASSERT_TRUE(Until([&] { return holds(8, second); }));
    // Asleep: a pass after the accept found the backlog empty.
    ASSERT_TRUE(Until([&] { return form->IdleLoop().IsAsleep(); }));
    EXPECT_EQ(Notices(), QStringList{waiting});

    TestPeer third; // a new episode
    ASSERT_TRUE(third.Connect(port));
    ASSERT_TRUE(Until([&] { return Notices().size() == 2; }));
    EXPECT_EQ(Notices(), (QStringList{waiting, waiting}));
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(UnattendedTest, ItemChecksAndTheNoteShowsWhileOnAndClearsWhenSwitchedOff) {
    EXPECT_TRUE(mainUi->N18->isCheckable());
    EXPECT_FALSE(mainUi->N18->isChecked()); // off by default
    EXPECT_FALSE(mainUi->unattendedNote->isVisible());
    const int notePanel = mainUi->unattendedNote->width();

    SetMode(true);
    EXPECT_TRUE(Until([&] { return mainUi->unattendedNote->text() == "無人運転中"; }));
    EXPECT_TRUE(mainUi->unattendedNote->isVisible());
    // The note sits right of the four panels and leaves their widths as they were.
    EXPECT_EQ(mainUi->unattendedNote->width(), notePanel);
    const int widths[] = {50, 150, 150};
    for (int i = 0; i < kPanelRelay; ++i)
        EXPECT_EQ(mainUi->statusPanels[i]->width(), widths[i]);
    EXPECT_GE(mainUi->statusPanels[kPanelRelay]->width(), 50);
    EXPECT_GT(mainUi->unattendedNote->x(), mainUi->statusPanels[kPanelRelay]->geometry().right());

    // A box raised inside a pass goes to the log, line breaks as spaces.
    {
        const platform::CommEventScope pass;
        EXPECT_EQ(platform::ShowMessageBox(nullptr, "通信エラー", "a\nb", platform::BoxIcon::Error),
                  platform::BoxAnswer::Ok);
    }
    EXPECT_EQ(Notices(), QStringList{"通信エラー:a b"});
    EXPECT_EQ(form->Unattended().EventCount(), 1);

    SetMode(false);
    EXPECT_EQ(form->Unattended().EventCount(), 0);
    EXPECT_TRUE(form->Unattended().NoteText().isEmpty());
    EXPECT_FALSE(mainUi->unattendedNote->isVisible());
    EXPECT_EQ(Notices().size(), 1); // the log keeps what it recorded
    {
        const platform::CommEventScope pass;
        platform::ShowMessageBox(nullptr, "通信エラー", "c", platform::BoxIcon::Error);
    }
    EXPECT_EQ(boxes.Count(), 1u); // a box again
}

TEST_F(UnattendedTest, LostServerIsANoticeWhileAFailedConnectStaysABox) {
    SetMode(true);
    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    mainUi->ComboBox1->setEditText("127.0.0.1");

    // The user's own command answers with its box.
    const ClosedPort refusing;
    mainUi->ComboBox2->setEditText(QString::number(refusing.port));
    EXPECT_FALSE(ConnectClient());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "サーバに接続できませんでした");
    EXPECT_TRUE(Notices().isEmpty());

    TestListener server;
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ConnectClient());
    TestPeer peer = server.Accept();
    ASSERT_GE(peer.fd, 0);
    peer.Close();
    ASSERT_TRUE(Until([&] { return !S().mainClient.IsConnected() && Notices().size() == 1; }));
    EXPECT_EQ(Notices(), QStringList{"警告:サーバから切断されました"});
    EXPECT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
}

TEST_F(UnattendedTest, UserFileCommandsKeepTheirBoxes) {
    SetMode(true);
    form->fileDialog = [](const FileDialogRequest&) { return QString("/nonexistent-dir/quarlen/x.bin"); };
    mainUi->N10->trigger(); // send data: load
    mainUi->N15->trigger(); // project: save
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "データファイルエラー");
    EXPECT_EQ(boxes.Boxes()[1].caption, "プロジェクト保存エラー");
    EXPECT_TRUE(Notices().isEmpty());
}

// A file without the key (saved with the mode off) leaves the mode as it is, as every setting a
// file does not name.
TEST_F(UnattendedTest, ProjectKeepsTheModeAndAFileWithoutItLeavesTheModeAsItIs) {
    QTemporaryDir dir;
    QString answer;
    form->fileDialog = [&](const FileDialogRequest&) { return answer; };
    const auto save = [&](const QString& name) {
        answer = dir.filePath(name);
        mainUi->N15->trigger();
    };
    const auto load = [&](const QString& name) {
        answer = dir.filePath(name);
        mainUi->N16->trigger();
    };
    save("off.qrp");
    SetMode(true);
    save("on.qrp");
    SetMode(false);
    load("on.qrp");
    EXPECT_TRUE(mainUi->N18->isChecked());
    EXPECT_TRUE(form->Unattended().IsOn());
    load("off.qrp");
    EXPECT_TRUE(mainUi->N18->isChecked());
    EXPECT_TRUE(form->Unattended().IsOn());
    SetMode(false);
    load("off.qrp");
    EXPECT_FALSE(form->Unattended().IsOn());
    EXPECT_EQ(boxes.Count(), 0u);

    QFile on(dir.filePath("on.qrp")), off(dir.filePath("off.qrp"));
    ASSERT_TRUE(on.open(QIODevice::ReadOnly) && off.open(QIODevice::ReadOnly));
    QByteArray plain = off.readAll();
    EXPECT_FALSE(plain.contains(":UNATTENDED"));
    EXPECT_EQ(on.readAll(), plain.replace(":SENDWORDWRAP=\"true\"\r\n", ":SENDWORDWRAP=\"true\"\r\n:UNATTENDED=\"true\"\r\n"));
}

// While response rules answer, a peer's reset is a notice (with the count in the status bar)
// and the device goes on answering; the check item brings the boxes back, and the project keeps
// it only while it is on.
TEST_F(UnattendedTest, ADeviceSimulationTakesItsEventsAsNoticesUnlessAskedForBoxes) {
    rules::RuleSet set;
    set.on = true;
    rules::RuleSettings ping;
    ping.match = {rules::MatchKind::Text, "ping", true, true};
    ping.answer = R"("pong")";
    set.rules = {ping};
    form->ShowResponseRules(set);
    ASSERT_TRUE(S().DeviceSimulationActive());
    ASSERT_FALSE(form->Unattended().IsOn());
    form->RebuildChannelList(4);
    const int port = Listen();
    mainUi->ListBox1->setCurrentRow(0);

    const auto resetOne = [&] {
        TestPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(peer.Send("ping"));
        const size_t before = S().channelBuffers[0].size();
        if (S().DeviceSimulationActive())
            ASSERT_TRUE(WaitFor([&] { return peer.Drain() && peer.received.size() == 4; }, std::chrono::seconds(5)));
        else
            ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == before + 4; }));
        peer.Reset();
        ASSERT_TRUE(Until([&] { return !S().mainServer.IsSlotInUse(0) && !S().Peer(0).connected; }));
    };
    resetOne();
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(Notices(), (QStringList{"qrSocketエラー:識別不能のエラーが発生しました",
                                      "通信エラー:ch0の接続で通信エラーが発生しました ケーブルを確認してください"}));
    EXPECT_EQ(form->Unattended().EventCount(), 2);
    EXPECT_TRUE(form->Unattended().NoteText().startsWith("応答中 2件 ")) << form->Unattended().NoteText().toStdString();
    EXPECT_TRUE(Until([&] { return mainUi->unattendedNote->text().startsWith("応答中 2件"); }));
    EXPECT_TRUE(mainUi->unattendedNote->isVisible());

    QTemporaryDir dir;
    QString answer;
    form->fileDialog = [&](const FileDialogRequest&) { return answer; };
    const auto saved = [&](const QString& name) {
        answer = dir.filePath(name);
        mainUi->N15->trigger();
        QFile f(answer);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_FALSE(saved("quiet.qrp").contains(":DEVICEBOXES"));

    // Asked for boxes: the Part's two for a reset on the shown channel.
    mainUi->deviceBoxes->trigger();
    ASSERT_TRUE(form->Unattended().DeviceBoxesShown());
    EXPECT_EQ(form->Unattended().EventCount(), 0);
    resetOne();
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text, "識別不能のエラーが発生しました");
    EXPECT_EQ(boxes.Boxes()[1].text, "ch0の接続で通信エラーが発生しました\nケーブルを確認してください");
    EXPECT_EQ(Notices().size(), 2);
    EXPECT_TRUE(saved("boxes.qrp").contains(":DEVICEBOXES=\"true\"\r\n"));

    // The unattended mode takes them whatever the check says; without rules nothing is taken.
    SetMode(true);
    resetOne();
    EXPECT_EQ(boxes.Count(), 2u);
    SetMode(false);
    set.on = false;
    form->ShowResponseRules(set);
    EXPECT_FALSE(S().DeviceSimulationActive());
    mainUi->deviceBoxes->trigger();
    resetOne();
    EXPECT_EQ(boxes.Count(), 4u);

    answer = dir.filePath("boxes.qrp");
    mainUi->N16->trigger();
    EXPECT_TRUE(mainUi->deviceBoxes->isChecked());
    answer = dir.filePath("quiet.qrp");
    mainUi->N16->trigger();
    EXPECT_TRUE(mainUi->deviceBoxes->isChecked()); // a file without the key leaves it as it is
}

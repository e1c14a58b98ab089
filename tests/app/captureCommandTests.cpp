// The file menu's capture commands: every channel or the shown one, read back by tshark.
#include "appFixture.h"
#include "app/wiresharkFeed.h"
#include "capture/tsharkSupport.h"

#include <QAction>
#include <QTemporaryDir>

using namespace tsharktest;

namespace {

// Takes the characters up to the closing zero, which is not part of the bytes.
std::vector<uint8_t> Text(const char* s) {
    return {s, s + std::strlen(s)};
}

} // namespace

TEST_F(AppTest, CaptureCommandsSaveEveryChannelOrTheShownOne) {
    // A machine without tshark fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    TestPeer a, b;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(a));
    ASSERT_TRUE(a.Send("from a"));
    // Waiting for all 6 bytes before answering fixes the order in the capture: the received text
    // comes before the reply.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 6; }));
    S().sendBuffer = {'o', 'k'};
    SendToChannels(S(), Engine()); // to the selected line, the first
    ASSERT_TRUE(Until([&] { return a.Drain() && a.received.size() == 2; }));
    // The second peer connects only after the first one's traffic is done, so it takes the second
    // line and becomes the second stream.
    ASSERT_TRUE(b.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1).endsWith("127.0.0.1"); }));
    ASSERT_TRUE(b.Send("from b"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[1].size() == 6; }));

    QTemporaryDir dir;
    QString answer;
    form->fileDialog = [&](const FileDialogRequest& r) {
        EXPECT_TRUE(r.save);
        EXPECT_EQ(r.defaultSuffix, "pcapng");
        return answer;
    };
    answer = dir.filePath("all.pcapng");
    mainUi->captureAll->trigger();
    answer = dir.filePath("shown.pcapng");
    mainUi->ListBox1->setCurrentRow(1);
    mainUi->captureShown->trigger();
    EXPECT_EQ(boxes.Count(), 0u);

    const std::string all = dir.filePath("all.pcapng").toStdString();
    // The number before each text is the direction: 0 for what the peer sent, 1 for what the
    // application sent.
    EXPECT_EQ(Follow(all, 0), (Runs{{0, Text("from a")}, {1, Text("ok")}}));
    EXPECT_EQ(Follow(all, 1), (Runs{{0, Text("from b")}}));
    const std::string shown = dir.filePath("shown.pcapng").toStdString();
    EXPECT_EQ(Follow(shown, 0), (Runs{{0, Text("from b")}}));
    // tshark numbers streams from 0 and prints the number for each packet, so a second connection
    // in the file would show up as a 1.
    EXPECT_EQ(Tshark(shown, "-T fields -e tcp.stream").out.find('1'), std::string::npos) << "one stream only";
}

TEST_F(AppTest, CaptureCommandsTellWhatTheyCouldNotSave) {
    form->fileDialog = [](const FileDialogRequest&) { return QString("/nonexistent-dir/quarlen/x.pcapng"); };
    mainUi->captureShown->trigger(); // no line focused
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "キャプチャ保存");
    EXPECT_EQ(boxes.Last().text, "表示中のチャンネルがありません");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Warning);

    mainUi->captureAll->trigger();
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Last().text, "ファイル'/nonexistent-dir/quarlen/x.pcapng'の保存に失敗しました");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);

    // Records dropped by the limit: the file holds the rest, and a note says how many are missing.
    CaptureStore& store = S().capture.store;
    store.SetLimits({1 << 20, 3});
    CaptureConnection c;
    ParseCaptureAddress("127.0.0.1", c.local.address);
    ParseCaptureAddress("127.0.0.1", c.peer.address);
    const uint32_t id = store.Open(c, 1);
    for (int i = 0; i < 5; ++i)
        store.Add(id, CaptureKind::Received, Text("r"), 2 + i);
    QTemporaryDir dir;
    form->fileDialog = [&](const FileDialogRequest&) { return dir.filePath("cut.pcapng"); };
    mainUi->captureAll->trigger();
    ASSERT_EQ(boxes.Count(), 3u);
    EXPECT_EQ(boxes.Last().text, "記録の上限を超えたため、古い記録3件(2バイト)は保存されていません");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Information);
    EXPECT_TRUE(QFile::exists(dir.filePath("cut.pcapng")));
}

// "キャプチャをWiresharkで表示" starts the program with "-k -i -" and feeds it the capture on its
// standard input: what was recorded before, then each new record as the window runs.
TEST_F(AppTest, WiresharkCommandFeedsTheCaptureLive) {
    if (!HaveTshark())
        GTEST_FAIL() << kMissing;
    TestPeer a;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(a));
    ASSERT_TRUE(a.Send("before"));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 6; }));

    QTemporaryDir dir;
    const QString fed = dir.filePath("fed.pcapng");
    const QString script = dir.filePath("wireshark");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1.args'\nexec cat > '%1'\n").arg(fed).toUtf8());
    }
    ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    form->Wireshark().SetProgram(script, {"-k", "-i", "-"});
    mainUi->wiresharkItem->trigger();
    EXPECT_EQ(boxes.Count(), 0u);
    ASSERT_TRUE(form->Wireshark().IsRunning());
    ASSERT_TRUE(Until([&] { return QFile(fed).size() > 0 && QFile::exists(fed + ".args"); }));

    ASSERT_TRUE(a.Send("after"));
    auto has = [&](const char* text) {
        QFile f(fed);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
    };
    EXPECT_TRUE(Until([&] { return has("after"); })) << "fed while the window runs";
    mainUi->wiresharkItem->trigger(); // while it runs: nothing more started
    const std::string file = fed.toStdString();
    EXPECT_EQ(Follow(file, 0), (Runs{{0, Text("beforeafter")}}));
    EXPECT_EQ(Complaints(file), "");
    QFile args(fed + ".args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "-k -i -\n");
}

TEST_F(AppTest, WiresharkCommandTellsWhenWiresharkIsMissing) {
    form->Wireshark().SetProgram("quarlen-no-such-wireshark", {"-k", "-i", "-"});
    mainUi->wiresharkItem->trigger();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "キャプチャ表示");
    EXPECT_EQ(boxes.Last().text, "Wiresharkが見つかりません。Wiresharkをインストールしてください");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Warning);
    EXPECT_FALSE(form->Wireshark().IsRunning());
}

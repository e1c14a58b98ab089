#include "appFixture.h"
#include "support/testFiles.h"

#include "about/helpViewer.h"
#include "about/versionWindow.h"
#include "data/codec.h"
#include "data/dataFile.h"
#include <sys/stat.h>
#include "platform/qtPlatform.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

// The menu tree as captions, "-" for separators, sub-menus indented by "> ".
QStringList MenuTree(const QList<QAction*>& actions, const QString& indent = QString()) {
    // Walks depth first, so an entry's own line comes before those of its sub-menu. Each level
    // adds one "> ", which puts an entry two levels below the menu bar behind "> > ".
    QStringList out;
    for (QAction* a : actions) {
        if (a->isSeparator()) {
            out << indent + "-";
            continue;
        }
        QString line = indent + a->text();
        // toString() gives the portable form by default, so the keys read "Ctrl+S" whatever the
        // locale.
        if (!a->shortcut().isEmpty())
            line += " [" + a->shortcut().toString() + "]";
        out << line;
        if (a->menu())
            out << MenuTree(a->menu()->actions(), indent + "> ");
    }
    return out;
}

} // namespace

TEST_F(AppTest, MenuBarAndToolBarMatchTheirTables) {
    const QStringList expected = {
        "ファイル(&F)", "> 接続", "> -", "> 送信データ", "> > データ読込", "> > データ保存", "> 受信データ",
        "> > データ読込", "> > データ保存", "> キャプチャ保存(pcapng)", "> > 全チャンネル...", "> > 表示中のチャンネル...",
        "> キャプチャをWiresharkで表示",
        "> -", "> プロジェクト保存 [Ctrl+S]", "> プロジェクト読込 [Ctrl+O]", "> -", "> 終了 [Ctrl+Q]", "機能(&U)",
        "> カスタム送信", "> ログ開始", "> チャンネル一覧", "> 応答ルール", "> デバイスの状態", "> -", "> 無人運転モード", "> 応答中もメッセージボックスを表示", "設定(&S)", "ヘルプ(&H)",
        "> ヘルプ [F1]", "> バージョン情報"};
    EXPECT_EQ(MenuTree(form->menuBar()->actions()), expected);

    QStringList tools;
    for (QAction* a : mainUi->ToolBar1->actions()) {
        QWidget* w = mainUi->ToolBar1->widgetForAction(a);
        tools << (a->isSeparator() ? QString("-") : static_cast<QToolButton*>(w)->toolTip());
        // Every button is a picture; a text-only one stands out of the row.
        if (!a->isSeparator()) {
            EXPECT_FALSE(static_cast<QToolButton*>(w)->icon().isNull()) << tools.last().toStdString();
        }
    }
    EXPECT_EQ(tools, (QStringList{"接続", "-", "カスタム送信", "通信ログ", "応答ルール", "-", "環境設定"}));
    EXPECT_TRUE(mainUi->ToolButton2->isCheckable());
    EXPECT_TRUE(mainUi->N5->isEnabled());
    EXPECT_TRUE(mainUi->ToolButton2->isEnabled());
    EXPECT_TRUE(mainUi->N15->isEnabled());
    EXPECT_TRUE(mainUi->N16->isEnabled());
}

TEST_F(AppTest, LogCommandShowsAndHidesTheLogAndItsMarksFollow) {
    EXPECT_FALSE(windows->logForm->isVisible());
    EXPECT_FALSE(windows->Log().IsRecording());
    mainUi->N17->trigger();
    EXPECT_TRUE(windows->logForm->isVisible());
    EXPECT_TRUE(windows->Log().IsRecording());
    EXPECT_TRUE(mainUi->N17->isChecked());
    // The menu entry shows the state as a check mark and the button by being held down, so the two
    // are read with different calls.
    EXPECT_TRUE(mainUi->ToolButton5->isDown());
    form->ToggleLog();
    EXPECT_FALSE(windows->logForm->isVisible());
    EXPECT_FALSE(windows->Log().IsRecording());
    EXPECT_FALSE(mainUi->N17->isChecked());
    EXPECT_FALSE(mainUi->ToolButton5->isDown());
    // Closing the log window itself unchecks both.
    form->ToggleLog();
    // This path goes through the window's own close and not through ToggleLog, yet it must stop
    // the recording and reset both marks as well.
    windows->logForm->close();
    EXPECT_FALSE(windows->Log().IsRecording());
    EXPECT_FALSE(mainUi->N17->isChecked());
    EXPECT_FALSE(mainUi->ToolButton5->isDown());
}

TEST_F(AppTest, ExitCommandAsksTheCloseQuery) {
    // The answer has to be queued before the trigger, since the box is raised and answered inside
    // it. With "No" the window must stay open.
    boxes.QueueAnswer(platform::BoxAnswer::No);
    mainUi->N7->trigger();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "終了確認");
    EXPECT_TRUE(form->isVisible());
}

TEST_F(AppTest, HelpOpensThePageBelowTheExecutableThroughTheShell) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("help"));
    WriteFile(folder.filePath("help/Quarlen.html"), "<html></html>");
    form->SetProgramFolder(folder.path());
    QList<QUrl> opened;
    // Returning true reports the page as opened, which keeps the command from falling back to the
    // built-in viewer.
    platform::SetShellOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    // The F1 shortcut acts only in the active window, so the key may not be sent before activation
    // has come through.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QTest::keyClick(form, Qt::Key_F1);
    // The opener refers to the local list, so it is removed before the first ASSERT that could
    // leave the test early and keep a dangling reference installed.
    platform::SetShellOpener({});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile(), folder.filePath("help/Quarlen.html"));
}

TEST_F(AppTest, DataFilesRoundTripRawBytesWithTheModesFilterAndExtension) {
    QTemporaryDir dir;
    std::vector<FileDialogRequest> asked;
    QString answer;
    // The path is captured by reference: each step sets it first, and the next command gets that
    // value from its dialog.
    form->fileDialog = [&](const FileDialogRequest& r) {
        asked.push_back(r);
        return answer;
    };
    // Holds every byte value once, including zero, CR and LF, so any text conversion on the way to
    // the file or back would show.
    ByteBuffer all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);

    // The display mode may change the suggested suffix and filter (mode 2 gives "txt", the others
    // "bin") but never the bytes written.
    for (int mode : {0, 1, 2}) {
        S().sendBuffer = all;
        windows->sendForm->ShowSendBufferIn(mode);
        answer = dir.filePath(QString("send%1.dat").arg(mode));
        mainUi->N11->trigger();
        EXPECT_EQ(ReadFile(answer), QByteArray(reinterpret_cast<const char*>(all.data()), 256)) << mode;
        ASSERT_FALSE(asked.empty());
        EXPECT_TRUE(asked.back().save);
        EXPECT_EQ(asked.back().defaultSuffix, mode == 2 ? "txt" : "bin");
        EXPECT_EQ(asked.back().selectedFilter.startsWith("テキストファイル"), mode == 2);
        EXPECT_TRUE(asked.back().filter.contains("全てのファイル"));

        // Emptied first, so that the comparison after loading can only succeed with bytes that
        // came from the file.
        S().sendBuffer.clear();
        mainUi->N10->trigger();
        EXPECT_EQ(S().sendBuffer, all) << mode;
        EXPECT_FALSE(asked.back().save);
    }

    // A 17-byte file shows two hex lines; an empty file empties the block and the editor.
    windows->sendForm->ShowSendBufferIn(0);
    answer = dir.filePath("seventeen.bin");
    WriteFile(answer, QByteArray(17, '\x11'));
    mainUi->N10->trigger();
    EXPECT_EQ(sendUi->Memo1->LineCount(), 2);
    // The second line holds a single byte, so the first one took the other 16.
    EXPECT_EQ(sendUi->Memo1->GetLine(1), "11 ");
    answer = dir.filePath("empty.bin");
    WriteFile(answer, QByteArray());
    mainUi->N10->trigger();
    EXPECT_TRUE(S().sendBuffer.empty());
    EXPECT_TRUE(sendUi->Memo1->GetText().isEmpty());
    EXPECT_EQ(boxes.Count(), 0u);

    // Cancelling changes nothing.
    S().sendBuffer = {1, 2};
    // An empty path from the dialog means it was cancelled.
    answer.clear();
    mainUi->N10->trigger();
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2}));
}

TEST_F(AppTest, ReceiveDataCommandsNeedASelectedChannel) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recv.bin");
    WriteFile(path, "abc");
    int dialogs = 0;
    form->fileDialog = [&](const FileDialogRequest&) {
        ++dialogs;
        return path;
    };
    S().channelBuffers[0] = {9, 9};
    mainUi->N12->trigger(); // no focused line: the dialog shows, nothing changes
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(S().channelBuffers[0], (ByteBuffer{9, 9}));
    // Saving without a focused line must leave the file alone: it still reads "abc" although
    // channel 0 holds two other bytes.
    mainUi->N13->trigger();
    EXPECT_EQ(ReadFile(path), "abc");

    mainUi->ListBox1->setCurrentRow(0);
    // With a current row the same command replaces the channel's block instead of adding to it:
    // {9, 9} becomes "abc", shown as 61 62 63.
    mainUi->N12->trigger();
    EXPECT_EQ(S().channelBuffers[0], (ByteBuffer{'a', 'b', 'c'}));
    EXPECT_EQ(receiveUi->Memo1->GetText(), "61 62 63 ");
}

TEST_F(AppTest, FailedSaveOrLoadShowsTheDataFileErrorBox) {
    // The folder does not exist, so writing and reading both fail on the same path and each
    // message can be checked.
    form->fileDialog = [](const FileDialogRequest&) { return QString("/nonexistent-dir/quarlen/x.bin"); };
    S().sendBuffer = {1, 2, 3};
    mainUi->N11->trigger();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "データファイルエラー");
    EXPECT_EQ(boxes.Last().text, "ファイル'/nonexistent-dir/quarlen/x.bin'の保存に失敗しました");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Error);
    // The save before and this load must differ in their wording, and the failed load must not
    // clear the send block.
    mainUi->N10->trigger();
    EXPECT_EQ(boxes.Last().text, "ファイル'/nonexistent-dir/quarlen/x.bin'の読込に失敗しました");
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2, 3})); // unchanged
}

TEST_F(AppTest, DropsLoadOnlyTheFirstFileIntoTheEditorsBlock) {
    QTemporaryDir dir;
    const QString first = dir.filePath("first.bin"), second = dir.filePath("second.bin");
    WriteFile(first, "\x01\x02");
    WriteFile(second, "\x03");
    // The second file holds 03, so a block of just 01 02 shows that it was neither loaded nor
    // appended.
    form->HandleFileDrop(kDropSend, {first, second});
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2}));
    EXPECT_EQ(sendUi->Memo1->GetText(), "01 02 ");

    // The receive editor takes a drop only for a shown channel.
    form->HandleFileDrop(kDropReceive, {second});
    EXPECT_TRUE(S().channelBuffers[0].empty());
    // Row 4 rather than 0 shows that the drop goes to the current line's channel and not to a
    // fixed one.
    mainUi->ListBox1->setCurrentRow(4);
    form->HandleFileDrop(kDropReceive, {second});
    EXPECT_EQ(S().channelBuffers[4], (ByteBuffer{3}));
    EXPECT_EQ(receiveUi->Memo1->GetText(), "03 ");

    // The editors route their own drops here.
    ASSERT_TRUE(sendUi->Memo1->onFilesDropped);
    sendUi->Memo1->onFilesDropped({second});
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{3}));
}

TEST_F(AppTest, AboutCommandShowsTheVersionDialogModallyWhilePollingGoesOn) {
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    bool wasShown = false;
    bool polledInside = false;
    // The timer is set before the command because the trigger blocks while the dialog is up; the
    // function then runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        wasShown = windows->versionForm->isVisible();
        peer.Send("ping");
        // The idle loop keeps running inside the system's own modal dialog.
        polledInside = WaitFor([&] { return S().channelBuffers[0].size() == 4; });
        // Closes the dialog from inside. Without it the trigger below would not return, even if
        // the bytes never came.
        windows->versionForm->Accept();
    });
    mainUi->N1->trigger();
    EXPECT_TRUE(wasShown);
    EXPECT_TRUE(polledInside);
    EXPECT_EQ(windows->versionForm->windowTitle(), "バージョン情報");
}

TEST_F(AppTest, HelpFallsBackToOurOwnViewerWhenTheDesktopCannotOpenIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("help"));
    WriteFile(folder.filePath("help/Quarlen.html"),
              "<html><head><title>Quarlen ヘルプ</title></head><body><a href=\"#end\">下へ</a>"
              "<p style=\"margin-top:3000px\"><a name=\"end\">終わり</a></p></body></html>");
    form->SetProgramFolder(folder.path());
    platform::SetShellOpener([](const QUrl&) { return false; }); // no opener on this machine
    mainUi->N14->trigger();
    HelpViewer* viewer = form->HelpWindow();
    // A second request must reuse the open viewer, which the pointer comparison below confirms.
    mainUi->N14->trigger(); // again: the same window
    platform::SetShellOpener({});
    EXPECT_EQ(form->HelpWindow(), viewer);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), "Quarlen ヘルプ");
    // An anchor link scrolls within the page.
    viewer->Browser()->setSource(QUrl("#end"));
    // The anchor sits below a 3000 pixel margin, so a position still at 0 would mean the link was
    // not followed.
    EXPECT_GT(viewer->Browser()->verticalScrollBar()->value(), 0);
}

TEST(JapaneseLocale, QtsOwnTextsAndTheDefaultLocaleAreJapanese) {
    platform::InstallJapaneseLocale();
    EXPECT_EQ(QLocale().language(), QLocale::Japanese);
    // A text the shipped translations lack, and one they carry.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), "フォルダー");
    // Only a difference from the English source is required, so the exact wording of Qt's own
    // translation is free to change.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Files of type:"), "Files of type:");
}

TEST_F(AppTest, OversizedAndOddDataFilesAreRefusedForBothTargetsAndDrops) {
    QTemporaryDir dir;
    // A sparse file one byte past the hex limit costs no disk.
    const QString big = dir.filePath("big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(DataFileLimit(kViewHex)) + 1));
    }
    const QString fifo = dir.filePath("pipe");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here;
    // a loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    S().sendBuffer = {1, 2};
    QString answer;
    form->fileDialog = [&](const FileDialogRequest&) { return answer; };
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    mainUi->ListBox1->setCurrentRow(0);
    // Gives the selected channel a known byte, so any load that touches the receive block shows up
    // at the end.
    S().channelBuffers[0] = {7};

    // Two menu commands and two drops, for the send and the receive block. All read the same path
    // variable when called, so the loop sets it before each load.
    const std::function<void()> loads[] = {
        [&] { mainUi->N10->trigger(); },
        [&] { mainUi->N12->trigger(); },
        [&] { form->HandleFileDrop(kDropSend, {answer}); },
        [&] { form->HandleFileDrop(kDropReceive, {answer}); },
    };
    for (const auto& load : loads) {
        // Each of the four ways meets all three paths, twelve loads in total: a file over the
        // limit, a pipe and a folder.
        for (const QString& path : {big, fifo, dir.path()}) {
            answer = path;
            // Cleared for every load so that the count of one below belongs to this load alone.
            boxes.Clear();
            load(); // never blocks on the pipe, never aborts on the size
            ASSERT_EQ(boxes.Count(), 1u) << path.toStdString();
            EXPECT_EQ(boxes.Last().caption, "データファイルエラー");
            if (path == big)
                EXPECT_EQ(boxes.Last().text, DataFileTooLargeText(big, kViewHex).toStdString());
            else
                EXPECT_EQ(boxes.Last().text, QStringLiteral("ファイル'%1'の読込に失敗しました").arg(path).toStdString());
        }
    }
    // Checked after all twelve refusals: a load that emptied or partly filled its target before
    // failing would be caught here.
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2}));
    EXPECT_EQ(S().channelBuffers[0], (ByteBuffer{7}));
}

#include "appFixture.h"
#include "app/clientSummary.h"

#include "app/commandLine.h"
#include "data/codec.h"
#include "engine/passLoop.h"
#include "platform/qtPlatform.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

namespace {

ByteBuffer Bytes(const std::string& s) { return ByteBuffer(s.begin(), s.end()); }

// Renders the buffer in one go into a throwaway editor, which gives the reference text for a view
// that was grown piece by piece.
QString FullRedraw(int mode, const ByteBuffer& buffer) {
    TextEditor scratch;
    ShowBuffer(mode, scratch, buffer);
    return scratch.GetText();
}

} // namespace

TEST_F(AppTest, FirstShowListsThirtyTwoBareChannelsAndTheClosedState) {
    ASSERT_EQ(form->ChannelLineCount(), 32);
    // Channel numbers are padded to two places, so 0 gives " 0:" and 31 gives "31:". The tests
    // that build expected lines with %2d rely on this.
    EXPECT_EQ(mainUi->ListBox1->item(0)->text(), " 0:");
    EXPECT_EQ(mainUi->ListBox1->item(9)->text(), " 9:");
    EXPECT_EQ(mainUi->ListBox1->item(31)->text(), "31:");
    EXPECT_EQ(form->windowTitle(), "Quarlen");
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
    EXPECT_EQ(form->StatusText(kPanelInsertMode), "挿入");
    // The tool tip names what a click would do, so it is the opposite of the status panel: closed
    // shows 切断 with the tip 接続, and listening swaps the two.
    EXPECT_EQ(mainUi->ToolButton1->toolTip(), "接続");
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "1024");
    EXPECT_TRUE(mainUi->RadioButton1->isChecked());
    EXPECT_FALSE(mainUi->ComboBox1->isEnabled()); // server mode: no address
    EXPECT_FALSE(sendUi->Button1->isEnabled());
    EXPECT_EQ(mainUi->Panel2->dockWidgetArea(windows->receiveForm), Qt::TopDockWidgetArea);
    EXPECT_NE(mainUi->Panel2->dockWidgetArea(windows->sendForm), Qt::NoDockWidgetArea);
}

// The engine asks the log model, which records while the log window is shown.
TEST_F(AppTest, TheEngineRecordsOnlyWhileTheLogWindowIsShown) {
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
    peer.Send("A");
    // Waiting for the byte in the buffer proves that a pass has handled it, so the zero record
    // count below is a real result and not just an early look.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 1; }));
    EXPECT_FALSE(windows->Log().IsRecording());
    EXPECT_EQ(windows->logForm->RecordCount(), 0u);

    form->ToggleLog();
    EXPECT_TRUE(windows->Log().IsRecording());
    peer.Send("B");
    // The size is 2 because "A" is still in the buffer. The log nevertheless holds one record,
    // "B": showing the window does not record earlier bytes after the fact.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 2; }));
    ASSERT_EQ(windows->logForm->RecordCount(), 1u);
    EXPECT_EQ(windows->logForm->Record(0).ascii, "B");
    EXPECT_EQ(windows->logForm->Record(0).channel, 0);

    form->ToggleLog();
    EXPECT_FALSE(windows->Log().IsRecording());
    EXPECT_TRUE(ToggleConnection(S(), Engine())); // the stop goes unrecorded
    EXPECT_EQ(windows->logForm->RecordCount(), 1u);
}

TEST_F(AppTest, ServerWithThreeClientsListsThemAndKeepsTheirBytesApart) {
    form->ToggleLog(); // log window on: records are made
    const int port = Listen();
    EXPECT_EQ(form->StatusText(kPanelConnection), "接続");
    EXPECT_EQ(mainUi->ToolButton1->toolTip(), "切断");
    EXPECT_FALSE(mainUi->RadioButton1->isEnabled());
    EXPECT_FALSE(mainUi->ComboBox2->isEnabled());
    EXPECT_TRUE(sendUi->Button1->isEnabled());

    TestPeer peers[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers[i].Connect(port));
        // Waiting for each line before the next peer connects ties peers[i] to channel i, which
        // the checks per channel below depend on.
        ASSERT_TRUE(Until([&] { return form->ChannelLine(i) == QString::asprintf("%2d:127.0.0.1", i); }));
    }
    ASSERT_TRUE(Until([&] { return mainUi->Label3->text() == "接続数:3"; }));

    peers[0].Send("AAA");
    peers[1].Send("BB");
    peers[2].Send("C");
    // The three sends travel on separate connections and may arrive in any order, so the wait
    // covers all three sizes together.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 3 && S().channelBuffers[1].size() == 2 && S().channelBuffers[2].size() == 1; }));
    EXPECT_EQ(S().channelBuffers[0], Bytes("AAA"));
    EXPECT_EQ(S().channelBuffers[1], Bytes("BB"));
    EXPECT_EQ(S().channelBuffers[2], Bytes("C"));

    // Bound by reference, so the back() checks further down see the records added after this
    // point.
    const auto& records = windows->logForm->Records();
    int clientIns = 0;
    std::map<int, QString> received;
    for (const SOCKETDATA& r : records) {
        if (r.type == LOG_CLIENT_IN)
            ++clientIns;
        // One send may be read in several parts and so make several records. Joining the texts per
        // channel gives "41 41 41 " for "AAA" however it was split.
        if (r.type == LOG_RECEIVE)
            received[r.channel] += r.text;
    }
    EXPECT_EQ(records.front().type, LOG_START);
    EXPECT_EQ(records.front().text, "サーバモード");
    EXPECT_EQ(clientIns, 3);
    EXPECT_EQ(received[0], "41 41 41 ");
    EXPECT_EQ(received[1], "42 42 ");
    EXPECT_EQ(received[2], "43 ");

    // A client that leaves frees its line at a later pass and is logged with its address.
    peers[1].Close();
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:"; }));
    EXPECT_EQ(records.back().type, LOG_CLIENT_OUT);
    EXPECT_EQ(records.back().channel, 1);
    EXPECT_EQ(records.back().text, "127.0.0.1");
    // A client that closes in the ordinary way is only logged; it raises no box.
    EXPECT_EQ(boxes.Count(), 0u);

    // Disconnecting resets the lines and keeps the data.
    EXPECT_TRUE(ToggleConnection(S(), Engine()));
    EXPECT_EQ(form->ChannelLine(0), " 0:");
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
    EXPECT_EQ(mainUi->Label3->text(), "接続数:");
    EXPECT_TRUE(mainUi->RadioButton1->isEnabled());
    // Only the connection state is reset. The received bytes outlive the connection, so code that
    // reuses a channel finds the old data still there.
    EXPECT_EQ(S().channelBuffers[0], Bytes("AAA"));
    EXPECT_EQ(records.back().type, LOG_STOP);
}

// A client whose first bytes are read in the pass that accepts it: its arrival is recorded
// before them, whether the bytes fit one record or several.
TEST_F(AppTest, AClientsArrivalIsLoggedBeforeItsFirstBytes) {
    form->ToggleLog(); // log window on: records are made
    const int port = Listen();
    // With the idle loop stopped, no pass can accept the peer before its bytes are sent. It has to
    // be switched on again at the end of the test.
    form->SetIdleRunning(false); // the passes run here, one at a time
    for (const std::string& first : {std::string("x"), std::string(40, 'y')}) {
        TestPeer peer;
        ASSERT_TRUE(peer.Connect(port));
        ASSERT_TRUE(peer.Send(first));
        // Taken after the send but before any pass, so records[before] is the first record that
        // accepting this peer produces.
        const size_t before = windows->logForm->RecordCount();
        // The bytes are in the kernel's queue once the peer's send returned; one pass both
        // accepts and reads them.
        for (int pass = 0; pass < 100 && S().channelBuffers[0].empty(); ++pass)
            form->AppIdle();
        ASSERT_EQ(S().channelBuffers[0].size(), first.size());
        const auto records = windows->logForm->Records();
        // More than before + 1 means at least two new records: the arrival and one or more
        // receives.
        ASSERT_GT(records.size(), before + 1);
        EXPECT_EQ(records[before].type, LOG_CLIENT_IN) << first.size();
        EXPECT_EQ(records[before].channel, 0);
        EXPECT_EQ(records[before].text, "127.0.0.1");
        int clientIns = 0;
        for (size_t i = before; i < records.size(); ++i) {
            clientIns += records[i].type == LOG_CLIENT_IN;
            if (i > before) {
                EXPECT_EQ(records[i].type, LOG_RECEIVE) << i;
            }
        }
        EXPECT_EQ(clientIns, 1); // and not once more on the next pass
        // A further pass without new traffic must add no record and leave the line as it is.
        form->AppIdle();
        EXPECT_EQ(windows->logForm->RecordCount(), records.size());
        EXPECT_EQ(form->ChannelLine(0), " 0:127.0.0.1");
        peer.Close();
        for (int pass = 0; pass < 100 && form->ChannelLine(0) != " 0:"; ++pass)
            form->AppIdle();
        ASSERT_EQ(form->ChannelLine(0), " 0:");
        // The buffer survives the disconnect. Left at 1 byte from the first round, it would end
        // the second round's pass loop before a single pass ran, and the size check against 40
        // would fail.
        S().ChannelBufferToRewrite(0).clear();
    }
    form->SetIdleRunning(true);
}

// A box raised without an owner (the socket layer's) is centred on the window the user
// works in, not in the middle of the screen.
TEST_F(AppTest, BoxesWithoutAnOwnerComeUpOverTheActiveWindow) {
    form->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form; }));
    EXPECT_EQ(platform::BoxParent(nullptr), form);
    form->ToggleLog(); // the log window, a window of its own
    // The log window is a top-level window, so it can become the active window itself, which a
    // docked window inside the form would not.
    QWidget* log = windows->logForm;
    log->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == log; }));
    EXPECT_EQ(platform::BoxParent(nullptr), log);
    EXPECT_EQ(platform::BoxParent(mainUi->Panel1), mainUi->Panel1); // an owner given stays
    // No window active (the app in the background): still over the main window.
    QWidget other;
    // Another window first takes the activation from the log window. Hiding it then leaves the
    // application with no active window.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.hide();
    ASSERT_TRUE(WaitFor([] { return QApplication::activeWindow() == nullptr; }));
    // The fallback is the main window, even though the log window was the one active before.
    EXPECT_EQ(platform::BoxParent(nullptr), form);
}

TEST_F(AppTest, ClientBeyondTheChannelLimitIsTurnedAwayWithAWarning) {
    // Lowers the limit to two channels before listening starts, so that two peers fill it and the
    // third is the one turned away.
    form->RebuildChannelList(2);
    const int port = Listen();
    TestPeer peers[3];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peers[i].Connect(port));
        ASSERT_TRUE(Until([&] { return S().mainServer.IsSlotInUse(i); }));
    }
    // This connect still succeeds, because the kernel completes the TCP handshake before the
    // application accepts. The refusal shows only afterwards, as a box and a closed connection.
    ASSERT_TRUE(peers[2].Connect(port));
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(boxes.Last().caption, "警告");
    EXPECT_EQ(boxes.Last().text, "最大チャンネル以上の接続要求がありました\n\"127.0.0.1\"");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Warning);
    EXPECT_FALSE(S().mainServer.IsSlotInUse(2));
    EXPECT_TRUE(Until([&] { return !peers[2].Drain(); })); // its connection was closed
    EXPECT_EQ(mainUi->Label3->text(), "接続数:2");
}

// A client that sent its request and shut its sending side keeps its channel, marked, while
// its answer still goes out; the channel frees once the answer is read, recorded once each way.
TEST_F(AppTest, AHalfClosedClientsChannelShowsClosingUntilItsAnswerIsOut) {
    form->ToggleLog();
    TestPeer peer;
    // A fatal assertion inside a helper only leaves the helper. This macro ends the test as well,
    // so nothing below runs without a connected channel.
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    // 9 << 20 is 9,437,184 bytes. The peer is not reading yet, so part of the answer has to stay
    // queued in the server, which the PendingBytes check confirms.
    const std::vector<uint8_t> answer(9u << 20, 0x5A);
    ASSERT_TRUE(S().mainServer.Send(0, answer.data(), answer.size()));
    ASSERT_GT(S().mainServer.PendingBytes(0), 0u);
    // Closes only the peer's sending direction. The server sees the end of the input while the
    // peer can still read the answer.
    ASSERT_EQ(::shutdown(peer.fd, SHUT_WR), 0);
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1（切断中）"; })) << form->ChannelLine(0).toStdString();
    EXPECT_EQ(mainUi->Label3->text(), "接続数:1");
    // Drain returns false once the connection has ended. Only then is the received size compared,
    // which shows that the whole answer went out before the server closed. The longer timeout
    // allows for the amount of data.
    ASSERT_TRUE(WaitFor([&] { return !peer.Drain(); }, std::chrono::seconds(30)));
    EXPECT_EQ(peer.received.size(), answer.size());
    ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:"; }));
    int in = 0, out = 0;
    for (const SOCKETDATA& r : windows->logForm->Records()) {
        in += r.type == LOG_CLIENT_IN;
        out += r.type == LOG_CLIENT_OUT;
    }
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(AppTest, SendGoesToExactlyTheSelectedLines) {
    form->ToggleLog();
    const int port = Listen();
    TestPeer peers[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(peers[i].Connect(port));
        ASSERT_TRUE(Until([&] { return form->ChannelLine(i).endsWith("127.0.0.1"); }));
    }
    mainUi->ListBox1->item(1)->setSelected(true);
    mainUi->ListBox1->item(3)->setSelected(true);
    sendUi->Memo1->SetText("01 02 03 04 05 ");
    QTest::mouseClick(sendUi->Button1, Qt::LeftButton);
    EXPECT_EQ(S().sendBuffer, (ByteBuffer{1, 2, 3, 4, 5}));
    // All four peers are drained, not just the two expected ones, so that stray bytes would turn
    // up in peers 0 and 2.
    ASSERT_TRUE(Until([&] {
        for (auto& p : peers)
            p.Drain();
        return peers[1].received.size() == 5 && peers[3].received.size() == 5;
    }));
    EXPECT_TRUE(peers[0].received.empty());
    EXPECT_TRUE(peers[2].received.empty());
    int sends = 0;
    for (const SOCKETDATA& r : windows->logForm->Records())
        if (r.type == LOG_SEND) {
            ++sends;
            EXPECT_EQ(r.text, "01 02 03 04 05 ");
        }
    // One click makes one send record for each selected channel, here two, each with the full
    // text.
    EXPECT_EQ(sends, 2);
}

TEST_F(AppTest, ReceiveViewGrownInPiecesEqualsAFullRedrawInEveryMode) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    // CR at the end of one piece and LF at the start of the next, zero bytes, high bytes.
    const std::vector<ByteBuffer> pieces = {
        {'A', 'B', '\r'}, {'\n', 'C'}, {0x00, 0x82, 0xFF, '\r'}, {0x00, '\n', 'D'}, {'\n'}, {'\r'}, {'E'}};
    for (int mode : {0, 1, 2}) {
        S().channelBuffers[0].clear();
        receiveUi->ComboBox1->setCurrentIndex(mode);
        // The buffer was emptied directly, so the view has to be redrawn from it in the new mode
        // before the first piece is appended.
        form->ShowSelectedChannel();
        size_t expected = 0;
        for (int round = 0; round < 3; ++round)
            for (const ByteBuffer& piece : pieces) {
                peer.Send(piece);
                expected += piece.size();
                // Waiting after each piece keeps two sends from being read as one, which would
                // join the CR and LF that are meant to arrive apart.
                ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == expected; }));
            }
        EXPECT_EQ(receiveUi->Memo1->GetText(), FullRedraw(mode, S().channelBuffers[0])) << "mode " << mode;
        EXPECT_EQ(form->StatusText(kPanelReceived), QString::asprintf("受信：%dバイト", int(expected)));
    }
}

TEST_F(AppTest, HexViewBreaksTheLineAtTheSixteenthByte) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    // Fifteen bytes leave one place in the row. AA fills it and BB starts the next row, so the
    // break falls inside the second piece. The full row keeps its trailing space before the CR LF.
    peer.Send(ByteBuffer(15, 0x11));
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 15; }));
    peer.Send(ByteBuffer{0xAA, 0xBB, 0xCC});
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 18; }));
    const QString text = receiveUi->Memo1->GetText();
    EXPECT_TRUE(text.endsWith("11 AA \r\nBB CC ")) << text.toStdString();
}

TEST_F(AppTest, ClientModeReceivesIntoIndexNAndReportsTheServerLeaving) {
    TestListener server;
    form->ToggleLog();
    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    EXPECT_FALSE(mainUi->GroupBox2->isVisible());
    // The column keeps the connection's line and its figures in the list's place.
    EXPECT_TRUE(mainUi->clientSummary->isVisible());
    EXPECT_GT(mainUi->clientSummary->height(), mainUi->GroupBox1->height());
    EXPECT_EQ(mainUi->clientSummary->LineText(), "32:");
    EXPECT_TRUE(mainUi->ComboBox1->isEnabled());
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ConnectClient());
    TestPeer peer = server.Accept();
    ASSERT_GE(peer.fd, 0);
    peer.Send("hello");
    ASSERT_TRUE(Until([&] { return S().channelBuffers[32].size() == 5; }));
    EXPECT_EQ(receiveUi->Memo1->GetText(), "68 65 6C 6C 6F ");
    EXPECT_EQ(windows->receiveForm->Title(), "受信データ");
    const SOCKETDATA start = windows->logForm->Record(0);
    EXPECT_EQ(start.type, LOG_START);
    EXPECT_EQ(start.text, "127.0.0.1");
    EXPECT_EQ(windows->logForm->Records().back().channel, -1);
    mainUi->clientSummary->Refresh();
    EXPECT_EQ(mainUi->clientSummary->LineText(), "32:127.0.0.1");
    const QString figures = mainUi->clientSummary->FiguresText();
    EXPECT_TRUE(figures.contains(QStringLiteral("ポート: %1").arg(server.port))) << figures.toStdString();
    EXPECT_TRUE(figures.contains("受信: 5バイト")) << figures.toStdString();

    peer.Close();
    ASSERT_TRUE(Until([&] { return boxes.Count() == 1; }));
    EXPECT_EQ(boxes.Last().text, "サーバから切断されました");
    EXPECT_EQ(boxes.Last().caption, "警告");
    EXPECT_FALSE(S().mainClient.IsConnected());
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
    EXPECT_EQ(windows->logForm->Records().back().type, LOG_SERVER_LOST);
}

TEST_F(AppTest, SwitchingToClientModeShowsTheClientBufferOfTheCurrentChannelCount) {
    S().channelBuffers[32] = {0x01, 0x02};
    // A different byte at index 1000 tells the slot chosen by the current count, 32, from one at a
    // fixed high index.
    S().channelBuffers[1000] = {0xEE};
    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    EXPECT_EQ(receiveUi->Memo1->GetText(), "01 02 ");
}

TEST_F(AppTest, ChannelClickTitlesAndShowsThatChannel) {
    form->RebuildChannelList(20);
    S().channelBuffers[12] = {0x0A, 0xFF};
    mainUi->ListBox1->setCurrentRow(12);
    form->ShowSelectedChannel();
    EXPECT_EQ(windows->receiveForm->Title(), "受信データ:CH12");
    EXPECT_EQ(receiveUi->Memo1->GetText(), "0A FF ");
    EXPECT_EQ(form->StatusText(kPanelReceived), "受信：2バイト");
    // Here the row change alone has to update the title. The number is padded as in the list: "CH
    // 3" against "CH12".
    mainUi->ListBox1->setCurrentRow(3);
    EXPECT_EQ(windows->receiveForm->Title(), "受信データ:CH 3");
    // The receive clear empties only the shown channel.
    mainUi->ListBox1->setCurrentRow(12);
    windows->receiveForm->ClearData();
    EXPECT_TRUE(S().channelBuffers[12].empty());
    EXPECT_EQ(form->StatusText(kPanelReceived), "受信：0バイト");
}

TEST_F(AppTest, UsedPortAndRefusedConnectAreReportedAndLoggedAsErrors) {
    form->ToggleLog();
    TestListener taken;
    mainUi->ComboBox2->setEditText(QString::number(taken.port));
    EXPECT_FALSE(ToggleConnection(S(), Engine()));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().text, "アドレスがすでに使用中です");
    EXPECT_EQ(windows->logForm->Records().back().type, LOG_ERROR);
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");

    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    const ClosedPort refusing;
    mainUi->ComboBox2->setEditText(QString::number(refusing.port));
    EXPECT_FALSE(ConnectClient());
    EXPECT_EQ(boxes.Last().text, "サーバに接続できませんでした");
    EXPECT_EQ(windows->logForm->Records().back().type, LOG_ERROR);
    EXPECT_EQ(form->StatusText(kPanelConnection), "切断");
    EXPECT_EQ(windows->logForm->Records().back().text, "127.0.0.1");
}

TEST_F(AppTest, SendWindowViewModeRoundTrips) {
    TSendForm* send = windows->sendForm;
    sendUi->Memo1->SetText("0A FF ");
    sendUi->ComboBox1->setCurrentIndex(1);
    // Converts the editor's text from the last mode to the new one. Mode 1 writes each byte as
    // three decimal digits, so "0A FF " becomes "010 255 ".
    send->SelectViewMode(1);
    EXPECT_EQ(sendUi->Memo1->GetText(), "010 255 ");
    sendUi->ComboBox1->setCurrentIndex(0);
    send->SelectViewMode(0);
    EXPECT_EQ(sendUi->Memo1->GetText(), "0A FF ");

    // The text mode loses data: the zero byte has no visible character, so "00 41 " turns into "A"
    // and comes back as "41 ".
    sendUi->Memo1->SetText("00 41 ");
    sendUi->ComboBox1->setCurrentIndex(2);
    send->SelectViewMode(2);
    EXPECT_EQ(sendUi->Memo1->GetText(), "A");
    sendUi->ComboBox1->setCurrentIndex(0);
    send->SelectViewMode(0);
    EXPECT_EQ(sendUi->Memo1->GetText(), "41 ");

    send->ClearData();
    EXPECT_TRUE(S().sendBuffer.empty());
    EXPECT_TRUE(sendUi->Memo1->GetText().isEmpty());
    EXPECT_EQ(send->LastViewMode(), 0);
}

TEST_F(AppTest, TypingInTheSendEditorFollowsTheInputRules) {
    TSendForm* send = windows->sendForm;
    TextEditor* memo = sendUi->Memo1;
    memo->setFocus();
    // Hex digits are upper-cased, a space follows each finished pair, and "g" is dropped, so
    // "1a2g" gives "1A 2". The "b" typed next completes the second pair and adds its space, which
    // puts the caret at 6.
    QTest::keyClicks(memo, "1a2g");
    EXPECT_EQ(memo->GetText(), "1A 2");
    QTest::keyClicks(memo, "b");
    EXPECT_EQ(memo->GetText(), "1A 2B ");
    EXPECT_EQ(memo->CaretPos(), 6);

    // Insert switches to overwrite: a digit replaces the character after the caret.
    QTest::keyClick(memo, Qt::Key_Insert);
    EXPECT_EQ(form->StatusText(kPanelInsertMode), "上書");
    memo->SetCaretPos(0);
    QTest::keyClicks(memo, "F");
    EXPECT_EQ(memo->GetText(), "FA 2B ");
    QTest::keyClick(memo, Qt::Key_Insert);
    EXPECT_EQ(form->StatusText(kPanelInsertMode), "挿入");

    send->ClearData();
    sendUi->ComboBox1->setCurrentIndex(1);
    send->SelectViewMode(1);
    QTest::keyClicks(memo, "12");
    EXPECT_EQ(memo->GetText(), "12 ");
    // Two decimal digits already bring the separator, but the caret stays before it so that a
    // third digit can still join the number. "3" makes "123", "x" is dropped, and "4" starts the
    // next number.
    EXPECT_EQ(memo->CaretPos(), 2);
    QTest::keyClicks(memo, "3x4");
    EXPECT_EQ(memo->GetText(), "123 4");
}

TEST_F(AppTest, AddressAndPortBoxesKeepTrimmedHistoryAndDigitsOnly) {
    mainUi->RadioButton2->setChecked(true);
    form->ApplyMode();
    mainUi->ComboBox1->setEditText("  device.local  ");
    mainUi->ComboBox1->ApplyExit();
    // Leaving the box a second time with the same address must not add a second history entry.
    mainUi->ComboBox1->ApplyExit();
    EXPECT_EQ(mainUi->ComboBox1->currentText(), "device.local");
    EXPECT_EQ(mainUi->ComboBox1->count(), 1);
    EXPECT_EQ(form->AddressHistory(), QStringList{"device.local"});
    form->RefreshAddressList();
    EXPECT_EQ(mainUi->ComboBox1->count(), 1);
    EXPECT_EQ(mainUi->ComboBox1->currentText(), "device.local");

    mainUi->ComboBox2->setEditText("");
    mainUi->ComboBox2->lineEdit()->setFocus();
    QTest::keyClicks(mainUi->ComboBox2->lineEdit(), "8a0b8");
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "808");
    QTest::keyClick(mainUi->ComboBox2->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(mainUi->ComboBox2->currentText(), "80");
    // Text without a number falls back to 1024, the same value the port box shows at the start.
    // Surrounding spaces are ignored.
    EXPECT_EQ(PortFromText("abc"), 1024);
    EXPECT_EQ(PortFromText(" 2000 "), 2000);
}

TEST_F(AppTest, CloseQueryNoKeepsRunningYesClosesEverything) {
    Listen();
    // Queued first, because the box is raised and answered inside close(), which returns false
    // when the window refuses to close.
    boxes.QueueAnswer(platform::BoxAnswer::No);
    EXPECT_FALSE(form->close());
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "終了確認");
    EXPECT_EQ(boxes.Last().text, "Quarlenを終了しますか？");
    EXPECT_EQ(boxes.Last().icon, platform::BoxIcon::Question);
    EXPECT_EQ(boxes.Last().buttons, platform::BoxButtons::YesNo);
    EXPECT_EQ(boxes.Last().defaultAnswer, platform::BoxAnswer::No);
    EXPECT_TRUE(S().mainServer.IsListening());
    EXPECT_TRUE(form->isVisible());

    boxes.QueueAnswer(platform::BoxAnswer::Yes);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(S().mainServer.IsListening());
}

TEST_F(AppTest, ClosingAFloatingWindowDocksItBack) {
    windows->sendForm->setFloating(true);
    // Qt hides a dock widget when it is closed. Here it has to return to the dock site and stay
    // visible, or the user would lose the send window.
    windows->sendForm->close();
    EXPECT_FALSE(windows->sendForm->isFloating());
    EXPECT_TRUE(windows->sendForm->isVisible());
    EXPECT_NE(mainUi->Panel2->dockWidgetArea(windows->sendForm), Qt::NoDockWidgetArea);
}

TEST_F(AppTest, IdleLoopIsSuspendedWhileOurBoxIsUp) {
    const int port = Listen();
    TestPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    // While the box is up, processing events must not run a poll pass.
    size_t sizeWhileUp = 0;
    bool pollRanInside = false;
    boxes.SetOnShow([&](const platform::BoxRequest&) {
        // The size is read before the peer sends, so any growth during the event rounds below must
        // come from a pass that ran while the box was up.
        sizeWhileUp = S().channelBuffers[0].size();
        peer.Send("x");
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        pollRanInside = S().channelBuffers[0].size() != sizeWhileUp;
    });
    // The 5 only supplies the channel number in the message; the peer's own data arrives on
    // channel 0.
    ReportCommError(S(), 5);
    EXPECT_FALSE(pollRanInside);
    EXPECT_EQ(boxes.Last().text, "ch5の接続で通信エラーが発生しました\nケーブルを確認してください");
    EXPECT_EQ(boxes.Last().caption, "通信エラー");
    EXPECT_TRUE(Until([&] { return S().channelBuffers[0].size() == 1; })); // and it resumes
}

TEST_F(AppTest, CommandLineStartsListeningOrConnecting) {
    CommandLine cl = ParseCommandLine({"--server", QString::number(HeldPortNumber())});
    form->StartFromCommandLine(cl);
    EXPECT_TRUE(S().mainServer.IsListening());
    EXPECT_EQ(form->PortText().toInt(), cl.port);
    ToggleConnection(S(), Engine());

    TestListener server;
    cl = ParseCommandLine({"--client", QString("127.0.0.1:%1").arg(server.port)});
    form->StartFromCommandLine(cl);
    EXPECT_TRUE(Until([&] { return S().mainClient.IsConnected(); }));
    EXPECT_FALSE(form->IsServerMode());
    EXPECT_EQ(form->AddressText(), "127.0.0.1");
    EXPECT_EQ(form->StatusText(kPanelConnection), "接続");
}

TEST_F(AppTest, ResetOfTheShownChannelIsReportedTwiceAndFreesIt) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    peer.Reset();
    // One reset gives two boxes in a fixed order: the socket layer's general error first, then the
    // application's message naming the channel.
    ASSERT_TRUE(Until([&] { return boxes.Count() == 2; }));
    EXPECT_EQ(boxes.Boxes()[0].caption, "qrSocketエラー");
    EXPECT_EQ(boxes.Boxes()[0].text, "識別不能のエラーが発生しました");
    EXPECT_EQ(boxes.Boxes()[0].icon, platform::BoxIcon::Error);
    EXPECT_EQ(boxes.Boxes()[0].buttons, platform::BoxButtons::Ok);
    EXPECT_EQ(boxes.Boxes()[0].owner, nullptr); // the socket layer's boxes have no owner
    EXPECT_FALSE(boxes.Boxes()[0].keepPasses);
    EXPECT_EQ(boxes.Boxes()[1].caption, "通信エラー");
    EXPECT_EQ(boxes.Boxes()[1].text, "ch0の接続で通信エラーが発生しました\nケーブルを確認してください");
    EXPECT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:"; }));
    // The error costs only that channel; the server goes on listening for others.
    EXPECT_TRUE(S().mainServer.IsListening());
}

TEST_F(AppTest, ConnectionGroupKeepsItsNaturalHeightInBothModesAndTheClientAreaIsAsLaidOut) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    EXPECT_EQ(form->width(), 882);
    // The menu bar's height depends on the style, so it is taken off to compare the client area
    // alone.
    EXPECT_EQ(form->height() - form->menuBar()->height(), 591);
    // The window starts in server mode, so this order makes each click a real change and reaches
    // client mode both from the initial state and after a switch back. In client mode the channel
    // list is hidden, leaving spare height that the group must not absorb.
    for (QRadioButton* mode : {mainUi->RadioButton2, mainUi->RadioButton1, mainUi->RadioButton2}) {
        mode->click();
        QCoreApplication::processEvents();
        QGroupBox* group = mainUi->GroupBox1;
        EXPECT_EQ(group->height(), group->sizeHint().height()) << mode->text().toStdString();
        // Its last box sits within the natural height, not spread down the column.
        EXPECT_LE(mainUi->RadioButton2->geometry().bottom(), group->sizeHint().height());
        EXPECT_LT(mainUi->ComboBox2->mapTo(form, QPoint(0, 0)).y(), 200);
    }
    mainUi->RadioButton1->click();
    QCoreApplication::processEvents();
    // In server mode the channel list takes the rest of the column.
    EXPECT_GT(mainUi->GroupBox2->height(), 300);
}

TEST_F(AppTest, ToolBarAndDockSiteOfferNoMenuThatHidesThem) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    for (QWidget* w : {static_cast<QWidget*>(mainUi->ToolBar1), static_cast<QWidget*>(mainUi->Panel2)}) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        // sendEvent handles the event before it returns, so an opened popup would already be the
        // active one. By default a QMainWindow answers a context menu request with a list for
        // hiding its tool bars and docks.
        QCoreApplication::sendEvent(w, &event);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << w->objectName().toStdString();
    }
    EXPECT_TRUE(mainUi->ToolBar1->isVisible());
}

// Made as small as it goes, the window keeps every box, button and label at its natural
// height and inside the window, in both modes.
TEST_F(AppTest, AtItsMinimumSizeNoBoxCollapsesAndNoButtonIsClipped) {
    mainUi->N18->setChecked(true); // the unattended note shows in the status bar too
    for (bool server : {true, false}) {
        (server ? mainUi->RadioButton1 : mainUi->RadioButton2)->click();
        form->resize(200, 150); // below the minimum: the window keeps its minimum
        QApplication::processEvents();
        EXPECT_GE(form->width(), form->minimumWidth());
        EXPECT_GE(form->height(), form->minimumHeight());
        EXPECT_LE(form->width(), 800); // a minimum that still fits a small screen
        EXPECT_LE(form->height(), 520);
        const QRect inside = form->rect();
        for (QWidget* w : form->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
                                 qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w);
            // Skips widgets hidden in the current mode and those in another top-level window,
            // whose positions have no meaning relative to the form.
            if (!control || !w->isVisibleTo(form) || w->window() != form || w->objectName().startsWith("qt_"))
                continue; // Qt's own dock buttons are drawn at the style's size
            const std::string name = (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString()) +
                                     (server ? " server" : " client");
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name;
            // A control may be squeezed below its hinted width but not under 40 pixels: a hint of
            // 120 requires 40, and a hint of 25 requires 25.
            EXPECT_GE(w->width(), std::min(w->minimumSizeHint().width(), 40)) << name;
            // Nested widgets have positions relative to their parents, so the rectangle is mapped
            // to the form's coordinates before it is compared with the form's own.
            const QRect at(w->mapTo(form, QPoint(0, 0)), w->size());
            EXPECT_TRUE(inside.contains(at)) << name;
        }
        // The channel list still shows some lines.
        if (server) {
            // The viewport leaves out the frame and scroll bars, so this asks for room for three
            // full rows.
            EXPECT_GE(mainUi->ListBox1->viewport()->height(), 3 * mainUi->ListBox1->sizeHintForRow(0));
        }
    }
}

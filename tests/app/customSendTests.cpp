// The custom send window over real loopback peers and the idle loop.
#include "appFixture.h"

#include "customsend/numericEditors.h"
#include "customsend/sequencePreview.h"
#include "customsend/triggerPages.h"
#include "data/codec.h"
#include "widgets/dropDownBox.h"
#include "widgets/numberBox.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QFile>
#include <QTemporaryDir>
#include <sys/socket.h>

namespace {

// The cast keeps the low eight bits, so character codes and plain numbers can be mixed freely: 'O'
// becomes 0x4F.
ByteBuffer Bytes(std::initializer_list<int> values) {
    ByteBuffer b;
    for (int v : values)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

} // namespace

// Runs the custom send window against a real client of the main window's server. A test calls
// ServeOnePeer, fills the editors through Set and the memos, and starts with Button1; RunToTheEnd
// and Settle then collect what arrived at the peer. The form and its controls belong to the window
// set, and the fixture only points at them.
class CustomSendTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        cs = windows->customSendForm;
        cui = &cs->TestControls();
    }
    // A server with one client on channel 0, its line selected.
    void ServeOnePeer() {
        const int port = Listen();
        ASSERT_TRUE(peer.Connect(port));
        // Waits for the line to appear before selecting it, because in server mode the selected
        // lines decide who receives.
        ASSERT_TRUE(Until([&] { return form->ChannelLine(0) == " 0:127.0.0.1"; }));
        mainUi->ListBox1->setCurrentRow(0);
    }
    // The enum value doubles as the index into LabeledEdit. Only the text is set here; the
    // correction of bad values is tested on its own through Enter and CheckEditor.
    void Set(NumericEditor e, const QString& text) { cui->LabeledEdit[size_t(e)]->setText(text); }
    void OnPage(int page) { cui->PageControl1->setCurrentIndex(page); }
    // Starts, waits for the sequence to end by itself, and answers what the peer got.
    ByteBuffer RunToTheEnd() {
        // Use it only with repeat off, since a repeating sequence does not end by itself and the
        // wait below would run out. Old bytes are dropped first, so the result holds this run
        // alone.
        peer.received.clear();
        cui->Button1->click();
        EXPECT_TRUE(cs->IsSending());
        EXPECT_TRUE(Until([&] { return !cs->IsSending(); }));
        return Settle();
    }
    // What the peer has once nothing more arrives for a few passes.
    ByteBuffer Settle() {
        // SIZE_MAX cannot equal a real size, so the first round never counts as quiet. With 3
        // bytes received the first comparison resets the count, and 20 unchanged rounds of 5 ms
        // must follow, about 100 ms. A sender pausing longer than that would look finished.
        size_t last = SIZE_MAX;
        for (int quiet = 0; quiet < 20;) {
            QTest::qWait(5);
            peer.Drain();
            quiet = peer.received.size() == last ? quiet + 1 : 0;
            last = peer.received.size();
        }
        return peer.received;
    }

    TCustomSendForm* cs = nullptr;
    const TCustomSendForm::Controls* cui = nullptr;
    TestPeer peer;
};

TEST_F(CustomSendTest, SequencesArriveAtThePeerByteForByte) {
    ServeOnePeer();
    Set(NumericEditor::Interval, "0");
    struct Case {
        int page;
        std::vector<std::pair<NumericEditor, const char*>> texts;
        bool turn;
        ByteBuffer expected; // empty: checked below
    };
    // The rows build on each other: an editor a row does not name keeps its text from the row
    // before. Row two thus still has amplitude 127 and base 0. Step 360 sends the angles 0 and
    // 360, two bytes, while 365 overshoots after the first. Amplitude and base of 255 add up to
    // 510, which wraps to 254.
    const Case cases[] = {
        {kPageSine, {{NumericEditor::SineAmplitude, "127"}, {NumericEditor::SineBase, "0"}, {NumericEditor::SineStep, "360"}}, false, Bytes({127, 127})},
        {kPageSine, {{NumericEditor::SineStep, "365"}}, false, Bytes({127})},
        {kPageSine, {{NumericEditor::SineAmplitude, "255"}, {NumericEditor::SineBase, "255"}, {NumericEditor::SineStep, "360"}}, false, Bytes({254, 254})},
        {kPageLinear, {{NumericEditor::LinearBase, "0"}, {NumericEditor::LinearTarget, "10"}, {NumericEditor::LinearStep, "3"}}, false, Bytes({0, 3, 6, 10})},
        {kPageLinear, {}, true, Bytes({0, 3, 6, 10, 7, 4, 0})},
        {kPageLinear, {{NumericEditor::LinearBase, "-5"}, {NumericEditor::LinearTarget, "5"}, {NumericEditor::LinearStep, "2"}}, true,
         Bytes({251, 253, 255, 1, 3, 5, 3, 1, 255, 253, 251})},
        {kPageRandom, {{NumericEditor::RandomMax, "5"}, {NumericEditor::RandomMin, "5"}}, false, Bytes({5})},
    };
    for (const Case& c : cases) {
        OnPage(c.page);
        for (const auto& [editor, text] : c.texts)
            Set(editor, text);
        // With the turn the target goes out once and the way back starts one step below it: 0 3 6
        // 10 7 4 0. Where a step would come near the end without reaching it, the end itself is
        // sent, 10 and not 9, 0 and not 1. Negative values wrap, -5 to 251.
        cui->CheckBox2->setChecked(c.turn);
        EXPECT_EQ(RunToTheEnd(), c.expected) << c.page;
    }
    // The 73 sine bytes of the start-up settings: 127 at both ends, 129 at 180 degrees.
    OnPage(kPageSine);
    // The cases above left 255, 255 and 360 in these editors, so the three values have to be set
    // again.
    Set(NumericEditor::SineAmplitude, "127");
    Set(NumericEditor::SineBase, "0");
    Set(NumericEditor::SineStep, "5");
    // 0 to 360 in steps of 5 makes 73 angles. Index 36 is 36 * 5 = 180 degrees, where the value
    // -127 wraps to 129.
    const ByteBuffer sine = RunToTheEnd();
    ASSERT_EQ(sine.size(), 73u);
    EXPECT_EQ(sine.front(), 127);
    EXPECT_EQ(sine[36], 129);
    EXPECT_EQ(sine.back(), 127);
    // What the preview draws is what went out.
    EXPECT_EQ(ByteBuffer(cui->SinePreview->Bytes().begin(), cui->SinePreview->Bytes().end()), sine);
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(CustomSendTest, DataBlockAtItsIntervalWithoutAndWithRepeatRestartsAtItsFirstByte) {
    ServeOnePeer();
    Set(NumericEditor::Interval, "100");
    cui->Memo1->SetText("01 02 03 ");
    EXPECT_EQ(RunToTheEnd(), Bytes({1, 2, 3}));
    EXPECT_EQ(cui->Button1->text(), "送信開始");

    Set(NumericEditor::Interval, "0");
    cui->CheckBox1->setChecked(true);
    peer.received.clear();
    cui->Button1->click();
    EXPECT_EQ(cui->Button1->text(), "送信停止");
    EXPECT_FALSE(cui->PageControl1->isEnabled()); // the pages are locked while sending
    // Eight bytes of a three-byte block are two full rounds and part of a third, so the restart
    // has been crossed twice.
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.received.size() >= 8;
    }));
    cui->Button1->click();
    // Takes in the bytes that were still on their way when the stop was clicked.
    ByteBuffer got = Settle();
    // The bytes must cycle without a gap or a double at the seam: index 2 is 3, index 3 is 1
    // again.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], i % 3 + 1) << i;
    EXPECT_TRUE(cui->PageControl1->isEnabled());
    peer.received.clear();
    cui->Button1->click();
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return !peer.received.empty();
    }));
    // The stop may have fallen in the middle of the block; a new start still begins with its first
    // byte.
    EXPECT_EQ(peer.received.front(), 1);
    cui->Button1->click();
}

// The start button is usable exactly while a connection is open, as the send button is.
TEST_F(CustomSendTest, StartButtonIsEnabledExactlyWhileAConnectionIsOpen) {
    auto expectBoth = [&](bool open, const char* when) {
        EXPECT_EQ(cui->Button1->isEnabled(), open) << when;
        EXPECT_EQ(sendUi->Button1->isEnabled(), open) << when;
    };
    expectBoth(false, "at start");
    Listen();
    expectBoth(true, "listening");
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    expectBoth(false, "server stopped");

    auto server = std::make_unique<TestListener>();
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server->port));
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    // A loopback connect may complete at once, so the connecting state is checked only if it can
    // be seen.
    if (S().mainClient.IsConnecting())
        expectBoth(false, "connecting");
    ASSERT_TRUE(Until([&] { return S().mainClient.IsConnected(); }));
    TestPeer accepted = server->Accept();
    ASSERT_GE(accepted.fd, 0);
    expectBoth(true, "connected");
    accepted.Close(); // the server goes away
    // The box about the lost connection is the sign that the window has noticed; until then the
    // buttons may still show the old state.
    ASSERT_TRUE(Until([&] { return boxes.Count() > 0; }));
    expectBoth(false, "server lost");
}

TEST_F(CustomSendTest, WithoutConnectionTheButtonDoesNothingAndADisconnectLeavesSendingOn) {
    cui->Button1->click();
    EXPECT_FALSE(cs->IsSending());

    TestListener server;
    mainUi->RadioButton2->click();
    mainUi->ComboBox1->setEditText("127.0.0.1");
    mainUi->ComboBox2->setEditText(QString::number(server.port));
    ASSERT_TRUE(ConnectClient());
    TestPeer first = server.Accept();
    ASSERT_GE(first.fd, 0);
    // Repeat and a pause between bytes keep the sequence running across the disconnect below.
    Set(NumericEditor::Interval, "20");
    cui->CheckBox1->setChecked(true);
    cui->Memo1->SetText("01 02 03 04 05 ");
    cui->Button1->click();
    ASSERT_TRUE(Until([&] {
        first.Drain();
        return first.received.size() >= 3;
    }));
    ASSERT_TRUE(ToggleConnection(S(), Engine())); // disconnect
    EXPECT_TRUE(cs->IsSending());
    EXPECT_EQ(cui->Button1->text(), "送信停止");
    cui->Button1->click(); // no connection: nothing
    EXPECT_TRUE(cs->IsSending());
    // Drain turns false once the peer sees the connection closed. By then whatever was sent before
    // the disconnect has been read, so the last byte is where the sequence stopped.
    ASSERT_TRUE(WaitFor([&] { return !first.Drain(); }, std::chrono::seconds(5)));
    const uint8_t last = first.received.back();

    ASSERT_TRUE(ConnectClient()); // reconnect: the sequence goes on where it was
    TestPeer second = server.Accept();
    ASSERT_GE(second.fd, 0);
    ASSERT_TRUE(Until([&] {
        second.Drain();
        return !second.received.empty();
    }));
    // The block holds 1 to 5, so the next byte is last % 5 + 1: after 3 comes 4, after 5 comes 1.
    // Time spent disconnected must not use up bytes.
    EXPECT_EQ(second.received.front(), last % 5 + 1);
    cui->Button1->click();
    EXPECT_FALSE(cs->IsSending());
}

TEST_F(CustomSendTest, ServerModeWithoutSelectionSendsNothingAndASelectedEmptyLineReportsEveryTick) {
    ServeOnePeer();
    form->ToggleLog(); // log shown: nothing may be logged either
    mainUi->ListBox1->clearSelection();
    mainUi->ListBox1->setCurrentRow(-1);
    const size_t records = windows->logForm->Records().size();
    Set(NumericEditor::Interval, "0");
    cui->Memo1->SetText("01 02 03 ");
    EXPECT_TRUE(RunToTheEnd().empty()); // and the sequence still ended
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(windows->logForm->Records().size(), records);

    // Three bytes are sent to a line without a client, and each tick reports its own box: a
    // failure does not end the sequence early, hence the count of three.
    mainUi->ListBox1->setCurrentRow(5); // a line with no client
    cui->Button1->click();
    ASSERT_TRUE(Until([&] { return !cs->IsSending(); }));
    ASSERT_EQ(boxes.Count(), 3u);
    for (const auto& box : boxes.Boxes()) {
        EXPECT_EQ(box.caption, "通信エラー");
        EXPECT_EQ(box.text, "カスタム送信でエラーが発生しました\nケーブルを確認してください");
    }
}

TEST_F(CustomSendTest, TriggerPagesAnswerWhatArrivesAfterTheStart) {
    ServeOnePeer();
    TestPeer other;
    ASSERT_TRUE(other.Connect(S().mainServer.LocalPort()));
    ASSERT_TRUE(Until([&] { return form->ChannelLine(1) == " 1:127.0.0.1"; }));
    mainUi->ListBox1->item(0)->setSelected(true);
    peer.Send("AB"); // before the start: never answered
    // The bytes must be in the channel's buffer before the start is clicked; arriving later, they
    // would count as new data and be answered.
    ASSERT_TRUE(Until([&] { return S().channelBuffers[0].size() == 2; }));

    OnPage(kPageTrigger);
    EXPECT_FALSE(cui->LabeledEdit[1]->isEnabled()); // interval and repeat greyed here
    EXPECT_FALSE(cui->CheckBox1->isEnabled());
    cui->Memo2->SetText("41 42 ");
    cui->Memo3->SetText("4F 4B ");
    cs->AddPage(); // Page2: a second trigger, disabled
    EXPECT_EQ(cui->TabControl1->count(), 2);
    EXPECT_EQ(cui->TabControl1->tabText(1), "Page2");
    EXPECT_TRUE(cui->CheckBox3->isChecked());
    EXPECT_TRUE(cui->Memo2->GetText().isEmpty());
    // The added page is the one now shown, so these texts go to the second page while the first
    // keeps 41 42 and 4F 4B.
    cui->Memo2->SetText("43 ");
    cui->Memo3->SetText("21 ");
    Set(NumericEditor::Interval, "0");
    cui->Button1->click();
    ASSERT_EQ(S().custom.pages.size(), 2u);
    EXPECT_EQ(S().custom.pages[0].trigger, Bytes({0x41, 0x42}));
    EXPECT_EQ(S().custom.pages[1].sendData, Bytes({0x21}));

    // The AB that was received before the start matches the first trigger, yet it must bring no
    // answer.
    EXPECT_TRUE(Settle().empty());
    peer.Send("A"); // split trigger: nothing yet
    EXPECT_TRUE(Settle().empty());
    peer.Send("B");
    EXPECT_EQ(Settle(), Bytes({'O', 'K'}));
    peer.received.clear();
    // A byte in front of the trigger does not hinder the match, and the AB answered before is not
    // answered again.
    peer.Send("xC");
    EXPECT_EQ(Settle(), Bytes({'!'}));
    // The unselected line consumes its trigger and answers nothing, now or later.
    other.Send("AB");
    // Both bytes of channel 1 are consumed once its mark stands at 2. Selecting the line earlier
    // could let the answer go out after all.
    ASSERT_TRUE(Until([&] { return S().custom.marks[1] == 2; }));
    mainUi->ListBox1->item(1)->setSelected(true);
    QTest::qWait(30);
    other.Drain();
    EXPECT_TRUE(other.received.empty());
    cui->Button1->click();

    // Deleting the selected page shows the one now under that index.
    cui->TabControl1->setCurrentIndex(0);
    cs->DeleteSelectedPage();
    EXPECT_EQ(cui->TabControl1->count(), 1);
    EXPECT_EQ(cui->Memo2->GetText(), "43 ");
    EXPECT_FALSE(cui->N2->isEnabled() && CanDeleteTriggerPage(S().custom.pages));
}

TEST_F(CustomSendTest, NumericEditorsApplyTheirCheckOnEnterAndThreeTakeALeadingMinus) {
    cs->show();
    // What Enter makes of the typed text: an empty editor gets its own default (10, 1 or 0), and
    // values out of range are pulled back, 400 to 360 and 999 to 255. A sine step of 365 is left
    // as it is, which the one-byte sine case above relies on.
    const struct {
        NumericEditor editor;
        const char* typed;
        const char* shown;
    } cases[] = {
        {NumericEditor::Interval, "0", "0"},          {NumericEditor::Interval, "", "10"},
        {NumericEditor::SineStep, "365", "365"},      {NumericEditor::SineStep, "400", "360"},
        {NumericEditor::SineStep, "", "1"},           {NumericEditor::SineAmplitude, "", "0"},
        {NumericEditor::LinearStep, "0", "1"},        {NumericEditor::LinearBase, "999", "255"},
    };
    for (const auto& c : cases) {
        NumberBox* box = cui->LabeledEdit[size_t(c.editor)];
        box->setText(c.typed);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(box->text(), c.shown) << EditorInfo(c.editor).name << " " << c.typed;
    }
    // The maximum is bounded on both sides: 300 drops to 255, and 10 rises to the minimum of 20
    // set here.
    Set(NumericEditor::RandomMin, "20");
    for (auto [typed, shown] : {std::pair{"300", "255"}, std::pair{"10", "20"}}) {
        Set(NumericEditor::RandomMax, typed);
        cs->CheckEditor(NumericEditor::RandomMax);
        EXPECT_EQ(cui->LabeledEdit[2]->text(), shown);
    }

    NumberBox* base = cui->LabeledEdit[size_t(NumericEditor::LinearBase)];
    OnPage(kPageLinear);
    base->setFocus();
    base->setText("12");
    // A minus is taken only at the very start of the text, so the cursor is put there first.
    base->setCursorPosition(0);
    QTest::keyClick(base, Qt::Key_Minus);
    EXPECT_EQ(base->text(), "-12");
    EXPECT_EQ(base->cursorPosition(), 1);
    QTest::keyClick(base, Qt::Key_Minus); // after the '-': refused
    base->setCursorPosition(0);
    QTest::keyClick(base, Qt::Key_Minus); // already negative: refused
    EXPECT_EQ(base->text(), "-12");
    base->setText("12");
    // With the whole text selected the minus replaces it, so the old digits do not count and a
    // lone "-" is allowed while typing.
    base->selectAll();
    QTest::keyClick(base, Qt::Key_Minus);
    EXPECT_EQ(base->text(), "-");
    NumberBox* step = cui->LabeledEdit[size_t(NumericEditor::LinearStep)];
    step->setText("3");
    step->setCursorPosition(0);
    QTest::keyClick(step, Qt::Key_Minus); // this one takes no minus
    EXPECT_EQ(step->text(), "3");
}

TEST_F(CustomSendTest, CopyButtonsMoveWholeBlocksAndDataModeSwitchKeepsTheBytes) {
    ServeOnePeer();
    // Data page view mode: 41 42 in hex reads AB in ASCII and comes back.
    cui->Memo1->SetText("41 42 ");
    cui->ComboBox1->setCurrentIndex(kViewAscii);
    // The index and the switch are two steps here: the test sets the box and then calls the
    // handler itself, as it does again on the way back.
    cs->SelectDataViewMode(kViewAscii);
    EXPECT_EQ(cui->Memo1->GetText(), "AB");
    cui->ComboBox1->setCurrentIndex(kViewHex);
    cs->SelectDataViewMode(kViewHex);
    EXPECT_EQ(cui->Memo1->GetText(), "41 42 ");

    // Typed but not sent: the trigger page's button takes the text, the data page's the block.
    S().sendBuffer = Bytes({0xFF});
    // Block and editor differ on purpose, FF against 01 02, so each button shows which of the two
    // it copies.
    sendUi->Memo1->SetText("01 02 ");
    cui->CopyButton[2]->click();
    EXPECT_EQ(cui->Memo1->GetText(), "FF ");
    cui->CopyButton[6]->click();
    EXPECT_EQ(cui->Memo3->GetText(), "01 02 ");
    EXPECT_EQ(S().custom.pages[0].sendData, Bytes({1, 2}));

    // Into the shown channel's received data, shown at once.
    cui->CopyButton[5]->click();
    EXPECT_EQ(S().channelBuffers[0], Bytes({0xFF}));
    EXPECT_EQ(windows->receiveForm->View().GetText(), "FF ");
    // Without a focused line the received-data buttons do nothing.
    mainUi->ListBox1->setCurrentRow(-1);
    // The 7 differs from the FF in the channel, so a copy in either direction would show: button 5
    // would change the channel's buffer, button 3 the custom data.
    S().custom.data = Bytes({7});
    cui->CopyButton[5]->click();
    cui->CopyButton[3]->click();
    EXPECT_EQ(S().channelBuffers[0], Bytes({0xFF}));
    EXPECT_EQ(S().custom.data, Bytes({7}));
}

TEST_F(CustomSendTest, FilesDroppedOnItsEditorsLoadIntoTheirBlocks) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ab.bin");
    {
        // The inner block closes the file, which flushes the two bytes to disk before the drops
        // read them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("AB");
    }
    // One file goes to three drop targets, and each must fill its own block and the editor showing
    // it, with A and B appearing as 41 42.
    form->HandleFileDrop(kDropCustomData, {path});
    form->HandleFileDrop(kDropTrigger, {path});
    form->HandleFileDrop(kDropAnswer, {path});
    EXPECT_EQ(S().custom.data, Bytes({0x41, 0x42}));
    EXPECT_EQ(cui->Memo1->GetText(), "41 42 ");
    EXPECT_EQ(S().custom.pages[0].trigger, Bytes({0x41, 0x42}));
    EXPECT_EQ(cui->Memo2->GetText(), "41 42 ");
    EXPECT_EQ(cui->Memo3->GetText(), "41 42 ");
}

TEST_F(CustomSendTest, MenuAndToolButtonFollowTheWindowAndClosingTheMainWindowStopsSending) {
    mainUi->N5->trigger();
    EXPECT_TRUE(cs->isVisible());
    EXPECT_TRUE(mainUi->N5->isChecked());
    EXPECT_TRUE(mainUi->ToolButton2->isChecked());
    cs->close();
    EXPECT_FALSE(mainUi->N5->isChecked());
    EXPECT_FALSE(mainUi->ToolButton2->isChecked());

    ServeOnePeer();
    Set(NumericEditor::Interval, "0");
    cui->CheckBox1->setChecked(true);
    cui->Memo1->SetText("01 ");
    cui->Button1->click();
    // More than three bytes from a one-byte block show that the repeat is running when the window
    // is closed.
    ASSERT_TRUE(Until([&] {
        peer.Drain();
        return peer.received.size() > 3;
    }));
    // Closing asks for confirmation from within close(), so the answer has to be queued
    // beforehand.
    boxes.QueueAnswer(platform::BoxAnswer::Yes);
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(cs->IsSending());
    EXPECT_FALSE(S().mainServer.IsListening());
    cs->SendTick(); // a stray tick after the close sends nothing and reports nothing
    // The one box is the question asked on closing; the stray tick must not add another.
    EXPECT_EQ(boxes.Count(), 1u);
}

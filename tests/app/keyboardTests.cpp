// The keyboard: sending from the editor, leaving the editors that keep Tab, the menu keys.
#include "appFixture.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>

class KeyboardTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        form->activateWindow(); // window shortcuts act in the active window only
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == form; }));
    }
    void Type(QWidget* w, const char* text) { QTest::keyClicks(w, text); }
};

TEST_F(KeyboardTest, CtrlEnterSendsFromTheSendEditorWithoutTypingALineBreak) {
    TestPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectFirstChannel(peer));
    TextEditor* editor = sendUi->Memo1;
    editor->setFocus();
    ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
    Type(editor, "41 42 ");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        peer.received.clear();
        QTest::keyClick(editor, key, Qt::ControlModifier);
        ASSERT_TRUE(Until([&] {
            peer.Drain();
            return peer.received.size() >= 2;
        })) << key;
        EXPECT_EQ(peer.received, (ByteBuffer{0x41, 0x42})) << key;
        EXPECT_EQ(editor->GetText(), "41 42 ") << key; // no line break typed
    }
    // Without a connection the key does nothing, as the disabled button does.
    ASSERT_TRUE(ToggleConnection(S(), Engine()));
    ASSERT_FALSE(sendUi->Button1->isEnabled());
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->GetText(), "41 42 ");
    EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(KeyboardTest, CtrlTabLeavesTheEditorsThatKeepTab) {
    TextEditor* editors[] = {sendUi->Memo1, windows->customSendForm->TestControls().Memo1};
    windows->customSendForm->show();
    for (TextEditor* editor : editors) {
        editor->window()->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == editor->window(); }));
        editor->setFocus();
        ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
        QWidget* forward = QApplication::focusWidget();
        EXPECT_NE(forward, editor) << editor->objectName().toStdString();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QWidget* back = QApplication::focusWidget();
        EXPECT_NE(back, editor) << editor->objectName().toStdString();
        EXPECT_NE(back, forward); // the other way round the focus chain
        // A plain Tab stays the editor's key (text, not a focus move).
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), editor);
    }
}

TEST_F(KeyboardTest, MenuCommandsHaveTheUsualKeysAndTheyWorkFromAnEditor) {
    const struct {
        QAction* action;
        QKeySequence keys;
    } cases[] = {
        {mainUi->N15, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {mainUi->N16, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {mainUi->N7, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {mainUi->N14, QKeySequence(Qt::Key_F1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.action->shortcut(), c.keys) << c.action->text().toStdString();

    // From the send editor: the save command asks for a file; the editor's own keys stay its.
    std::vector<FileDialogRequest> asked;
    form->fileDialog = [&](const FileDialogRequest& r) {
        asked.push_back(r);
        return QString();
    };
    TextEditor* editor = sendUi->Memo1;
    editor->setFocus();
    ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
    Type(editor, "0A ");
    QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    QTest::keyClick(editor, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[1].save);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier); // select all, the editor's
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(editor->GetText(), "0A ");
    // Ctrl+Q asks whether to quit; the recorder answers no.
    boxes.Clear();
    QTest::keyClick(editor, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Last().caption, "終了確認");
    EXPECT_TRUE(form->isVisible());
}

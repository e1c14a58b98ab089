// The typing rules on the real editor: filter and tidying wired as the windows wire them.
#include "data/codec.h"
#include "data/editorInput.h"
#include "data/editorPlaces.h"
#include "data/testText.h"
#include "data/textEditor.h"
#include "platform/qtPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Sends key presses, input-method commits and pastes to an editor and checks the text, the caret
// and the parsed bytes that result. A key's character passes by reference through the key hook,
// where FilterTypedChar can change or drop it, and the change hook then lets TidyAfterChange
// respace the text. Both hooks read the fixture's mode and overwrite flag when they run, so a test
// sets these before it sends input. Some tests replace or clear the hooks to look at one stage
// alone.
class Typing : public PlacedEditor {
protected:
    // Changing this does not reformat text already in the editor; the tests set new text or start
    // empty after a switch.
    int mode = kViewHex;
    bool overwrite = false;

    void SetUp() override {
        PlacedEditor::SetUp();
        editor.onKeyPress = [this](QChar& ch) { FilterTypedChar(ch, mode, editor, overwrite); };
        editor.SetOnChange([this] { TidyAfterChange(mode, editor); });
    }

    // A key press carrying any text, as a keyboard or an input method's key delivers it.
    void TypeText(const QString& text) {
        // The key code is left unknown, so only the text can tell the editor what was typed.
        // sendEvent returns after delivery, so a test may check the result at once.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(&editor, &release);
    }

    void Commit(const QString& text) {
        QInputMethodEvent ev;
        ev.setCommitString(text);
        QApplication::sendEvent(&editor, &ev);
    }

    QString Text() const { return editor.GetText(); }
};
INSTANTIATE_EDITOR_PLACES(Typing);

// The whole text and the caret expected after the key, not just what that key added.
struct Step {
    char key;
    const char* text;
    int caret;
};

TEST_P(Typing, WorkedSequences) {
    const Step hex[] = {{'1', "1", 1}, {'2', "12 ", 3}, {'3', "12 3", 4}, {'4', "12 34 ", 6}};
    // After two decimal digits the space is already there but the caret stays before it, at 2,
    // because a third digit may follow: 3 then gives "123 " with the caret past the space, at 4.
    const Step dec[] = {{'1', "1", 1}, {'2', "12 ", 2}, {'3', "123 ", 4}, {'4', "123 4", 5}};
    // Both arrays decay to pointers inside the pairs, so their length is lost and the inner loop
    // relies on exactly four steps each.
    for (auto [m, steps] : {std::pair{kViewHex, hex}, std::pair{kViewDecimal, dec}}) {
        mode = m;
        editor.SetText(QString());
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&editor, steps[i].key);
            EXPECT_EQ(Text(), QString::fromLatin1(steps[i].text)) << m << " step " << i;
            EXPECT_EQ(editor.CaretPos(), steps[i].caret) << m << " step " << i;
        }
    }
}

TEST_P(Typing, HexTakesOnlyHexDigits) {
    QTest::keyClicks(&editor, "a");
    EXPECT_EQ(Text(), QStringLiteral("A"));
    QTest::keyClicks(&editor, "g-z");
    // Unicode counts this as a digit too, so a general digit test would wrongly let it in.
    TypeText(QStringLiteral("\uFF11")); // full-width 1
    TypeText(QStringLiteral("\u3042"));
    Commit(QStringLiteral("\uFF11\u3042"));
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClick(&editor, Qt::Key_Escape);
    EXPECT_EQ(Text(), QStringLiteral("A"));
    // A committed letter is upper-cased and completes the pair just as a typed one does, space
    // included.
    Commit(QStringLiteral("b"));
    EXPECT_EQ(Text(), QStringLiteral("AB "));
}

TEST_P(Typing, DecimalTakesOnlyDigitsAnd256Wraps) {
    mode = kViewDecimal;
    // The letters drop out and leave 2, 5, 6. The value 256 does not fit a byte and wraps to 0.
    QTest::keyClicks(&editor, "2a5Fz6");
    EXPECT_EQ(Text(), QStringLiteral("256 "));
    ByteBuffer b;
    ParseEditor(mode, editor, b);
    EXPECT_EQ(b, Bytes({0x00}));
}

TEST_P(Typing, AsciiTakesEverything) {
    mode = kViewAscii;
    QTest::keyClicks(&editor, "g z");
    TypeText(QStringLiteral("\u3042"));
    Commit(QStringLiteral("\uFF11"));
    EXPECT_EQ(Text(), QStringLiteral("g z\u3042\uFF11"));
}

TEST_P(Typing, SpaceInHexIsTidiedAway) {
    QTest::keyClicks(&editor, "1 ");
    EXPECT_EQ(Text(), QStringLiteral("1"));
}

TEST_P(Typing, BackspaceAfterACompletedPairPutsTheSpaceBack) {
    QTest::keyClicks(&editor, "1234");
    ASSERT_EQ(Text(), QStringLiteral("12 34 "));
    // Backspace removes only the trailing space, and tidying adds it again after the full pair 34,
    // so the text looks untouched.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(Text(), QStringLiteral("12 34 "));
    EXPECT_EQ(editor.CaretPos(), 6);
    // Moving left first deletes the digit.
    QTest::keyClick(&editor, Qt::Key_Left);
    // The caret is now at 5, between the 4 and the space, so the 4 goes and the lone 3 keeps no
    // space after it.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(Text(), QStringLiteral("12 3"));
}

TEST_P(Typing, BackspaceAndEnterGoThroughTheFilter) {
    std::vector<int> seen;
    // With no tidying, the letters stay as typed and only the key hook affects the result.
    editor.SetOnChange({});
    editor.onKeyPress = [&](QChar& ch) {
        seen.push_back(ch.unicode());
        // A zero character tells the editor to discard the key.
        if (ch.unicode() == 13)
            ch = QChar(0);
    };
    QTest::keyClicks(&editor, "ab");
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(seen, (std::vector<int>{'a', 'b', 8, 13, 13}));
    EXPECT_EQ(editor.GetText(), QStringLiteral("a")); // the discarded Enters did nothing
}

TEST_P(Typing, EnterMakesAPlainLineBreak) {
    mode = kViewAscii;
    QTest::keyClicks(&editor, "ab");
    // Shift+Return must give the same CR LF as a plain Return, not a different kind of separator.
    QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor, "c");
    EXPECT_EQ(Text(), QStringLiteral("ab\r\nc"));
    EXPECT_EQ(editor.LineCount(), 2);
}

TEST_P(Typing, EditingShortcutsAreNotFiltered) {
    QTest::keyClicks(&editor, "1234");
    QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier); // select all
    EXPECT_EQ(editor.SelectionLength(), 6);
    QTest::keyClick(&editor, Qt::Key_Home);
    // Home dropped the selection, so only the 1 is deleted. That leaves "2 34 ", whose digits are
    // paired anew as "23 4".
    QTest::keyClick(&editor, Qt::Key_Delete); // then the line is tidied again
    EXPECT_EQ(Text(), QStringLiteral("23 4"));
}

TEST_P(Typing, OverwriteReplacesButSpaceAndEnterInsert) {
    mode = kViewAscii;
    overwrite = true;
    editor.SetText(QStringLiteral("abcd"));
    QTest::keyClick(&editor, 'x');
    EXPECT_EQ(Text(), QStringLiteral("xbcd"));
    QTest::keyClick(&editor, ' ');
    EXPECT_EQ(Text(), QStringLiteral("x bcd"));
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(Text(), QStringLiteral("x \r\nbcd"));
    // The y replaces the b after the line break, so overwriting resumes once the inserted
    // characters are in.
    QTest::keyClick(&editor, 'y');
    EXPECT_EQ(Text(), QStringLiteral("x \r\nycd"));

    mode = kViewHex;
    editor.SetText(QStringLiteral("12 34 "));
    QTest::keyClick(&editor, 'a');
    EXPECT_EQ(Text(), QStringLiteral("A2 34 "));
    EXPECT_EQ(editor.CaretPos(), 1);

    overwrite = false;
    mode = kViewAscii;
    editor.SetText(QStringLiteral("abcd"));
    QTest::keyClick(&editor, 'x');
    EXPECT_EQ(Text(), QStringLiteral("xabcd"));
}

// The low byte of the UTF-16 unit at the caret decides: U+4E9C ends in 9C, so the typed letter
// replaces it and the x after it, while U+3042 ends in 42 and is replaced alone.
TEST_P(Typing, OverwriteTakesTwoBeforeALeadByteUnit) {
    mode = kViewAscii;
    overwrite = true;
    struct Case {
        const char16_t* before;
        const char16_t* after;
    } cases[] = {
        {u"\u4E9Cxy", u"ay"},  // 9C is a lead byte
        {u"\uFF82xy", u"ay"},  // 82 is a lead byte
        {u"\u3042xy", u"axy"}, // 42 is not
        {u"\uFF71xy", u"axy"}, // 71 is not
        {u"\u4E9C", u"a"},     // only one character left
    };
    for (const Case& c : cases) {
        editor.SetText(QString::fromUtf16(c.before));
        QTest::keyClick(&editor, 'a');
        EXPECT_EQ(Text(), QString::fromUtf16(c.after)) << QString::fromUtf16(c.before).toStdString();
    }
}

TEST_P(Typing, PasteTidiesOnlyTheCaretLine) {
    // The caret ends on the last line, so only "4b5" is tidied, losing its lower-case b. Typed
    // letters are upper-cased by the filter, but pasted ones are not.
    editor.InsertText(QStringLiteral("ab cd 12\nef 3a\n4b5"));
    EXPECT_EQ(Text(), QStringLiteral("ab cd 12\r\nef 3a\r\n45 "));
    ByteBuffer b;
    ParseEditor(mode, editor, b);
    // Lower-case letters do not count as digits when parsing either: the first line yields only
    // 12, and "3a" yields a lone 3, read as 03.
    EXPECT_EQ(b, Bytes({0x12, 0x03, 0x45}));

    // The same through the clipboard, where the platform keeps one.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("ff\n0a1"));
    // Reading the text back first skips the check where the clipboard did not keep it.
    if (clipboard->text() == QStringLiteral("ff\n0a1")) {
        editor.SetText(QString());
        QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(Text(), QStringLiteral("ff\r\n01 "));
    }
}

TEST_P(Typing, ShowBufferLeavesFormattedTextAsItIs) {
    const ByteBuffer b = MixedBuffer();
    for (int m : {kViewHex, kViewDecimal}) {
        // Set before the buffer is shown, so that a change hook run by the new text tidies by the
        // rules of the same mode.
        mode = m;
        ShowBuffer(mode, editor, b);
        EXPECT_EQ(Text(), FormatBytes(b, mode));
    }
}

} // namespace

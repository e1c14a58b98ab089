/*
 * Checks the typing rules of a data editor against FakeDataEditor, so no widget is needed.
 * FilterTypedChar runs before a character goes in: it rewrites the character in place and, in
 * overwrite mode, selects the text that the character will replace. TidyAfterChange runs once the
 * text has changed and may add spacing to the caret's line and move the caret. The table rows give
 * text, caret and input, then the state expected afterwards.
 */
#include "data/editorInput.h"

#include "data/byteBuffer.h"
#include "data/fakeDataEditor.h"
#include "data/testText.h"

#include <gtest/gtest.h>

namespace {

// Hands back what the filter left in the character, 0 for a refused one; a selection it made stays
// in the editor for the caller to check.
QChar Filtered(char16_t typed, int mode, DataEditor& editor, bool overwrite = false) {
    QChar ch(typed);
    FilterTypedChar(ch, mode, editor, overwrite);
    return ch;
}

TEST(FilterTypedChar, WhatEachModeLetThrough) {
    struct Case {
        char16_t typed;
        // 0 means refused. Hex mode raises a to A; full-width digits such as U+FF10 get through in
        // ASCII mode alone.
        char16_t hex, dec, ascii;
    } cases[] = {
        {u'0', u'0', u'0', u'0'},
        {u'9', u'9', u'9', u'9'},
        {u'a', u'A', 0, u'a'},
        {u'f', u'F', 0, u'f'},
        {u'F', u'F', 0, u'F'},
        {u'g', 0, 0, u'g'},
        {u'z', 0, 0, u'z'},
        {u'-', 0, 0, u'-'},
        {u'\uFF10', 0, 0, u'\uFF10'},
        {u'\uFF41', 0, 0, u'\uFF41'},
        {u'\u3042', 0, 0, u'\u3042'},
        {u'\t', 0, 0, u'\t'},
        {27, 0, 0, 27},
        {8, 8, 8, 8},
        {13, 13, 13, 13},
        {u' ', u' ', u' ', u' '},
    };
    FakeDataEditor editor(QStringLiteral("12"));
    for (const Case& c : cases) {
        EXPECT_EQ(Filtered(c.typed, kViewHex, editor).unicode(), c.hex) << int(c.typed);
        EXPECT_EQ(Filtered(c.typed, kViewDecimal, editor).unicode(), c.dec) << int(c.typed);
        EXPECT_EQ(Filtered(c.typed, kViewAscii, editor).unicode(), c.ascii) << int(c.typed);
    }
    // The caret stood before the 1 throughout, so there was text to select; without overwrite none
    // may be.
    EXPECT_EQ(editor.SelectionLength(), 0);
}

TEST(FilterTypedChar, OverwriteSelectsWhatTheCharacterReplaces) {
    struct Case {
        const char16_t* text;
        int caret;
        char16_t typed;
        int mode;
        bool overwrite;
        // A line break counts as one position, so at caret 2 in the two-line case the break itself
        // is selected. At the end of the text, and for a space, a control code or a refused
        // character, nothing is.
        int selected;
    } cases[] = {
        {u"1234", 0, u'5', kViewHex, true, 1},
        {u"1234", 0, u'5', kViewHex, false, 0},
        {u"1234", 4, u'5', kViewHex, true, 0},
        {u"1234", 0, u' ', kViewHex, true, 0},
        {u"1234", 0, 13, kViewHex, true, 0},
        {u"1234", 0, 8, kViewHex, true, 0},
        {u"1234", 0, u'g', kViewHex, true, 0},
        {u"12\n34", 2, u'5', kViewDecimal, true, 1},
        // ASCII: two characters go when the next one's low 8 bits are a CP932 lead byte.
        {u"\u4E9Cxy", 0, u'a', kViewAscii, true, 2}, // 0x9C
        {u"\u3042xy", 0, u'a', kViewAscii, true, 1}, // 0x42
        {u"x\uFF82", 1, u'a', kViewAscii, true, 1},  // 0x82, but only one character left
        {u"\uFF82xy", 0, u'a', kViewAscii, true, 2},
        {u"\uFFA1xy", 0, u'a', kViewAscii, true, 1}, // A1: a single-byte kana
        {u"\u4E9Cxy", 0, u'a', kViewAscii, false, 0},
    };
    for (const Case& c : cases) {
        FakeDataEditor editor(QString::fromUtf16(c.text));
        editor.SetCaretPos(c.caret);
        Filtered(c.typed, c.mode, editor, c.overwrite);
        EXPECT_EQ(editor.SelectionLength(), c.selected)
            << QString::fromUtf16(c.text).toStdString() << " " << c.caret;
    }
}

TEST(FilterTypedChar, AnExistingSelectionStays) {
    FakeDataEditor editor(QStringLiteral("123456"));
    editor.SetCaretPos(1);
    editor.SetSelectionLength(3);
    // With no selection this key would select one character, so a length of 3 shows that the
    // existing selection wins.
    Filtered(u'a', kViewHex, editor, true);
    EXPECT_EQ(editor.CaretPos(), 1);
    EXPECT_EQ(editor.SelectionLength(), 3);
}

TEST(TidyAfterChange, TidiesTheCaretLineAndStepsOverTheAddedSpace) {
    struct Case {
        const char* text;
        int caret;
        int mode;
        const char* tidied;
        // In decimal, 12 gains a space but the caret stays at 2, where a third digit would still
        // join the number; 123 is full, so the caret steps to 4.
        int caretAfter;
    } cases[] = {
        {"1", 1, kViewHex, "1", 1},
        {"12", 2, kViewHex, "12 ", 3},
        {"12 3", 4, kViewHex, "12 3", 4},
        {"12 34", 5, kViewHex, "12 34 ", 6},
        {"12 34", 4, kViewHex, "12 34 ", 4},
        {"12", 2, kViewDecimal, "12 ", 2},
        {"123", 3, kViewDecimal, "123 ", 4},
        {"123 4", 5, kViewDecimal, "123 4", 5},
        {"ab\n12", 5, kViewHex, "ab\n12 ", 6},
        {"1234", 4, kViewAscii, "1234", 4},
    };
    for (const Case& c : cases) {
        FakeDataEditor editor(QString::fromLatin1(c.text));
        editor.SetCaretPos(c.caret);
        TidyAfterChange(c.mode, editor);
        EXPECT_EQ(editor.GetText(), QString::fromLatin1(c.tidied).replace(u'\n', QStringLiteral("\r\n")))
            << c.text;
        EXPECT_EQ(editor.CaretPos(), c.caretAfter) << c.text;
        EXPECT_EQ(editor.updateDepth, 0);
    }
}

TEST(TidyAfterChange, ItsOwnEditDoesNotCallTheHandlerAgain) {
    FakeDataEditor editor(QStringLiteral("1234"));
    int calls = 0;
    editor.SetOnChange([&] {
        ++calls;
        TidyAfterChange(kViewHex, editor);
    });
    editor.SetCaretPos(4);
    // The handler turns 12345 into 12 34 5 with an edit of its own; if that edit notified too, the
    // handler would re-enter itself.
    editor.PutLine(0, QStringLiteral("12345"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(editor.GetText(), QStringLiteral("12 34 5"));
    // Attached again afterwards.
    editor.PutLine(0, QStringLiteral("ab"));
    EXPECT_EQ(calls, 2);
}

} // namespace

/*
 * Checks the conversions between a byte buffer and the text an editor shows for it, in hex,
 * decimal and ASCII. Formatting is compared with literal text, with itself when split at some
 * byte, and with what parsing gives back. Where lines, scrolling or change counts matter, a
 * FakeDataEditor stands in for the widget, and the tests read its lines, caret and counters
 * directly. Round trips to bytes are demanded of hex and decimal alone, because the ASCII text
 * drops zero bytes and does not keep which kind of line break it had.
 */
#include "data/codec.h"

#include "data/fakeDataEditor.h"
#include "data/testText.h"

#include <gtest/gtest.h>

namespace {

const int kModes[] = {kViewHex, kViewDecimal, kViewAscii};

TEST(FormatBytes, EmptyBufferIsEmptyTextInEveryMode) {
    for (int mode : kModes) {
        EXPECT_TRUE(FormatBytes(ByteBuffer{}, mode).isEmpty()) << mode;
        // The last argument is the number of bytes already shown. At 16 a following byte would
        // start a new line, so empty text here means that the break is written together with a
        // byte and not on its own.
        EXPECT_TRUE(FormatBytes(ByteBuffer{}, mode, 16).isEmpty()) << mode;
    }
}

TEST(FormatBytes, EveryByteValueInHexAndDecimal) {
    for (int v = 0; v < 256; ++v) {
        const ByteBuffer one{uint8_t(v)};
        EXPECT_EQ(FormatBytes(one, kViewHex), QString::asprintf("%02X ", v));
        // 80..FF stay positive: 128 to 255, never negative.
        EXPECT_EQ(FormatBytes(one, kViewDecimal), QString::asprintf("%03d ", v));
    }
}

// A zero byte gives no character, so the text can be shorter than the buffer. 0x82 taken as signed
// is -126, which widened to 16 bits is U+FF82.
TEST(FormatBytes, AsciiTakesTheByteAsSignedAndDropsZeros) {
    EXPECT_EQ(FormatBytes(Bytes({0x41, 0x00, 0x42, 0x0D, 0x0A, 0x82}), kViewAscii),
              QString::fromUtf16(u"AB\r\n\uFF82"));
    // Starts at 1 because zero yields no character and the size check below would fail.
    for (int v = 1; v < 256; ++v) {
        const QString text = FormatBytes(ByteBuffer{uint8_t(v)}, kViewAscii);
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), v < 0x80 ? v : 0xFF00 + v) << v;
    }
    EXPECT_TRUE(FormatBytes(Bytes({0, 0, 0}), kViewAscii).isEmpty());
}

TEST(FormatBytes, SixteenBytesALine) {
    ByteBuffer b(16, 0xAB);
    const QString hex16 = FormatBytes(b, kViewHex);
    // Each byte brings its own trailing space, the last one too: 16 * 3 = 48 characters in hex and
    // 16 * 4 = 64 in decimal. The break belongs to the 17th byte, so a full line ends without one.
    EXPECT_EQ(hex16.size(), 48);
    EXPECT_FALSE(hex16.contains(u'\r'));
    EXPECT_EQ(FormatBytes(b, kViewDecimal).size(), 64);

    b.push_back(0x01);
    EXPECT_EQ(FormatBytes(b, kViewHex), hex16 + QStringLiteral("\r\n01 "));
    // The count shown before decides where the breaks fall.
    EXPECT_EQ(FormatBytes(Bytes({1, 2}), kViewHex, 15), QStringLiteral("01 \r\n02 "));
    // 32 is a multiple of 16, so the break comes before the first byte. With 0 shown there is
    // none, although 0 is a multiple as well.
    EXPECT_EQ(FormatBytes(Bytes({1}), kViewDecimal, 32), QStringLiteral("\r\n001 "));
}

// The text of a buffer is its first n bytes followed by the rest shown after n.
TEST(FormatBytes, SplitAnywhereGivesTheSameText) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : kModes) {
        const QString whole = FormatBytes(b, mode);
        // Both ends are included: n = 0 leaves the first part empty and n = b.size() the second.
        // The second call must be told n, or its line breaks would be counted from the split
        // instead of from the start of the buffer.
        for (size_t n = 0; n <= b.size(); ++n) {
            const QString joined =
                FormatBytes(b.data(), n, mode) + FormatBytes(b.data() + n, b.size() - n, mode, n);
            ASSERT_EQ(joined, whole) << "mode " << mode << " split " << n;
        }
    }
}

// What a view holds after showing the first n bytes and appending the rest, compared with a
// full redraw (both through the same line-break rules).
TEST(FormatAppend, AppendedViewEqualsFullRedrawAtEverySplit) {
    // Joined strings are not enough here. For 41 0D | 0A 42 the view has already broken the line
    // at the CR, so an appended LF would open a second, empty line that the full redraw does not
    // have. Comparing the lists of lines shows this.
    const ByteBuffer b = MixedBuffer();
    for (int mode : kModes) {
        FakeDataEditor full(FormatBytes(b, mode));
        for (size_t n = 0; n <= b.size(); ++n) {
            FakeDataEditor view(FormatBytes(b.data(), n, mode));
            view.AppendText(FormatAppend(b, n, mode));
            ASSERT_EQ(view.lines, full.lines) << "mode " << mode << " split " << n;
        }
    }
}

// The LF is dropped when the last character shown was a CR, and zero bytes between them do not
// count since they show nothing. In 41 0D 00 | 0A 0A the first LF completes the CR and the second
// is a break of its own, so "\n" remains. An LF after another LF, or after a letter, stays. A
// shown count past the end appends nothing.
TEST(FormatAppend, LeavesOutOnlyTheLfOfASplitCrLf) {
    struct Case {
        ByteBuffer buffer;
        size_t shown;
        QString appended;
    } cases[] = {
        {Bytes({0x41, 0x0D, 0x0A, 0x42}), 2, QStringLiteral("B")},
        {Bytes({0x41, 0x0D, 0x00, 0x00, 0x0A, 0x42}), 3, QStringLiteral("B")},
        {Bytes({0x41, 0x0D, 0x00, 0x0A, 0x0A}), 3, QStringLiteral("\n")},
        {Bytes({0x41, 0x0A, 0x0A}), 2, QStringLiteral("\n")},
        {Bytes({0x0A, 0x41}), 0, QStringLiteral("\nA")},
        {Bytes({0x0D, 0x41, 0x0A}), 2, QStringLiteral("\n")},
        {Bytes({0x41, 0x0D}), 2, QString()},
        {Bytes({0x41, 0x0D}), 5, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatAppend(c.buffer, c.shown, kViewAscii), c.appended) << c.shown;
    // Hex and decimal append exactly the rest.
    const ByteBuffer b = Bytes({0x0D, 0x0A});
    // In these modes 0D and 0A are shown as digits and break no line, so the byte after 0D must
    // not be left out.
    EXPECT_EQ(FormatAppend(b, 1, kViewHex), QStringLiteral("0A "));
    EXPECT_EQ(FormatAppend(b, 1, kViewDecimal), QStringLiteral("010 "));
}

// Characters that are not digits of the mode are skipped, and lowercase and full-width ones are
// not digits: "0a" is the single digit 0. The rest is grouped by two or three regardless of
// spaces, and an incomplete last group still makes a byte, so "10 20" in decimal is 102 and 0, or
// 66 00. A decimal group above 255 keeps its low eight bits: 999 is 0x3E7 and gives E7.
TEST(ParseLine, Examples) {
    struct Case {
        const char16_t* line;
        int mode;
        ByteBuffer bytes;
    } cases[] = {
        {u"00 01 0A FF ", kViewHex, Bytes({0x00, 0x01, 0x0A, 0xFF})},
        {u"0a", kViewHex, Bytes({0x00})},
        {u"1 2 3", kViewHex, Bytes({0x12, 0x03})},
        {u"ABC", kViewHex, Bytes({0xAB, 0x0C})},
        {u"\uFF11\uFF12 g-h x", kViewHex, Bytes({})},
        {u"", kViewHex, Bytes({})},
        {u"256", kViewDecimal, Bytes({0x00})},
        {u"999", kViewDecimal, Bytes({0xE7})},
        {u"255 000 ", kViewDecimal, Bytes({0xFF, 0x00})},
        {u"12", kViewDecimal, Bytes({0x0C})},
        {u"10 20", kViewDecimal, Bytes({0x66, 0x00})},
        {u"1A2F3", kViewDecimal, Bytes({0x7B})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLine(QString::fromUtf16(c.line), c.mode), c.bytes)
            << QString::fromUtf16(c.line).toStdString();
}

// Existing spaces are thrown away and the digits grouped anew, with a space after each full group.
// A single digit left over gets no space, but two left over in decimal do: "12345" becomes "123 45
// ".
TEST(ReformatLine, Table) {
    struct Case {
        const char* line;
        const char* hex;
        const char* dec;
    } cases[] = {
        {"1", "1", "1"},
        {"12", "12 ", "12 "},
        {"123", "12 3", "123 "},
        {"1234", "12 34 ", "123 4"},
        {"12345", "12 34 5", "123 45 "},
        {"1a2B", "12 B", "12 "},
        {"1 2 3", "12 3", "123 "},
        {"", "", ""},
        {"  x ", "", ""},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromLatin1(c.line);
        const QString hex = ReformatLine(line, kViewHex);
        const QString dec = ReformatLine(line, kViewDecimal);
        EXPECT_EQ(hex, QString::fromLatin1(c.hex)) << c.line;
        EXPECT_EQ(dec, QString::fromLatin1(c.dec)) << c.line;
        // Tidying a tidied line must change nothing, so it can be repeated on the same line
        // without the text drifting.
        EXPECT_EQ(ReformatLine(hex, kViewHex), hex) << c.line;
        EXPECT_EQ(ReformatLine(dec, kViewDecimal), dec) << c.line;
        EXPECT_EQ(ReformatLine(line, kViewAscii), line);
    }
}

TEST(ReformatLine, LeavesFormattedLinesAlone) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : {kViewHex, kViewDecimal}) {
        const FakeDataEditor shown(FormatBytes(b, mode));
        for (const QString& line : shown.lines)
            ASSERT_EQ(ReformatLine(line, mode), line) << mode;
    }
}

TEST(ParseEditor, GivesBackWhatShowBufferShowedInHexAndDecimal) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : {kViewHex, kViewDecimal}) {
        FakeDataEditor editor;
        ShowBuffer(mode, editor, b);
        // Starts with other bytes, so equality also proves that parsing replaces the buffer
        // instead of adding to it.
        ByteBuffer parsed{1, 2, 3};
        ParseEditor(mode, editor, parsed);
        EXPECT_EQ(parsed, b) << mode;
    }
}

// Each line is parsed by itself. Run together, the digits 1234 would give 12 34 in hex and 123, 4
// in decimal.
TEST(ParseEditor, GroupsNeverRunAcrossLines) {
    FakeDataEditor editor(QStringLiteral("1\r\n2\r\n34"));
    ByteBuffer b;
    ParseEditor(kViewHex, editor, b);
    EXPECT_EQ(b, Bytes({0x01, 0x02, 0x34}));
    ParseEditor(kViewDecimal, editor, b);
    EXPECT_EQ(b, Bytes({1, 2, 34}));
}

// In hex and decimal the break only opens a line without digits, which gives no byte. In ASCII the
// break is part of the text and becomes 0D 0A.
TEST(ParseEditor, TrailingLineBreakCountsOnlyInAscii) {
    for (int mode : {kViewHex, kViewDecimal}) {
        ByteBuffer with, without;
        ParseEditor(mode, FakeDataEditor(QStringLiteral("12 34 \r\n56 \r\n")), with);
        ParseEditor(mode, FakeDataEditor(QStringLiteral("12 34 \r\n56 ")), without);
        EXPECT_EQ(with, without) << mode;
    }
    ByteBuffer b;
    ParseEditor(kViewAscii, FakeDataEditor(QStringLiteral("AB\r\n")), b);
    EXPECT_EQ(b, Bytes({0x41, 0x42, 0x0D, 0x0A}));
}

TEST(ParseEditor, AsciiConvertsTheWholeTextToCp932) {
    struct Case {
        const char16_t* text;
        ByteBuffer bytes;
    } cases[] = {
        {u"", Bytes({})},
        {u"A\nB", Bytes({0x41, 0x0D, 0x0A, 0x42})},
        {u"\u3042\u6F22", Bytes({0x82, 0xA0, 0x8A, 0xBF})},
        // Shown bytes 61..9F come back as half-width kana; other U+FF80.. units do not fit.
        {u"\uFF82\uFFA1", Bytes({0xC2, '?'})},
    };
    for (const Case& c : cases) {
        // Holds a byte beforehand so that the empty text has something to clear.
        ByteBuffer b{9};
        ParseEditor(kViewAscii, FakeDataEditor(QString::fromUtf16(c.text)), b);
        EXPECT_EQ(b, c.bytes);
    }
}

// The editor keeps lines, not the kind of break between them, and joins them with CR LF. The final
// zero was not shown, so it cannot come back.
TEST(ParseEditor, LoneLfShownInAsciiComesBackAsCrLf) {
    FakeDataEditor editor;
    ShowBuffer(kViewAscii, editor, Bytes({0x41, 0x0A, 0x42, 0x00}));
    EXPECT_EQ(editor.LineCount(), 2);
    ByteBuffer b;
    ParseEditor(kViewAscii, editor, b);
    EXPECT_EQ(b, Bytes({0x41, 0x0D, 0x0A, 0x42}));
}

TEST(ShowBuffer, OneSetTextInsideOneUpdateAndTheScrollKept) {
    FakeDataEditor editor;
    ShowBuffer(kViewHex, editor, ByteBuffer{});
    EXPECT_EQ(editor.GetText(), QString());
    EXPECT_EQ(editor.LineCount(), 0);

    const ByteBuffer big(16 * 40, 0x11);
    ShowBuffer(kViewHex, editor, big);
    EXPECT_EQ(editor.LineCount(), 40);
    EXPECT_EQ(editor.maxUpdateDepth, 1);
    EXPECT_EQ(editor.updateDepth, 0);
    editor.ScrollLines(25);

    // The same buffer again still goes through one SetText, but the text is equal, so no change is
    // counted and the scroll position stays.
    editor.setTextCalls = 0;
    const int changes = editor.changes;
    ShowBuffer(kViewHex, editor, big);
    EXPECT_EQ(editor.setTextCalls, 1);
    EXPECT_EQ(editor.changes, changes);
    EXPECT_EQ(editor.FirstVisibleLine(), 25);

    // A new text goes back to the same line, as far as it reaches.
    ShowBuffer(kViewDecimal, editor, big);
    EXPECT_EQ(editor.FirstVisibleLine(), 25);
    ShowBuffer(kViewHex, editor, ByteBuffer(16 * 10, 0x22));
    EXPECT_EQ(editor.FirstVisibleLine(), 9);
}

// The lines around the caret's hold lowercase letters, which tidying would remove, so any touch of
// them would show. The decimal call works on the result of the hex call: "12 34 " has the digits
// 1234 and becomes "123 4".
TEST(ReformatCaretLine, TidiesOnlyTheCaretLine) {
    FakeDataEditor editor(QStringLiteral("ab12\r\n1234\r\nff"));
    editor.caret = 7; // on the second line
    ReformatCaretLine(kViewHex, editor);
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab12\r\n12 34 \r\nff"));
    ReformatCaretLine(kViewDecimal, editor);
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab12\r\n123 4\r\nff"));
    const int changes = editor.changes;
    ReformatCaretLine(kViewAscii, editor);
    EXPECT_EQ(editor.changes, changes);
}

} // namespace

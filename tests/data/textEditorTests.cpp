#include "data/textEditor.h"
#include "data/editorPlaces.h"
#include "support/dropEvents.h"

#include "data/codec.h"
#include "data/testText.h"
#include "platform/codePage.h"
#include "platform/qtPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

class Editor : public PlacedEditor {
protected:
    int changes = 0;

    void SetUp() override {
        PlacedEditor::SetUp();
        editor.SetOnChange([this] { ++changes; });
    }
};
INSTANTIATE_EDITOR_PLACES(Editor);

TEST_P(Editor, LineBreaksAndLineCount) {
    struct Case {
        const char* text;
        int lines;
        const char* joined;
    } cases[] = {
        {"", 0, ""},
        {"a", 1, "a"},
        {"a\r\nb\rc\nd", 4, "a\r\nb\r\nc\r\nd"},
        {"ab\r\n", 1, "ab\r\n"},
        {"\n", 1, "\r\n"},
        {"\r\r\n\n", 3, "\r\n\r\n\r\n"},
    };
    for (const Case& c : cases) {
        editor.SetText(QString::fromLatin1(c.text));
        EXPECT_EQ(editor.LineCount(), c.lines) << c.text;
        EXPECT_EQ(editor.GetText(), QString::fromLatin1(c.joined)) << c.text;
    }
    editor.SetText(QStringLiteral("a\r\nb\rc\nd"));
    EXPECT_EQ(editor.GetLine(2), QStringLiteral("c"));
    EXPECT_EQ(editor.GetLine(4), QString());
    EXPECT_EQ(editor.GetLine(-1), QString());
}

TEST_P(Editor, PositionsCountALineBreakAsOne) {
    editor.SetText(QStringLiteral("abc\r\nde\r\n\r\nf"));
    EXPECT_EQ(editor.TextLength(), 9);
    EXPECT_EQ(editor.LineStart(0), 0);
    EXPECT_EQ(editor.LineStart(1), 4);
    EXPECT_EQ(editor.LineStart(2), 7);
    EXPECT_EQ(editor.LineStart(3), 8);
    EXPECT_EQ(editor.LineStart(4), -1);
    const int lineOf[] = {0, 0, 0, 0, 1, 1, 1, 2, 3, 3};
    for (int pos = 0; pos <= 9; ++pos)
        EXPECT_EQ(editor.LineOfChar(pos), lineOf[pos]) << pos;
    EXPECT_EQ(editor.CharAt(3), QChar(u'\n'));
    EXPECT_EQ(editor.CharAt(4), QChar(u'd'));
    EXPECT_EQ(editor.CharAt(7), QChar(u'\n'));
    EXPECT_TRUE(editor.CharAt(9).isNull());

    editor.SetCaretPos(5);
    EXPECT_EQ(editor.CaretPos(), 5);
    EXPECT_EQ(editor.LineOfChar(-1), 1);
    editor.SetSelectionLength(4);
    EXPECT_EQ(editor.SelectionLength(), 4);
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("e\n\nf"));
    EXPECT_EQ(editor.LineOfChar(-1), 1); // the selection start's line
    editor.SetSelectionLength(100);
    EXPECT_EQ(editor.SelectionLength(), 4);
    editor.SetCaretPos(100);
    EXPECT_EQ(editor.CaretPos(), 9);
    EXPECT_EQ(editor.SelectionLength(), 0);
}

TEST_P(Editor, SetTextOfTheSameTextDoesNothing) {
    editor.SetText(QStringLiteral("12 34 \r\n56 "));
    EXPECT_EQ(changes, 1);
    editor.SetCaretPos(4);
    editor.SetText(QStringLiteral("12 34 \n56 "));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(editor.CaretPos(), 4);
    editor.SetText(QStringLiteral("12 34 \r\n57 "));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(editor.CaretPos(), 0);
}

TEST_P(Editor, PutLineReplacesOneLine) {
    editor.SetText(QStringLiteral("ab\r\ncd\r\nef"));
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
    const int before = changes;
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(changes, before); // unchanged text, no edit
    editor.PutLine(7, QStringLiteral("x"));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
}

TEST_P(Editor, ChangeNotificationsAndDetaching) {
    editor.SetText(QStringLiteral("a"));
    editor.AppendText(QStringLiteral("b"));
    QTest::keyClick(&editor, Qt::Key_X);
    EXPECT_EQ(changes, 3);
    editor.DetachOnChange();
    editor.DetachOnChange();
    editor.AppendText(QStringLiteral("c"));
    editor.AttachOnChange();
    editor.AppendText(QStringLiteral("d"));
    EXPECT_EQ(changes, 3);
    editor.AttachOnChange();
    editor.AppendText(QStringLiteral("e"));
    EXPECT_EQ(changes, 4);
}

TEST_P(Editor, UpdatesNest) {
    editor.BeginUpdate();
    editor.BeginUpdate();
    EXPECT_FALSE(editor.updatesEnabled());
    editor.EndUpdate();
    EXPECT_FALSE(editor.updatesEnabled());
    editor.EndUpdate();
    EXPECT_TRUE(editor.updatesEnabled());
    editor.EndUpdate(); // unbalanced: harmless
    EXPECT_TRUE(editor.updatesEnabled());
}

TEST_P(Editor, ParseGivesBackWhatShowBufferShowed) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : {kViewHex, kViewDecimal}) {
        ShowBuffer(mode, editor, b);
        ByteBuffer parsed;
        ParseEditor(mode, editor, parsed);
        EXPECT_EQ(parsed, b) << mode;
    }
}

TEST_P(Editor, TrailingLineBreakParsesLikeNoneExceptInAscii) {
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        ByteBuffer with, without;
        editor.SetText(QStringLiteral("123 45\r\n"));
        ParseEditor(mode, editor, with);
        editor.SetText(QStringLiteral("123 45"));
        ParseEditor(mode, editor, without);
        if (mode == kViewAscii)
            without.insert(without.end(), {0x0D, 0x0A});
        EXPECT_EQ(with, without) << mode;
    }
}

TEST_P(Editor, LoneLfShowsAsABreakAndComesBackAsCrLf) {
    ShowBuffer(kViewAscii, editor, Bytes({0x41, 0x0A, 0x42}));
    EXPECT_EQ(editor.LineCount(), 2);
    ByteBuffer b;
    ParseEditor(kViewAscii, editor, b);
    EXPECT_EQ(b, Bytes({0x41, 0x0D, 0x0A, 0x42}));
}

TEST_P(Editor, EmptyBufferEmptiesTheEditor) {
    editor.SetText(QStringLiteral("12 "));
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        ShowBuffer(mode, editor, ByteBuffer{});
        EXPECT_EQ(editor.GetText(), QString());
        EXPECT_EQ(editor.LineCount(), 0);
    }
}

TEST_P(Editor, ShowingAgainKeepsTheScrollPosition) {
    const ByteBuffer b(16 * 400, 0x5A);
    ShowBuffer(kViewHex, editor, b);
    editor.ScrollLines(150);
    ASSERT_EQ(editor.FirstVisibleLine(), 150);
    ShowBuffer(kViewHex, editor, b);
    EXPECT_EQ(editor.FirstVisibleLine(), 150);
    ShowBuffer(kViewDecimal, editor, b); // a new text: back to the same line
    EXPECT_EQ(editor.FirstVisibleLine(), 150);
    EXPECT_TRUE(editor.updatesEnabled());
    ShowBuffer(kViewHex, editor, ByteBuffer(16 * 20, 0x5A)); // as far as it reaches
    EXPECT_LT(editor.FirstVisibleLine(), 20);
}

// Random pieces as the poll cycle receives them, with CR LF split across pieces and zero
// bytes around the split.
TEST_P(Editor, AppendedPiecesShowAsAFullRedraw) {
    std::mt19937 rng(12345);
    const uint8_t favourites[] = {0x00, 0x0D, 0x0A, 0x41, 0x82, 0xFF};
    ByteBuffer b;
    std::vector<size_t> cuts;
    for (int piece = 0; piece < 300; ++piece) {
        const int kind = int(rng() % 4);
        if (kind == 0) { // CR here, LF at the start of the next piece, perhaps after zeros
            b.push_back(0x0D);
            cuts.push_back(b.size());
            for (int z = int(rng() % 3); z > 0; --z)
                b.push_back(0x00);
            b.push_back(0x0A);
        }
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i)
            b.push_back(rng() % 2 ? favourites[rng() % 6] : uint8_t(rng()));
        cuts.push_back(b.size());
    }
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        TextEditor view;
        view.SetWordWrap(false);
        view.resize(400, 200);
        view.show();
        view.SetText(QString());
        size_t shown = 0;
        for (size_t cut : cuts) {
            const ByteBuffer part(b.begin(), b.begin() + long(cut));
            view.AppendText(FormatAppend(part, shown, mode));
            shown = cut;
        }
        ShowBuffer(mode, editor, b);
        ASSERT_EQ(view.GetText(), editor.GetText()) << mode;
        EXPECT_EQ(view.LineCount(), editor.LineCount()) << mode;
    }
}

TEST_P(Editor, AppendKeepsTheViewAtTheBottomOnlyWhenItWasThere) {
    for (int i = 0; i < 200; ++i)
        editor.AppendText(FormatBytes(ByteBuffer(16, uint8_t(i)), kViewHex, size_t(i) * 16));
    QScrollBar* bar = editor.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    editor.ScrollLines(-50);
    const int held = editor.FirstVisibleLine();
    editor.AppendText(QStringLiteral("\r\n00 11 "));
    EXPECT_EQ(editor.FirstVisibleLine(), held);
    EXPECT_EQ(editor.LineCount(), 201);
}

TEST_P(Editor, WrappedPartsAreLines) {
    const ByteBuffer b(100, 0x3C); // one hex line would be 300 characters
    QString oneLine;
    for (size_t i = 0; i < b.size(); ++i)
        oneLine += QStringLiteral("3C ");
    editor.SetWordWrap(true);
    EXPECT_TRUE(editor.WordWrap());
    editor.SetText(oneLine);
    const int n = editor.LineCount();
    ASSERT_GT(n, 2);
    QString joined;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(editor.LineStart(i), joined.size()) << i;
        EXPECT_EQ(editor.LineOfChar(int(joined.size())), i);
        joined += editor.GetLine(i);
    }
    EXPECT_EQ(joined, oneLine);
    EXPECT_EQ(editor.GetText(), oneLine); // soft breaks are not in the text
    ByteBuffer parsed;
    ParseEditor(kViewHex, editor, parsed);
    EXPECT_EQ(parsed, b);

    // A narrower view wraps into more lines.
    editor.resize(250, 300);
    EXPECT_GT(editor.LineCount(), n);
    editor.SetWordWrap(false);
    EXPECT_FALSE(editor.WordWrap());
    EXPECT_EQ(editor.LineCount(), 1);
    EXPECT_EQ(editor.GetLine(0), oneLine);
}

TEST_P(Editor, LongPastedLineParsesWhole) {
    QString digits;
    for (int i = 0; i < 5000; ++i)
        digits += QStringLiteral("A5");
    editor.InsertText(digits);
    EXPECT_EQ(editor.GetLine(0).size(), 10000);
    ByteBuffer b;
    ParseEditor(kViewHex, editor, b);
    EXPECT_EQ(b, ByteBuffer(5000, 0xA5));
}

TEST_P(Editor, KeyDownSeesEveryKeyFirst) {
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    editor.onKeyDown = [&](int key, Qt::KeyboardModifiers m) {
        if (key != Qt::Key_Shift)
            keys.emplace_back(key, m);
        EXPECT_EQ(editor.GetText(), QString()); // before the editor acts
    };
    QTest::keyClick(&editor, Qt::Key_Insert, Qt::ShiftModifier);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, int(Qt::Key_Insert));
    EXPECT_EQ(keys[0].second, Qt::ShiftModifier);
}

// The user's ways of putting text in: a paragraph separator, a line separator or a frame mark
// is a character inside the line like any other.
TEST_P(Editor, TypedAndPastedTextKeepsItsCharactersInTheLine) {
    using Way = std::function<void(const QString&)>;
    const std::pair<const char*, Way> ways[] = {
        {"InsertText", [&](const QString& t) { editor.InsertText(t); }},
        {"SetText", [&](const QString& t) { editor.SetText(t); }},
        {"AppendText", [&](const QString& t) { editor.AppendText(t); }},
        {"text drop",
         [&](const QString& t) {
             QMimeData mime;
             mime.setText(t);
             Drop(editor, &mime);
         }},
        {"keys",
         [&](const QString& t) {
             for (QChar c : t) {
                 QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                 QApplication::sendEvent(&editor, &press);
             }
         }},
        {"input method",
         [&](const QString& t) {
             QInputMethodEvent preedit(t, {}); // shown while composing, then committed
             QApplication::sendEvent(&editor, &preedit);
             QInputMethodEvent commit;
             commit.setCommitString(t);
             QApplication::sendEvent(&editor, &commit);
         }},
    };
    for (bool wrap : {false, true}) {
        editor.SetWordWrap(wrap);
        for (char16_t held : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'}) {
            const QString line = QStringLiteral("1") + QChar(held) + QStringLiteral("2");
            const std::string code = platform::WideToAnsi(std::u16string_view(&held, 1));
            for (const auto& [name, put] : ways) {
                const std::string what = std::string(name) + " U+" + QString::number(held, 16).toStdString();
                editor.SetText(QString());
                put(line);
                EXPECT_EQ(editor.GetText(), line) << what;
                EXPECT_EQ(editor.LineCount(), 1) << what;
                EXPECT_EQ(editor.CharAt(1), QChar(held)) << what;
                ByteBuffer hex, ascii;
                ParseEditor(kViewHex, editor, hex);
                EXPECT_EQ(hex, Bytes({0x12})) << what;
                ParseEditor(kViewAscii, editor, ascii);
                EXPECT_EQ(std::string(ascii.begin(), ascii.end()), "1" + code + "2") << what;
            }
        }
    }
}

// Copying hands out the text as the editor holds it: held characters and no-break spaces as
// they are, a line break as LF; pasting it back gives the same text.
TEST_P(Editor, CopyAndPasteKeepTheText) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("probe"));
    if (clipboard->text() != QStringLiteral("probe"))
        GTEST_SKIP() << "no clipboard on this platform";
    const QString text = QStringLiteral("1\u20292 \u2028\r\na\u00A0b\uFDD0\uFDD1");
    editor.SetText(text);
    editor.SelectAll();
    editor.Copy();
    EXPECT_EQ(clipboard->text(), QStringLiteral("1\u20292 \u2028\na\u00A0b\uFDD0\uFDD1"));
    editor.SetText(QString());
    editor.Paste();
    EXPECT_EQ(editor.GetText(), text);
    EXPECT_EQ(editor.LineCount(), 2);
}

TEST_P(Editor, DroppedFilesReachTheHookInOrder) {
    QStringList got;
    int calls = 0;
    editor.onFilesDropped = [&](const QStringList& paths) {
        got = paths;
        ++calls;
    };
    const auto mime = FileDrag({QStringLiteral("/tmp/first.bin"), QStringLiteral("/tmp/second.txt")});
    EXPECT_TRUE(Drop(editor, mime.get()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, QStringList({QStringLiteral("/tmp/first.bin"), QStringLiteral("/tmp/second.txt")}));

    // Text and web links are not files: the hook stays out of it.
    QMimeData text;
    text.setText(QStringLiteral("41"));
    Drop(editor, &text);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    Drop(editor, &web);
    EXPECT_EQ(calls, 1);
}

} // namespace

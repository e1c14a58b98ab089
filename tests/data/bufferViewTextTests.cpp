// The receive view holding text (SetText, AppendText, PutLine, ShowBuffer): the editor
// contract it shares with TextEditor, and its own keys, mouse, wrap, copy, menu and drops.
#include "data/bufferView.h"
#include "support/dropEvents.h"

#include "data/codec.h"
#include "data/textEditor.h"
#include "data/testText.h"
#include "platform/codePage.h"
#include "platform/qtPlatform.h"
#include "support/waitFor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

template <typename View> void Prepare(View& view, int width = 500, int height = 300) {
    view.setFont(platform::JapaneseFixedFont(12));
    view.SetWordWrap(false);
    view.resize(width, height);
    view.show();
}

// ---- the editor contract, on both editors --------------------------------------------------

template <typename View> class Contract : public ::testing::Test {
protected:
    View editor;
    int changes = 0;

    void SetUp() override {
        Prepare(editor);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.SetOnChange([this] { ++changes; });
    }
};

using Editors = ::testing::Types<TextEditor, BufferView>;
TYPED_TEST_SUITE(Contract, Editors);

TYPED_TEST(Contract, LineBreaksAndLineCount) {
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
        {"\n\r", 2, "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        this->editor.SetText(QString::fromLatin1(c.text));
        EXPECT_EQ(this->editor.LineCount(), c.lines) << c.text;
        EXPECT_EQ(this->editor.GetText(), QString::fromLatin1(c.joined)) << c.text;
    }
    this->editor.SetText(QStringLiteral("a\r\nb\rc\nd"));
    EXPECT_EQ(this->editor.GetLine(2), QStringLiteral("c"));
    EXPECT_EQ(this->editor.GetLine(4), QString());
    EXPECT_EQ(this->editor.GetLine(-1), QString());
    this->editor.AppendText(QStringLiteral("e\r\rf\r\n"));
    EXPECT_EQ(this->editor.GetText(), QStringLiteral("a\r\nb\r\nc\r\nde\r\n\r\nf\r\n"));
    EXPECT_EQ(this->editor.LineCount(), 6);
}

// Only CR, LF and CR LF break a line: the characters Qt's document and layout break at stay
// in it, through every operation that takes text, wrapping or not.
TYPED_TEST(Contract, OnlyCrAndLfBreakLines) {
    auto& editor = this->editor;
    for (bool wrap : {false, true}) {
        editor.SetWordWrap(wrap);
        for (char16_t held : {u'\u2028', u'\u2029', u'\uFDD0', u'\uFDD1'}) {
            const QString line = QStringLiteral("1") + QChar(held) + QStringLiteral("2");
            const std::string code = platform::WideToAnsi(std::u16string_view(&held, 1));
            const char* ways[] = {"SetText", "AppendText", "PutLine"};
            for (int way = 0; way < 3; ++way) {
                const std::string what = std::string(ways[way]) + " U+" +
                                         QString::number(held, 16).toStdString() + (wrap ? ", wrapping" : "");
                const bool put = way == 2; // onto the first of two lines
                editor.SetText(put ? QStringLiteral("x\r\ny") : QString());
                if (way == 0)
                    editor.SetText(line);
                else if (way == 1)
                    editor.AppendText(line);
                else
                    editor.PutLine(0, line);
                const QString rest = put ? QStringLiteral("\r\ny") : QString();
                EXPECT_EQ(editor.GetText(), line + rest) << what;
                EXPECT_EQ(editor.LineCount(), put ? 2 : 1) << what;
                EXPECT_EQ(editor.GetLine(0), line) << what;
                EXPECT_EQ(editor.TextLength(), int(line.size() + (put ? 2 : 0))) << what;
                EXPECT_EQ(editor.CharAt(1), QChar(held)) << what;
                EXPECT_EQ(editor.LineOfChar(2), 0) << what;
                ByteBuffer hex, ascii;
                ParseEditor(kViewHex, editor, hex);
                EXPECT_EQ(hex, Bytes({0x12})) << what;
                ParseEditor(kViewAscii, editor, ascii);
                const std::string expected = "1" + code + "2" + (put ? "\r\ny" : "");
                EXPECT_EQ(std::string(ascii.begin(), ascii.end()), expected) << what;
            }
            // The same text again is no change.
            editor.SetText(line);
            const int before = this->changes;
            editor.SetText(line);
            EXPECT_EQ(this->changes, before);
        }
    }
}

TYPED_TEST(Contract, PositionsCountALineBreakAsOne) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("abc\r\nde\r\n\r\nf"));
    EXPECT_EQ(editor.TextLength(), 9);
    const int starts[] = {0, 4, 7, 8, -1};
    for (int line = 0; line < 5; ++line)
        EXPECT_EQ(editor.LineStart(line), starts[line]) << line;
    const int lineOf[] = {0, 0, 0, 0, 1, 1, 1, 2, 3, 3};
    for (int pos = 0; pos <= 9; ++pos)
        EXPECT_EQ(editor.LineOfChar(pos), lineOf[pos]) << pos;
    EXPECT_EQ(editor.LineOfChar(1000), 3);
    EXPECT_EQ(editor.CharAt(3), QChar(u'\n'));
    EXPECT_EQ(editor.CharAt(4), QChar(u'd'));
    EXPECT_TRUE(editor.CharAt(9).isNull());
    EXPECT_TRUE(editor.CharAt(-1).isNull());

    editor.SetCaretPos(5);
    EXPECT_EQ(editor.CaretPos(), 5);
    EXPECT_EQ(editor.LineOfChar(-1), 1);
    editor.SetSelectionLength(4);
    EXPECT_EQ(editor.SelectionLength(), 4);
    EXPECT_EQ(editor.CaretPos(), 5);
    EXPECT_EQ(editor.LineOfChar(-1), 1); // the selection start's line
    editor.SetSelectionLength(100);
    EXPECT_EQ(editor.SelectionLength(), 4);
    editor.SetSelectionLength(-2); // backwards from the start
    EXPECT_EQ(editor.CaretPos(), 3);
    EXPECT_EQ(editor.SelectionLength(), 2);
    editor.SetCaretPos(100);
    EXPECT_EQ(editor.CaretPos(), 9);
    EXPECT_EQ(editor.SelectionLength(), 0);
    editor.SetCaretPos(-3);
    EXPECT_EQ(editor.CaretPos(), 0);
}

TYPED_TEST(Contract, SetTextOfTheSameTextDoesNothing) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("12 34 \r\n56 "));
    EXPECT_EQ(this->changes, 1);
    editor.SetCaretPos(4);
    editor.SetText(QStringLiteral("12 34 \n56 "));
    editor.SetText(QStringLiteral("12 34 \r56 "));
    EXPECT_EQ(this->changes, 1);
    EXPECT_EQ(editor.CaretPos(), 4);
    editor.SetText(QStringLiteral("12 34 \r\n56 \r\n")); // one more (empty) line is a change
    EXPECT_EQ(this->changes, 2);
    EXPECT_EQ(editor.CaretPos(), 0);
    editor.SetText(QString());
    EXPECT_EQ(this->changes, 3);
    editor.SetText(QString());
    EXPECT_EQ(this->changes, 3);
}

TYPED_TEST(Contract, PutLineReplacesOneLine) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("ab\r\ncd\r\nef"));
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
    EXPECT_EQ(this->changes, 2);
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(this->changes, 2); // unchanged text, no edit
    editor.PutLine(7, QStringLiteral("x"));
    editor.PutLine(-1, QStringLiteral("x"));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
    editor.PutLine(2, QStringLiteral("e\r\nf")); // a break in the new text starts a line
    EXPECT_EQ(editor.LineCount(), 4);
    EXPECT_EQ(editor.GetLine(3), QStringLiteral("f"));
    EXPECT_EQ(editor.LineStart(3), 9);
}

TYPED_TEST(Contract, ChangeNotificationsAndDetaching) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("a"));
    editor.AppendText(QStringLiteral("b"));
    editor.AppendText(QString()); // nothing appended, nothing changed
    EXPECT_EQ(this->changes, 2);
    editor.DetachOnChange();
    editor.DetachOnChange();
    editor.AppendText(QStringLiteral("c"));
    editor.AttachOnChange();
    editor.AppendText(QStringLiteral("d"));
    EXPECT_EQ(this->changes, 2);
    editor.AttachOnChange();
    editor.AppendText(QStringLiteral("e"));
    EXPECT_EQ(this->changes, 3);
    EXPECT_EQ(editor.GetText(), QStringLiteral("abcde"));
}

TYPED_TEST(Contract, ParseGivesBackWhatShowBufferShowed) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : {kViewHex, kViewDecimal}) {
        ShowBuffer(mode, this->editor, b);
        ByteBuffer parsed;
        ParseEditor(mode, this->editor, parsed);
        EXPECT_EQ(parsed, b) << mode;
        EXPECT_EQ(this->editor.LineCount(), int((b.size() + 15) / 16)) << mode;
    }
}

TYPED_TEST(Contract, ShowingAgainKeepsTheScrollPosition) {
    auto& editor = this->editor;
    const ByteBuffer b(16 * 400, 0x5A);
    ShowBuffer(kViewHex, editor, b);
    editor.ScrollLines(150);
    ASSERT_EQ(editor.FirstVisibleLine(), 150);
    ShowBuffer(kViewHex, editor, b);
    EXPECT_EQ(editor.FirstVisibleLine(), 150);
    ShowBuffer(kViewDecimal, editor, b); // a new text: back to the same line
    EXPECT_EQ(editor.FirstVisibleLine(), 150);
    ShowBuffer(kViewHex, editor, ByteBuffer(16 * 20, 0x5A)); // as far as it reaches
    EXPECT_LT(editor.FirstVisibleLine(), 20);
    editor.ScrollLines(-1000);
    EXPECT_EQ(editor.FirstVisibleLine(), 0);
}

// Random pieces as the poll cycle receives them: CR at the end of one piece and LF at the start
// of the next, zero bytes around the split, empty pieces.
TYPED_TEST(Contract, AppendedPiecesShowAsAFullRedraw) {
    std::mt19937 rng(12345);
    const uint8_t favourites[] = {0x00, 0x0D, 0x0A, 0x41, 0x82, 0xFF};
    ByteBuffer b;
    std::vector<size_t> cuts;
    for (int piece = 0; piece < 300; ++piece) {
        const int kind = int(rng() % 4);
        if (kind == 0) {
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
        TypeParam view;
        Prepare(view, 400, 200);
        size_t shown = 0;
        for (size_t cut : cuts) {
            const ByteBuffer part(b.begin(), b.begin() + long(cut));
            view.AppendText(FormatAppend(part, shown, mode));
            shown = cut;
        }
        ShowBuffer(mode, this->editor, b);
        ASSERT_EQ(view.GetText(), this->editor.GetText()) << mode;
        EXPECT_EQ(view.LineCount(), this->editor.LineCount()) << mode;
        EXPECT_EQ(view.TextLength(), this->editor.TextLength()) << mode;
    }
}

TYPED_TEST(Contract, AppendKeepsTheViewAtTheBottomOnlyWhenItWasThere) {
    auto& editor = this->editor;
    for (int i = 0; i < 200; ++i)
        editor.AppendText(FormatBytes(ByteBuffer(16, uint8_t(i)), kViewHex, size_t(i) * 16));
    QScrollBar* bar = editor.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    editor.ScrollLines(-50);
    const int held = editor.FirstVisibleLine();
    editor.AppendText(QStringLiteral("\r\n00 11 \r\n22 "));
    EXPECT_EQ(editor.FirstVisibleLine(), held);
    EXPECT_EQ(editor.LineCount(), 202);
    editor.ScrollLines(1000);
    editor.AppendText(QStringLiteral("\r\n33 "));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(editor.FirstVisibleLine(), held + 50);
}

TYPED_TEST(Contract, WrappedPartsAreLines) {
    auto& editor = this->editor;
    const ByteBuffer b(100, 0x3C); // one hex line would be 300 characters
    QString oneLine;
    for (size_t i = 0; i < b.size(); ++i)
        oneLine += QStringLiteral("3C ");
    editor.SetWordWrap(true);
    EXPECT_TRUE(editor.WordWrap());
    editor.SetText(oneLine + QStringLiteral("\r\nAB"));
    const int n = editor.LineCount();
    ASSERT_GT(n, 3);
    QString joined;
    for (int i = 0; i < n - 1; ++i) {
        EXPECT_EQ(editor.LineStart(i), joined.size()) << i;
        EXPECT_EQ(editor.LineOfChar(int(joined.size())), i);
        joined += editor.GetLine(i);
    }
    EXPECT_EQ(joined, oneLine);
    EXPECT_EQ(editor.GetLine(n - 1), QStringLiteral("AB"));
    EXPECT_EQ(editor.LineStart(n - 1), oneLine.size() + 1);
    EXPECT_EQ(editor.GetText(), oneLine + QStringLiteral("\r\nAB")); // soft breaks are not text
    ByteBuffer parsed, want = b;
    want.push_back(0xAB);
    ParseEditor(kViewHex, editor, parsed);
    EXPECT_EQ(parsed, want);

    editor.resize(250, 300); // narrower: more lines
    EXPECT_GT(editor.LineCount(), n);
    editor.SetWordWrap(false);
    EXPECT_FALSE(editor.WordWrap());
    EXPECT_EQ(editor.LineCount(), 2);
    EXPECT_EQ(editor.GetLine(0), oneLine);
}

// ---- the view's own behaviour ---------------------------------------------------------------

class TextMode : public ::testing::Test {
protected:
    BufferView view;
    int cell = 0;
    int lineHeight = 0;

    void SetUp() override {
        Prepare(view);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QFontMetrics fm(view.font());
        cell = fm.horizontalAdvance(u'0');
        lineHeight = fm.lineSpacing();
    }

    // The middle of the character cell at (row, column) of the view as it stands.
    QPoint CellPoint(int row, int column) const {
        return QPoint(4 + column * cell + cell / 2,
                      2 + (row - view.FirstVisibleLine()) * lineHeight + lineHeight / 2);
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), Qt::LeftButton,
                          buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }
};

TEST_F(TextMode, IsReadOnlyAndFocusable) {
    view.SetText(QStringLiteral("12 "));
    QTest::keyClicks(&view, QStringLiteral("ab\r"));
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(view.GetText(), QStringLiteral("12 "));
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
}

TEST_F(TextMode, WrapsAtTheCellsThatFitTheViewport) {
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the receive window
    view.SetWordWrap(true);
    const int columns = view.WrapColumns();
    ASSERT_GT(columns, 10);
    EXPECT_EQ(columns, (view.viewport()->width() - 8) / cell);
    const QString line(columns * 3 + 5, u'7');
    view.SetText(line);
    ASSERT_EQ(view.LineCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view.GetLine(i).size(), columns) << i;
    EXPECT_EQ(view.GetLine(3).size(), 5);

    // Full-width characters take two cells and are never split from their pair partner.
    const QString wide = QString(columns, QChar(0x3042)) + QString::fromUtf16(u"\U0001F600\U0001F600");
    view.SetText(wide);
    for (int i = 0; i < view.LineCount(); ++i) {
        EXPECT_LE(view.GetLine(i).size(), columns / 2 + 1) << i;
        EXPECT_FALSE(view.GetLine(i).front().isLowSurrogate()) << i;
    }
    EXPECT_EQ(view.GetText(), wide);

    // A narrower view wraps again; the horizontal bar stays out of it while wrapping.
    const int before = view.LineCount();
    view.resize(300, 300);
    EXPECT_LT(view.WrapColumns(), columns);
    EXPECT_GT(view.LineCount(), before);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
}

TEST_F(TextMode, AppendsWrapAsTheWholeTextWould) {
    view.SetWordWrap(true);
    std::mt19937 rng(7);
    // Words, spaces, wide characters (0xFF shows as a two-cell glyph) and lines of a few rows.
    ByteBuffer b;
    size_t shown = 0;
    for (int piece = 0; piece < 200; ++piece) {
        for (size_t n = rng() % 50; n > 0; --n) {
            const unsigned r = rng() % 200;
            b.push_back(r < 1 ? 0x0A : r < 10 ? 0xFF : r < 40 ? 0x20 : uint8_t('A' + r % 26));
        }
        view.AppendText(FormatAppend(b, shown, kViewAscii));
        shown = b.size();
    }
    BufferView whole;
    Prepare(whole);
    whole.SetWordWrap(true);
    ASSERT_EQ(whole.WrapColumns(), view.WrapColumns());
    whole.SetText(view.GetText());
    ASSERT_EQ(view.LineCount(), whole.LineCount());
    for (int i = 0; i < view.LineCount(); ++i)
        ASSERT_EQ(view.LineStart(i), whole.LineStart(i)) << i;
}

TEST_F(TextMode, ScrollBarsFollowTheLines) {
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QStringLiteral("line\n");
    view.SetText(text); // 100 lines and an empty last one
    QScrollBar* v = view.verticalScrollBar();
    const int visible = v->pageStep();
    ASSERT_GT(visible, 5);
    EXPECT_EQ(v->maximum(), 101 - visible);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    view.AppendText(QString(400, u'x'));
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
}

TEST_F(TextMode, KeysScrollTheViewAndMoveTheCaret) {
    view.SetText(FormatBytes(ByteBuffer(16 * 300, 0x11), kViewHex));
    const int visible = view.verticalScrollBar()->pageStep();
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.FirstVisibleLine(), 1);
    EXPECT_EQ(view.LineOfChar(-1), 1);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(view.FirstVisibleLine(), 1 + visible);
    EXPECT_EQ(view.LineOfChar(-1), 1 + visible);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.CaretPos(), view.LineStart(1 + visible) + 48);
    QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectionLength(), 48);
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view.CaretPos(), view.TextLength());
    EXPECT_EQ(view.FirstVisibleLine(), view.verticalScrollBar()->maximum());
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.LineOfChar(-1), 298);
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view.CaretPos(), 0);
    EXPECT_EQ(view.FirstVisibleLine(), 0);
    QTest::keyClick(&view, Qt::Key_Up); // at the top: stays
    QTest::keyClick(&view, Qt::Key_PageUp);
    EXPECT_EQ(view.FirstVisibleLine(), 0);
    EXPECT_EQ(view.CaretPos(), 0);
}

TEST_F(TextMode, MouseSelectsAndCtrlCCopiesWithLineFeeds) {
    view.SetText(QStringLiteral("12 34 56\r\nAB CD EF\r\nxy"));
    Mouse(QEvent::MouseButtonPress, CellPoint(0, 3) - QPoint(cell / 2, 0)); // left edge of "34"
    Mouse(QEvent::MouseMove, CellPoint(1, 5) - QPoint(cell / 2, 0));
    Mouse(QEvent::MouseButtonRelease, CellPoint(1, 5) - QPoint(cell / 2, 0));
    EXPECT_EQ(view.CaretPos(), 3);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("34 56\nAB CD"));
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("34 56\nAB CD"));

    // Shift-click moves the end, the start stays.
    Mouse(QEvent::MouseButtonPress, CellPoint(2, 1) + QPoint(cell / 2, 0), Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, CellPoint(2, 1) + QPoint(cell / 2, 0), Qt::ShiftModifier);
    EXPECT_EQ(view.CaretPos(), 3);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("34 56\nAB CD EF\nxy"));

    // A click past the end of a line lands at its end; below the text, on the last line.
    Mouse(QEvent::MouseButtonPress, CellPoint(0, 30));
    Mouse(QEvent::MouseButtonRelease, CellPoint(0, 30));
    EXPECT_EQ(view.CaretPos(), 8);
    EXPECT_EQ(view.SelectionLength(), 0);
    Mouse(QEvent::MouseButtonPress, CellPoint(12, 0));
    EXPECT_EQ(view.LineOfChar(-1), 2);
}

TEST_F(TextMode, DoubleClickSelectsAWordAndCtrlASelectsAll) {
    view.SetText(QStringLiteral("12 34 56\r\nAB"));
    Mouse(QEvent::MouseButtonDblClick, CellPoint(0, 4));
    EXPECT_EQ(view.SelectedText(), QStringLiteral("34"));
    Mouse(QEvent::MouseButtonDblClick, CellPoint(0, 5)); // a space: just that character
    EXPECT_EQ(view.SelectedText(), QStringLiteral(" "));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.CaretPos(), 0);
    EXPECT_EQ(view.SelectionLength(), view.TextLength());
}

TEST_F(TextMode, ContextMenuCopiesAndSelectsAll) {
    view.SetText(QStringLiteral("AB\r\nCD"));
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("コピー"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("すべて選択"));
    EXPECT_FALSE(actions[0]->isEnabled()); // nothing selected yet
    actions[1]->trigger();
    EXPECT_EQ(view.SelectionLength(), 5);
    menu.reset(view.CreateContextMenu());
    ASSERT_TRUE(menu->actions()[0]->isEnabled());
    QApplication::clipboard()->clear();
    menu->actions()[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("AB\nCD"));
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST_F(TextMode, NoRepaintUntilTheOutermostEndUpdate) {
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    view.BeginUpdate();
    view.BeginUpdate();
    view.SetText(QStringLiteral("AB\r\nCD"));
    view.ScrollLines(1);
    QApplication::processEvents();
    view.EndUpdate();
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    view.EndUpdate();
    EXPECT_TRUE(WaitFor([&] { return counter.paints > 0; }));
    view.EndUpdate(); // unbalanced: harmless
    view.SetText(QStringLiteral("EF"));
    EXPECT_TRUE(WaitFor([&] { return counter.paints > 1; }));
}

TEST_F(TextMode, AStreamOfAppendsRepaintsAndEndsPainted) {
    PaintCounter counter;
    view.viewport()->installEventFilter(&counter);
    QApplication::processEvents();
    counter.paints = 0;
    size_t shown = 0;
    for (int i = 0; i < 300; ++i) {
        view.AppendText(FormatBytes(ByteBuffer(64, uint8_t(i)), kViewHex, shown));
        shown += 64;
        QApplication::processEvents();
    }
    EXPECT_LT(counter.paints, 300); // folded together, however fast the loop ran
    const int before = counter.paints;
    // The last append is painted within a repaint interval, at the bottom.
    EXPECT_TRUE(WaitFor([&] { return counter.paints > before; }));
    EXPECT_EQ(view.FirstVisibleLine(), view.verticalScrollBar()->maximum());
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.palette().color(QPalette::Base);
    int inked = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = image.height() - 3 * lineHeight; y < image.height(); ++y)
            inked += image.pixelColor(x, y) != base;
    EXPECT_GT(inked, 20);
}

// Pixels in a band of the image that differ from the base colour, and those of a colour.
struct Ink {
    int notBase = 0;
    int ofColour = 0;
    int dark = 0;
};
Ink InkIn(const QImage& image, int top, int bottom, QColor base, QColor colour) {
    Ink ink;
    for (int y = std::max(0, top); y < std::min(image.height(), bottom); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ink.notBase += c != base;
            ink.ofColour += c == colour;
            ink.dark += qGray(c.rgb()) < 128;
        }
    return ink;
}

TEST_F(TextMode, DrawsTheTextAndTheSelection) {
    view.SetText(QStringLiteral("88 88 88 88\r\n\r\n"));
    const QPalette pal = view.palette();
    QImage image = view.viewport()->grab().toImage();
    const int width = view.viewport()->width();
    ASSERT_GT(image.width(), 0);
    const Ink first = InkIn(image, 2, 2 + lineHeight, pal.color(QPalette::Base), pal.color(QPalette::Text));
    EXPECT_GT(first.notBase, 50);
    EXPECT_GT(first.dark, 20); // glyphs, antialiased towards the text colour
    EXPECT_EQ(InkIn(image, 2 + lineHeight, 2 + 3 * lineHeight, pal.color(QPalette::Base), QColor()).notBase,
              0);
    // Nothing right of the text's last cell.
    Ink right;
    for (int y = 2; y < 2 + lineHeight; ++y)
        for (int x = 4 + 12 * cell; x < width; ++x)
            right.notBase += image.pixelColor(x, y) != pal.color(QPalette::Base);
    EXPECT_EQ(right.notBase, 0);

    view.SetCaretPos(0);
    view.SetSelectionLength(5);
    image = view.viewport()->grab().toImage();
    const Ink selected =
        InkIn(image, 2, 2 + lineHeight, pal.color(QPalette::Base), pal.color(QPalette::Highlight));
    EXPECT_GE(selected.ofColour, 5 * cell * lineHeight / 2);
    EXPECT_EQ(image.pixelColor(4 + 6 * cell + 1, 2 + lineHeight - 1), pal.color(QPalette::Base));
}

TEST_F(TextMode, DroppedFilesReachTheHookInOrder) {
    const auto mime = FileDrag({QStringLiteral("/tmp/first.bin"), QStringLiteral("/tmp/second.txt")});
    EXPECT_FALSE(Drop(view, mime.get())); // no hook: not taken
    QStringList got;
    int calls = 0;
    view.onFilesDropped = [&](const QStringList& paths) {
        got = paths;
        ++calls;
    };
    EXPECT_TRUE(Drop(view, mime.get()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, QStringList({QStringLiteral("/tmp/first.bin"), QStringLiteral("/tmp/second.txt")}));
    QMimeData text;
    text.setText(QStringLiteral("41"));
    EXPECT_FALSE(Drop(view, &text));
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    EXPECT_FALSE(Drop(view, &web));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(view.GetText(), QString());
}

} // namespace

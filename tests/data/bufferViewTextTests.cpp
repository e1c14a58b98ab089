// The receive view holding text: its own keys, mouse, wrap, copy, menu and drops (the contract it
// shares with TextEditor is in editorContractTests.cpp).
#include "data/bufferView.h"
#include "support/dropEvents.h"

#include "data/editorPlaces.h"

#include "data/codec.h"
#include "data/testText.h"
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

// ---- the view's own behaviour ---------------------------------------------------------------

class TextMode : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every case starts with a view of its own,
    // which outlives the locals of the test body.
    BufferView view;
    int cell = 0;
    int lineHeight = 0;

    void SetUp() override {
        ShowAlone(view);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        const QFontMetrics fm(view.font());
        // The width of '0' stands for one cell, so the pixel arithmetic in these tests relies on a
        // fixed-pitch font.
        cell = fm.horizontalAdvance(u'0');
        lineHeight = fm.lineSpacing();
    }

    // The middle of the character cell at (row, column) of the view as it stands.
    QPoint CellPoint(int row, int column) const {
        // Text begins 4 pixels from the left and 2 from the top of the viewport. With 8-pixel
        // cells, column 3 gives x = 4 + 24 + 4 = 32. The row counts from the start of the text, so
        // the scroll position is subtracted.
        return QPoint(4 + column * cell + cell / 2,
                      2 + (row - view.FirstVisibleLine()) * lineHeight + lineHeight / 2);
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The button state describes what is held after the event: a release leaves nothing held,
        // while a move with the left button down is a drag.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), Qt::LeftButton,
                          buttons, modifiers);
        // sendEvent delivers before it returns, so a test can check the view on the next line
        // without waiting.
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
    // A bar that appeared once the text grew would narrow the viewport and make the column count
    // read below out of date.
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // as in the receive window
    view.SetWordWrap(true);
    const int columns = view.WrapColumns();
    ASSERT_GT(columns, 10);
    // The 8 pixels are twice the 4-pixel left offset used by CellPoint. Integer division drops a
    // cell that fits only partly.
    EXPECT_EQ(columns, (view.viewport()->width() - 8) / cell);
    // Three full rows and a remainder of 5 characters, hence four lines.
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
        // Sizes count UTF-16 units, so a surrogate pair counts as two. With 11 columns a row fits
        // 5 wide characters: rows of 5 and 5, then one character and two pairs, also 5 units,
        // within the limit of 6.
        EXPECT_LE(view.GetLine(i).size(), columns / 2 + 1) << i;
        EXPECT_FALSE(view.GetLine(i).front().isLowSurrogate()) << i;
    }
    // Wrapping must not leak into the text: the row breaks are not returned as characters.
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
    // The fixed seed gives the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Words, spaces, wide characters (0xFF shows as a two-cell glyph) and lines of a few rows.
    ByteBuffer b;
    // Number of bytes of b already passed on; FormatAppend gets the whole buffer together with
    // this position.
    size_t shown = 0;
    for (int piece = 0; piece < 200; ++piece) {
        // The length is drawn once, from 0 to 49, so some appends may be empty and the joins fall
        // anywhere within a row or word.
        for (size_t n = rng() % 50; n > 0; --n) {
            const unsigned r = rng() % 200;
            // Of the 200 values, 0 gives a line feed, 1 to 9 give 0xFF, 10 to 39 a space and the
            // rest a letter; 40, for instance, gives 'O', as 40 % 26 is 14.
            b.push_back(r < 1 ? 0x0A : r < 10 ? 0xFF : r < 40 ? 0x20 : uint8_t('A' + r % 26));
        }
        view.AppendText(FormatAppend(b, shown, kViewAscii));
        shown = b.size();
    }
    BufferView whole;
    ShowAlone(whole);
    whole.SetWordWrap(true);
    // The comparison means something only if both views wrap at the same width, so a difference
    // stops the test here.
    ASSERT_EQ(whole.WrapColumns(), view.WrapColumns());
    whole.SetText(view.GetText());
    // Equal counts are asserted first because the loop uses the same index in both views.
    // Comparing line starts then finds a row broken elsewhere even when the totals agree.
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
    // The last scroll position puts the final line at the bottom: with 20 visible lines the
    // maximum is 101 - 20 = 81.
    EXPECT_EQ(v->maximum(), 101 - visible);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    view.AppendText(QString(400, u'x'));
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
}

TEST_F(TextMode, KeysScrollTheViewAndMoveTheCaret) {
    // 16 bytes to a line make 300 lines, numbered 0 to 299, enough to page through.
    view.SetText(FormatBytes(ByteBuffer(16 * 300, 0x11), kViewHex));
    const int visible = view.verticalScrollBar()->pageStep();
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.FirstVisibleLine(), 1);
    // Passing -1 asks for the line holding the caret.
    EXPECT_EQ(view.LineOfChar(-1), 1);
    QTest::keyClick(&view, Qt::Key_PageDown);
    EXPECT_EQ(view.FirstVisibleLine(), 1 + visible);
    EXPECT_EQ(view.LineOfChar(-1), 1 + visible);
    QTest::keyClick(&view, Qt::Key_End);
    // A hex line has 16 bytes of three characters each, so its end is 48 characters after its
    // start.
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
    // Half a cell left of the middle is the left edge of column 5, the boundary just after "CD".
    Mouse(QEvent::MouseMove, CellPoint(1, 5) - QPoint(cell / 2, 0));
    Mouse(QEvent::MouseButtonRelease, CellPoint(1, 5) - QPoint(cell / 2, 0));
    // Once text is selected, CaretPos gives the start of the selection, not the end where the
    // mouse was released.
    EXPECT_EQ(view.CaretPos(), 3);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("34 56\nAB CD"));
    // Emptied first, so that text left from an earlier copy cannot satisfy the check.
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
    // "12 34 56" has 8 characters, so column 30 is cut back to position 8.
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
    // The caller owns the menu that CreateContextMenu returns; the pointers in actions are not
    // used after the reset below deletes it.
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("コピー"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("すべて選択"));
    EXPECT_FALSE(actions[0]->isEnabled()); // nothing selected yet
    actions[1]->trigger();
    // The line break counts as one character although it was set as \r\n: 2 + 1 + 2 = 5.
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
        // Returning false passes the event on, so the widget still paints while being counted.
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
    // Gives a pending paint the chance to arrive, so that the zero below proves repaints were held
    // back. The first EndUpdate closes just the inner of the two levels.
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
    // Paints left over from showing the view were handled just above and must not count towards
    // the stream.
    counter.paints = 0;
    size_t shown = 0;
    for (int i = 0; i < 300; ++i) {
        // 64 bytes make four hex lines per append. The fill value wraps to 0 after 255, and shown
        // tells the formatter how many bytes came before.
        view.AppendText(FormatBytes(ByteBuffer(64, uint8_t(i)), kViewHex, shown));
        shown += 64;
        QApplication::processEvents();
    }
    EXPECT_LT(counter.paints, 300); // folded together, however fast the loop ran
    const int before = counter.paints;
    // The last append is painted within a repaint interval, at the bottom.
    EXPECT_TRUE(WaitFor([&] { return counter.paints > before; }));
    // The view has followed the appended text down to the end.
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
// Scans the rows from top up to but excluding bottom, clipped to the image. An invalid colour such
// as QColor() equals no pixel, so ofColour then stays 0.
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
    // One line of 11 characters followed by two empty ones, which have to stay blank.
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
    // Glyphs cover part of the highlight, so half the area of the five cells is enough: with cells
    // of 8 by 16 pixels, 320 pixels.
    EXPECT_GE(selected.ofColour, 5 * cell * lineHeight / 2);
    // Probes the bottom pixel row in column 6, past the selection that ends at column 5 and
    // beneath the digits, where the plain background must show.
    EXPECT_EQ(image.pixelColor(4 + 6 * cell + 1, 2 + lineHeight - 1), pal.color(QPalette::Base));
}

TEST_F(TextMode, DroppedFilesReachTheHookInOrder) {
    const auto mime = FileDrag({QStringLiteral("/tmp/first.bin"), QStringLiteral("/tmp/second.txt")});
    EXPECT_FALSE(Drop(view, mime.get())); // no hook: not taken
    QStringList got;
    int calls = 0;
    // The hook refers to locals of this test while the view outlives them, so no drop may follow
    // once the body has ended.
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
    // A URL that names no local file is refused like plain text, and the hook is not called.
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    EXPECT_FALSE(Drop(view, &web));
    EXPECT_EQ(calls, 1);
    // Neither the accepted drop nor the refused ones put text into the view.
    EXPECT_EQ(view.GetText(), QString());
}

} // namespace

// The receive view drawn from bytes against the same view holding the text ShowBuffer of the
// whole buffer gives (its rows come from laying out that text, not from the byte arithmetic),
// and against the plain text model: every editor operation, the copy and the pixels agree.
#include "data/bufferView.h"

#include "data/codec.h"
#include "data/fakeDataEditor.h"
#include "data/testText.h"
#include "platform/qtPlatform.h"
#include "support/dropEvents.h"
#include "support/repeatedBytes.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace {

ByteBuffer Text(const char* s) {
    // The terminating zero is left out, since in these tests a zero byte is data of its own.
    return ByteBuffer(s, s + std::strlen(s));
}

// The vertical scroll bar is always on, so that the viewport keeps its width as rows are added.
// Otherwise the wrap columns could change when the bar appeared, and two views would differ for
// that reason alone.
template <typename View> void Prepare(View& view, int width, bool wrap) {
    view.setFont(platform::JapaneseFixedFont(12));
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.SetWordWrap(wrap);
    view.resize(width, 200);
    view.show();
}

// Bytes that make the cases: breaks, zeros, blanks, tabs, wide and control characters.
ByteBuffer RandomBytes(std::mt19937& rng, size_t n) {
    static const uint8_t picks[] = {0x00, 0x0D, 0x0A, 0x20, 0x09, 'A', 'z', '_', 0x82, 0xA0, 0xE5, 0xFF, 0x01};
    ByteBuffer b(n);
    // About one byte in three is fully random; the rest come from `picks`, so that CR, LF and
    // zeros often stand next to each other and at the edges of appends.
    for (uint8_t& x : b)
        x = rng() % 3 == 0 ? uint8_t(rng()) : picks[rng() % sizeof picks];
    return b;
}

// ref holds text; without wrap, plain (the text model) fed by ShowBuffer too.
void ExpectSame(const BufferView& view, const BufferView& ref, const std::string& where,
                const FakeDataEditor* plain = nullptr) {
    SCOPED_TRACE(where);
    // The reference must hold text. Bound to a buffer, it would be laid out by the code under test
    // and the comparison would prove nothing.
    ASSERT_EQ(ref.BoundBuffer(), nullptr);
    if (plain) {
        ASSERT_EQ(view.GetText(), plain->GetText());
        ASSERT_EQ(view.LineCount(), plain->LineCount());
        // Runs from -1 to two past the last line, so that the answers for lines out of range have
        // to agree too.
        for (int i = -1; i <= plain->LineCount() + 1; ++i)
            ASSERT_EQ(view.GetLine(i), plain->GetLine(i)) << i;
    }
    ASSERT_EQ(view.TextLength(), ref.TextLength());
    ASSERT_EQ(view.LineCount(), ref.LineCount());
    ASSERT_EQ(view.GetText(), ref.GetText());
    const int length = ref.TextLength();
    for (int i = -1; i <= ref.LineCount() + 1; ++i) {
        ASSERT_EQ(view.GetLine(i), ref.GetLine(i)) << i;
        ASSERT_EQ(view.LineStart(i), ref.LineStart(i)) << i;
    }
    for (int p = -1; p <= length + 1; ++p) {
        ASSERT_EQ(view.CharAt(p), ref.CharAt(p)) << p;
        // LineOfChar is compared from position 0 on, while CharAt is also compared at -1.
        if (p >= 0) {
            ASSERT_EQ(view.LineOfChar(p), ref.LineOfChar(p)) << p;
        }
    }
    // The scroll ranges would show a wrong row total or widest row even where the texts agree.
    ASSERT_EQ(view.verticalScrollBar()->maximum(), ref.verticalScrollBar()->maximum());
    ASSERT_EQ(view.horizontalScrollBar()->maximum(), ref.horizontalScrollBar()->maximum());
}

struct Case {
    int mode;
    bool wrap;
    int width;
};

class Property : public ::testing::TestWithParam<Case> {};

// The mode is used as an index into the names, so the three mode constants have to be 0, 1 and 2
// in the order hex, decimal, ascii.
std::string Name(const Case& c) {
    static const char* const modes[] = {"hex", "decimal", "ascii"};
    return std::string(modes[c.mode]) + (c.wrap ? "_wrap_" : "_nowrap_") + std::to_string(c.width);
}
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return Name(info.param); }
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of its raw bytes. It has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) { *os << Name(c); }

TEST_P(Property, RandomReceptionsShowWhatShowBufferOfTheWholeBufferShows) {
    const Case s = GetParam();
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        BufferView view, ref;
        FakeDataEditor plainModel;
        // The plain model knows no wrapping, so its lines can be compared only when the views do
        // not wrap either.
        const FakeDataEditor* plain = s.wrap ? nullptr : &plainModel;
        Prepare(view, s.width, s.wrap);
        Prepare(ref, s.width, s.wrap);
        ByteBuffer buffer;
        view.ShowBytes(buffer, s.mode);
        for (int step = 0; step < 24; ++step) {
            const size_t before = buffer.size();
            // Every fifth step adds up to 89 bytes, the others up to 8 and sometimes none, so that
            // both appends within a row and appends over many rows occur.
            const ByteBuffer more = RandomBytes(rng, rng() % (step % 5 == 4 ? 90 : 9));
            buffer.insert(buffer.end(), more.begin(), more.end());
            // The view extends its layout from `before`, while the reference below lays out the
            // whole text again. An error in carrying on from the old end shows as a difference
            // between the two.
            view.BytesAppended(buffer, before, s.mode);
            ShowBuffer(s.mode, ref, buffer);
            ShowBuffer(s.mode, plainModel, buffer);
            ExpectSame(view, ref, "seed " + std::to_string(seed) + " step " + std::to_string(step), plain);
            // An ASSERT inside ExpectSame leaves that function alone; without this check the loop
            // would run on after a failure.
            if (HasFatalFailure())
                return;
        }
        // A mode switch, both ways round, then more data and a selection.
        for (int next : {(s.mode + 1) % 3, (s.mode + 2) % 3, s.mode}) {
            // Appending follows the end; ShowBuffer alone keeps the top.
            view.verticalScrollBar()->setValue(3);
            ref.verticalScrollBar()->setValue(3);
            // Checked before the switch as well as after it, so that a difference found below
            // belongs to the switch and not to the scroll position it began with.
            ASSERT_EQ(view.FirstVisibleLine(), ref.FirstVisibleLine());
            // The modes are visited so that the last one is the starting mode again: a case
            // starting in mode 1 goes through 2, 0 and 1. The buffer is the same, so the rows have
            // to be rebuilt because of the mode alone.
            view.ShowBytes(buffer, next);
            ShowBuffer(next, ref, buffer);
            ShowBuffer(next, plainModel, buffer);
            ExpectSame(view, ref, "switched to " + std::to_string(next), plain);
            ASSERT_EQ(view.FirstVisibleLine(), ref.FirstVisibleLine());
            const size_t before = buffer.size();
            const ByteBuffer more = RandomBytes(rng, 17);
            buffer.insert(buffer.end(), more.begin(), more.end());
            view.BytesAppended(buffer, before, next);
            ShowBuffer(next, ref, buffer);
            ShowBuffer(next, plainModel, buffer);
            ExpectSame(view, ref, "appended after the switch", plain);
            // The casts give both pointers the same type, which the braced list needs. Caret and
            // selection are set through the common interface, so positions mean the same for bytes
            // and for text.
            for (DataEditor* e : {static_cast<DataEditor*>(&view), static_cast<DataEditor*>(&ref)}) {
                e->SetCaretPos(5);
                e->SetSelectionLength(23);
            }
            ASSERT_EQ(view.SelectedText(), ref.SelectedText());
            ASSERT_EQ(view.CaretPos(), ref.CaretPos());
            ASSERT_EQ(view.SelectionLength(), ref.SelectionLength());
            // The append left the view at its end while the reference kept its top. Both go back
            // to the first row and column, so that the images cover the same part.
            view.ScrollLines(-1000);
            ref.ScrollLines(-1000);
            view.horizontalScrollBar()->setValue(0);
            ref.horizontalScrollBar()->setValue(0);
            // The viewports: scroll bars wait for the end of an append's repaint interval.
            const QImage mine = view.viewport()->grab().toImage(), theirs = ref.viewport()->grab().toImage();
            if (mine != theirs) {
                // On a mismatch both images are written out before the ASSERT ends the test, so
                // that they can be compared by eye.
                mine.save("/tmp/bv_mine.png");
                theirs.save("/tmp/bv_ref.png");
            }
            ASSERT_EQ(mine, theirs) << "pixels after switching to " << next;
        }
        // Wrapping follows the viewport's width.
        const int columns = view.WrapColumns();
        view.resize(s.width + 37, 200);
        ref.resize(s.width + 37, 200);
        // The wider viewport has to change the columns of a wrapping view and leave those of an
        // unwrapped one alone; otherwise the comparison after it would not exercise a new layout.
        ASSERT_EQ(view.WrapColumns() != columns, s.wrap);
        ASSERT_EQ(view.WrapColumns(), ref.WrapColumns());
        ExpectSame(view, ref, "resized", plain);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, Property,
                         ::testing::Values(Case{kViewHex, false, 300}, Case{kViewHex, true, 90}, Case{kViewHex, true, 170},
                                           Case{kViewDecimal, false, 300}, Case{kViewDecimal, true, 110},
                                           Case{kViewAscii, false, 300}, Case{kViewAscii, true, 60},
                                           Case{kViewAscii, true, 140}),
                         CaseName);

class BufferViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prepare(view, 300, true);
        Prepare(ref, 300, true);
        // Keys and mouse events are sent to this view, so its window has to be on screen before a
        // test starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Set after Prepare, so that showing and resizing the view are not counted as changes.
        view.SetOnChange([this] { ++changes; });
    }
    BufferView view;
    BufferView ref; // fed text only
    int changes = 0;
};

TEST_F(BufferViewTest, SplitCrLfStaysOneBreakAndZeroBytesShowNothing) {
    ByteBuffer b = Text("ab\r");
    view.ShowBytes(b, kViewAscii);
    // The appends give a b CR 00 00 LF c CR LF. The zeros between CR and LF show nothing and do
    // not part the break, and the last CR and LF join although they come in two appends. A break
    // counts as one position, so the length is 5, although GetText writes it as two characters.
    for (const ByteBuffer& more : {Bytes({0}), Bytes({0, '\n'}), Text("c\r"), Text("\n")}) {
        const size_t before = b.size();
        b.insert(b.end(), more.begin(), more.end());
        view.BytesAppended(b, before, kViewAscii);
    }
    EXPECT_EQ(view.GetText(), QStringLiteral("ab\r\nc\r\n"));
    EXPECT_EQ(view.LineCount(), 2);
    EXPECT_EQ(view.TextLength(), 5);
}

TEST_F(BufferViewTest, SameTextKeepsCaretAndSelectionAnotherResetsThemAndKeepsTheTopLine) {
    ByteBuffer a(2000, 0x41), same(2000, 0x41), other(2000, 0x42);
    view.ShowBytes(a, kViewHex);
    view.ScrollLines(10);
    view.SetCaretPos(30);
    view.SetSelectionLength(6);
    // Reset here, so that the counts below cover the later ShowBytes calls alone.
    changes = 0;
    view.ShowBytes(same, kViewHex); // another channel holding the same bytes
    // The view has to move to the new buffer even though nothing visible changes; otherwise it
    // would go on drawing from the first channel.
    EXPECT_EQ(view.BoundBuffer(), &same);
    EXPECT_EQ(view.CaretPos(), 30);
    EXPECT_EQ(view.SelectionLength(), 6);
    EXPECT_EQ(changes, 0);
    // Rewritten in place with the same size: seen as new.
    std::fill(same.begin(), same.end(), 0x42);
    // Address and size are the same as at the last call, so neither can tell that the contents are
    // new. The caret and selection go back to 0, the top line stays at 10 and one change is
    // reported.
    view.ShowBytes(same, kViewHex);
    EXPECT_EQ(view.CaretPos(), 0);
    EXPECT_EQ(view.SelectionLength(), 0);
    EXPECT_EQ(view.FirstVisibleLine(), 10);
    EXPECT_EQ(view.GetText(), FormatBytes(other, kViewHex));
    EXPECT_EQ(changes, 1);
}

TEST_F(BufferViewTest, ARewrittenBufferNotYetShownAgainIsReadOnlyWithinItsSize) {
    std::mt19937 rng(7);
    ByteBuffer b = RandomBytes(rng, 5000);
    for (int mode : {kViewHex, kViewAscii}) {
        view.ShowBytes(b, mode);
        // With everything selected, the calls made while the buffer is empty have the whole old
        // range to deal with.
        view.SelectAll();
        ByteBuffer saved = b;
        b.clear();
        b.shrink_to_fit(); // the old storage is gone
        (void)view.grab();
        (void)view.GetText();
        (void)view.GetLine(3);
        // The same bytes come back, possibly at another address, so the view has to take up the
        // new storage before it is compared with the reference.
        b = saved;
        view.ShowBytes(b, mode);
        ShowBuffer(mode, ref, b);
        ExpectSame(view, ref, "shown again");
    }
}

TEST_F(BufferViewTest, SetTextAndTypedTextTakeTheNewBytesAsText) {
    view.SetText(QStringLiteral("typed\r"));
    ref.SetText(QStringLiteral("typed\r"));
    EXPECT_EQ(view.BoundBuffer(), nullptr);
    // The held text ends in CR and the new bytes begin with LF, so the two have to be joined
    // across the append just as the reference joins them.
    ByteBuffer b = Text("\nxy");
    view.BytesAppended(b, 0, kViewAscii);
    ref.AppendText(FormatAppend(b, 0, kViewAscii));
    ExpectSame(view, ref, "text then bytes");
    // Emptied (the clear button), the next bytes bind it again.
    view.SetText(QString());
    view.BytesAppended(b, 0, kViewHex);
    // An emptied view holds no text to keep, so the append binds it to the buffer instead of
    // adding text.
    EXPECT_EQ(view.BoundBuffer(), &b);
    EXPECT_EQ(view.GetText(), QStringLiteral("0A 78 79 "));
    // Editing a line turns the view back into one that holds text, because the bound bytes must
    // not be changed through it.
    view.PutLine(0, QStringLiteral("0A"));
    EXPECT_EQ(view.GetText(), QStringLiteral("0A"));
    EXPECT_EQ(view.BoundBuffer(), nullptr);
}

TEST_F(BufferViewTest, ParsingTheViewIntoItsOwnBufferParsesWhatItShowed) {
    const ByteBuffer original = Bytes({'A', 0, '\n', 'B', '\r', 0x82, 0x41, 0x0D, 0x0A});
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        // `expected` is parsed from the reference's text and not copied from `original`: in ASCII
        // the zero byte shows nothing, so it cannot come back.
        ByteBuffer b = original, expected;
        ShowBuffer(mode, ref, b);
        ParseEditor(mode, ref, expected);
        view.ShowBytes(b, mode);
        // Source and target are the same storage here: the view draws from b while b is being
        // replaced. The result has to match what was shown before the call.
        ParseEditor(mode, view, b);
        EXPECT_EQ(b, expected) << mode;
    }
}

// Rows so narrow that a value breaks across two: its text parsed line by line would read other
// bytes; a view drawn from bytes gives them as they are (and does so past an int's lines).
TEST_F(BufferViewTest, ParsingAViewDrawnFromBytesGivesThemHoweverNarrowItsRows) {
    std::mt19937 rng(4);
    const ByteBuffer original = RandomBytes(rng, 300);
    BufferView narrow;
    Prepare(narrow, 40, true);
    for (int mode : {kViewHex, kViewDecimal}) {
        ByteBuffer b = original, parsed;
        narrow.ShowBytes(b, mode);
        // A hex value takes three columns with its blank and a decimal one four, so fewer columns
        // than that make certain that values are broken over rows.
        ASSERT_LT(narrow.WrapColumns(), mode == kViewHex ? 3 : 4);
        ParseEditor(mode, narrow, parsed);
        EXPECT_EQ(parsed, original) << mode;
        // Parsing into the bound buffer has to give the same bytes and leave the view bound to it.
        ParseEditor(mode, narrow, b); // into the buffer it draws from
        EXPECT_EQ(b, original) << mode;
        EXPECT_EQ(narrow.BoundBuffer(), &b);
    }
    // A held text is parsed as text.
    narrow.SetText(QStringLiteral("41 42"));
    ByteBuffer parsed;
    ParseEditor(kViewHex, narrow, parsed);
    EXPECT_EQ(parsed, Bytes({0x41, 0x42}));
}

TEST_F(BufferViewTest, MouseKeysCopyAndMenuWorkOnDrawnBytes) {
    ByteBuffer b = Text("hello world\r\nsecond line");
    view.ShowBytes(b, kViewAscii);
    const int cell = QFontMetrics(view.font()).horizontalAdvance(u'0');
    // The 4 skips the margin left of the first cell, and the half cell puts the point inside a
    // character. Column 7 is the o of "world", which starts at column 6, so the double click has
    // to extend both ways.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4 + 7 * cell + cell / 2, 8));
    EXPECT_EQ(view.SelectedText(), QStringLiteral("world"));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    // Home puts the caret at the start of the first line. Shift with Down and then End extends
    // from there to the end of the second line, over the break, which reads as a single LF.
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), QStringLiteral("hello world\nsecond line"));
    // The click also drops the selection, which is why the copy entry of the menu below is
    // disabled.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4 + 3 * cell, 8));
    EXPECT_EQ(view.CaretPos(), 3);
    // The caller owns the menu it is given; the unique_ptr deletes it at the end of the test.
    std::unique_ptr<QMenu> menu(view.CreateContextMenu());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("コピー"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    menu->actions()[1]->trigger();
    EXPECT_EQ(view.SelectedText(), QStringLiteral("hello world\nsecond line"));
    QStringList dropped;
    view.onFilesDropped = [&](const QStringList& p) { dropped = p; };
    auto mime = FileDrag({QStringLiteral("/tmp/a.bin")});
    EXPECT_TRUE(Drop(view, mime.get()));
    EXPECT_EQ(dropped, QStringList{QStringLiteral("/tmp/a.bin")});
}

TEST(BufferViewLarge, IndexBuiltInPartsEqualsOneBuiltByAppends) {
    std::mt19937 rng(3);
    // Six MiB is above the size from which the index is built by several threads, while the 1 MiB
    // appends to `grown` stay below it.
    ByteBuffer b = RandomBytes(rng, 6 << 20);
    for (bool wrap : {true, false}) {
        BufferView whole, grown;
        Prepare(whole, 200, wrap);
        Prepare(grown, 200, wrap);
        ByteBuffer g;
        grown.ShowBytes(g, kViewAscii);
        for (size_t at = 0; at < b.size(); at += 1 << 20) {
            const size_t before = g.size();
            g.insert(g.end(), b.begin() + long(at), b.begin() + long(std::min(b.size(), at + (1 << 20))));
            grown.BytesAppended(g, before, kViewAscii);
        }
        whole.ShowBytes(b, kViewAscii);
        auto same = [&](const char* where) {
            SCOPED_TRACE(where);
            ASSERT_EQ(whole.TextLength(), grown.TextLength());
            ASSERT_EQ(whole.LineCount(), grown.LineCount());
            ASSERT_EQ(whole.horizontalScrollBar()->maximum(), grown.horizontalScrollBar()->maximum());
            // The text runs to millions of positions, so random lines and positions are compared
            // instead of all of them. LineCount() itself can be drawn, which is one past the last
            // line.
            for (int k = 0; k < 3000; ++k) {
                const int line = int(rng() % unsigned(whole.LineCount() + 1));
                ASSERT_EQ(whole.LineStart(line), grown.LineStart(line)) << line;
                ASSERT_EQ(whole.GetLine(line), grown.GetLine(line)) << line;
                const int pos = int(rng() % unsigned(whole.TextLength() + 1));
                ASSERT_EQ(whole.LineOfChar(pos), grown.LineOfChar(pos)) << pos;
            }
        };
        same(wrap ? "wrapped" : "unwrapped");
        // Both views go on from the state their build ended in. A wrong state at the end of the
        // threaded build would show only now.
        const size_t before = b.size();
        const ByteBuffer more = RandomBytes(rng, 5000);
        b.insert(b.end(), more.begin(), more.end());
        g.insert(g.end(), more.begin(), more.end());
        whole.BytesAppended(b, before, kViewAscii);
        grown.BytesAppended(g, before, kViewAscii);
        same("appended after");
        // Cut back to its first length, so that the second round starts from the same bytes as the
        // first.
        b.resize(before);
    }
}

// Buffers for the fast ASCII scan: runs of one kind of byte (long enough for its eight-byte
// steps to meet row ends, breaks and the buffer's end at every offset) between random bytes.
ByteBuffer ScanBytes(std::mt19937& rng, size_t n) {
    static const uint8_t kinds[][3] = {{'a', 'b', '_'}, {' ', 'x', 'y'}, {0xE5, 0xE5, 'q'}, {0xE5, 0x20, 0x82},
                                       {0x0D, 0x0A, 'c'}, {0x00, 'd', 0x09}, {0xFF, 0x80, 0xA0}};
    ByteBuffer b;
    while (b.size() < n) {
        // One run in four can be up to 399 bytes long, the others up to 23, so that both long
        // stretches and quick changes of kind occur.
        const size_t run = rng() % 4 == 0 ? rng() % 400 : rng() % 24;
        const uint8_t* k = kinds[rng() % std::size(kinds)];
        // A run is mostly the first byte of its kind, with another one mixed in now and then to
        // break up the eight-byte steps at varying offsets.
        for (size_t i = 0; i < run; ++i)
            b.push_back(rng() % 7 == 0 ? k[rng() % 3] : k[0]);
        const ByteBuffer noise = RandomBytes(rng, rng() % 6);
        b.insert(b.end(), noise.begin(), noise.end());
        if (rng() % 3 == 0)
            b.insert(b.end(), {0x0D, 0x0A}); // so that parts of a threaded build often split one
    }
    // The loop overshoots, so the result is cut to exactly n bytes; the cut may fall between a CR
    // and its LF.
    b.resize(n);
    return b;
}

// The fast scan of bytes lays out exactly as the general step: the same index, end state,
// rows drawn and caret moves over rows, also after appends that split a CR LF.
TEST(BufferViewFastLayout, EqualsTheGeneralLayoutStep) {
    std::mt19937 rng(11);
    struct Width {
        bool wrap;
        int width;
    };
    const Width widths[] = {{false, 300}, {true, 60}, {true, 97}, {true, 200}, {true, 482}};
    // Sizes below and above the threaded build's threshold (4 MiB).
    const size_t sizes[] = {0, 1, 7, 8, 9, 63, 300, 2049, 20000, size_t(9) << 19};
    // Each width is tried with each size. Sizes 7, 8 and 9 stand around one eight-byte step, and
    // the largest, 4.5 MiB, is above the threshold of the threaded build.
    for (const Width& w : widths)
        for (size_t size : sizes) {
            const std::string where = std::string(w.wrap ? "wrap " : "no wrap ") + std::to_string(w.width) + ", " +
                                      std::to_string(size) + " bytes";
            SCOPED_TRACE(where);
            ByteBuffer b = ScanBytes(rng, size);
            BufferView fast, general;
            Prepare(fast, w.width, w.wrap);
            Prepare(general, w.width, w.wrap);
            // Has to come before ShowBytes, which builds the index; set later, the first layout
            // would already have been made by the fast scan.
            general.SetFastLayout(false);
            fast.ShowBytes(b, kViewAscii);
            general.ShowBytes(b, kViewAscii);
            auto same = [&](const char* stage) {
                SCOPED_TRACE(stage);
                const std::vector<int64_t> mine = fast.IndexState(), theirs = general.IndexState();
                // The sizes are compared first because std::mismatch reads the second range as far
                // as the first one goes. After that it gives the place of the first difference.
                ASSERT_EQ(mine.size(), theirs.size());
                const auto diff = std::mismatch(mine.begin(), mine.end(), theirs.begin());
                ASSERT_TRUE(diff.first == mine.end()) << "at " << (diff.first - mine.begin()) << " of " << mine.size();
                ASSERT_EQ(fast.verticalScrollBar()->maximum(), general.verticalScrollBar()->maximum());
                ASSERT_EQ(fast.horizontalScrollBar()->maximum(), general.horizontalScrollBar()->maximum());
                // For the largest buffer the index and the scroll ranges are enough; images and
                // caret moves are left to the smaller sizes.
                if (size > 20000)
                    return;
                const int rows = fast.verticalScrollBar()->maximum();
                const int top = rows > 0 ? int(rng() % unsigned(rows + 1)) : 0;
                fast.verticalScrollBar()->setValue(top);
                general.verticalScrollBar()->setValue(top);
                ASSERT_EQ(fast.viewport()->grab().toImage(), general.viewport()->grab().toImage()) << "row " << top;
                // The text can be shorter than the buffer, since a CR LF is one position and zeros
                // show nothing, so half the byte count is limited to the text's length.
                for (DataEditor* e : {static_cast<DataEditor*>(&fast), static_cast<DataEditor*>(&general)})
                    e->SetCaretPos(std::min(int(size) / 2, e->TextLength()));
                // Three single rows and then a page. Both views get the same keys, so a row that
                // starts at a different place moves the caret differently.
                for (int k = 0; k < 4; ++k) {
                    QTest::keyClick(&fast, k == 3 ? Qt::Key_PageDown : Qt::Key_Down);
                    QTest::keyClick(&general, k == 3 ? Qt::Key_PageDown : Qt::Key_Down);
                    ASSERT_EQ(fast.CaretPos(), general.CaretPos()) << k;
                }
            };
            same("shown");
            if (HasFatalFailure())
                return;
            for (int step = 0; step < 6; ++step) {
                const size_t before = b.size();
                const ByteBuffer more = ScanBytes(rng, rng() % 200);
                b.insert(b.end(), more.begin(), more.end());
                // Even steps end in CR and odd ones in LF. When an odd step adds no other bytes,
                // its LF completes the CR of the step before, and the break is split over two
                // appends.
                b.push_back(step % 2 == 0 ? 0x0D : 0x0A);
                fast.BytesAppended(b, before, kViewAscii);
                general.BytesAppended(b, before, kViewAscii);
                same("appended");
                if (HasFatalFailure())
                    return;
            }
        }
}

TEST_F(BufferViewTest, ManyShortLinesKeepASparseIndex) {
    ByteBuffer b(1 << 20, '\n');
    view.ShowBytes(b, kViewAscii);
    EXPECT_EQ(view.LineCount(), 1 << 20);
    EXPECT_LE(view.IndexBytes(), b.size() / 2);
    EXPECT_EQ(view.LineOfChar(700000), 700000);
    EXPECT_EQ(view.LineStart(699999), 699999);
    view.ShowBytes(b, kViewHex);
    // In hex, the place of a byte's text follows from its index, so no index is kept at all.
    EXPECT_EQ(view.IndexBytes(), 0u);
}

// A channel past 2^31 units of text (3 GiB: a 2 MiB chunk's pages mapped again and again).
// Every chunk starts a line, so the view at any row shows what a view of the chunk alone shows
// at that row within the chunk; the int interface stops at INT_MAX.
struct LargeCase {
    int mode;
    int width;
};

class BufferViewPastInt : public ::testing::TestWithParam<LargeCase> {};

TEST_P(BufferViewPastInt, ShowsScrollsSelectsAndCopiesToTheEnd) {
    const int mode = GetParam().mode;
    std::mt19937 rng(9);
    const ByteBuffer chunk = RandomBytes(rng, size_t(2) << 20);
    const RepeatedBytes bytes(chunk.data(), chunk.size(), 1536);
    ASSERT_EQ(bytes.size(), chunk.size() * 1536) << "mapping failed";
    BufferView big, small;
    Prepare(big, GetParam().width, true);
    Prepare(small, GetParam().width, true);
    big.ShowBytes(bytes.data(), bytes.size(), mode);
    small.ShowBytes(chunk, mode);
    // The small view does not show the break after its last line, but in the big one each chunk
    // except the last is followed by one. Hence chunk k starts at k * chunkLength, and the total
    // is one less than 1536 of them.
    const int64_t chunkLength = small.Length() + 1; // chunks meet at a line break
    const int64_t chunkRows = small.Lines();
    ASSERT_EQ(big.Length(), 1536 * chunkLength - 1);
    ASSERT_GT(big.Length(), int64_t(INT_MAX));
    ASSERT_EQ(big.Lines(), 1536 * chunkRows);
    // The int interface stops at INT_MAX instead of wrapping to a negative number; Length() gives
    // the true value.
    EXPECT_EQ(big.TextLength(), INT_MAX);
    EXPECT_EQ(big.LineCount(), big.Lines() > INT_MAX ? INT_MAX : int(big.Lines()));
    // With one value per row the narrow view has 3,221,225,472 rows, more than the 2,147,483,647
    // an int can hold. The wider views put several values in a row and stay below that.
    EXPECT_EQ(big.Lines() > INT_MAX, GetParam().width < 100) << big.WrapColumns();
    auto same = [&](const char* where) {
        SCOPED_TRACE(where);
        // The row within the chunk has to be that of the small view, so the images can be compared
        // although the big view is many chunks further on.
        ASSERT_EQ(big.TopRow() % chunkRows, small.TopRow());
        ASSERT_EQ(big.viewport()->grab().toImage(), small.viewport()->grab().toImage());
    };

    // The receive window's way to follow the end.
    big.ScrollLines(big.LineCount());
    small.ScrollLines(small.LineCount());
    // In the narrow case the line count given to ScrollLines is only INT_MAX, which is less than
    // the last top row, yet the view still has to arrive at the end.
    ASSERT_EQ(big.TopRow(), big.MaxTopRow());
    QScrollBar* bar = big.verticalScrollBar();
    // A scroll bar counts in int, so its range is held at kBarRows here, and one unit of the bar
    // may stand for many rows.
    ASSERT_EQ(bar->maximum(), CellView::kBarRows);
    ASSERT_EQ(bar->value(), bar->maximum());
    same("at the end");
    // Steps and pages of the bar move by rows, not by its units.
    for (auto action : {QAbstractSlider::SliderSingleStepSub, QAbstractSlider::SliderPageStepSub}) {
        const int64_t top = big.TopRow();
        bar->triggerAction(action);
        small.verticalScrollBar()->triggerAction(action);
        // Had the step gone through the bar's units, the big view would jump by many rows. The
        // page is taken from the small view, whose bar counts plain rows.
        ASSERT_EQ(big.TopRow(), top - (action == QAbstractSlider::SliderSingleStepSub ? 1 : small.verticalScrollBar()->pageStep()));
        same("stepped");
    }
    // The wheel too.
    for (BufferView* v : {&big, &small}) {
        // An angle of 120 is one notch away from the user, which scrolls up. sendEvent returns
        // after the event is handled, so it can live on the stack.
        QWheelEvent wheel(QPointF(50, 50), v->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(v->viewport(), &wheel);
    }
    ASSERT_LT(big.TopRow(), big.MaxTopRow() - 1 - small.verticalScrollBar()->pageStep());
    same("wheeled");
    // Dragged to the middle: the bar's value picks the row.
    bar->setValue(CellView::kBarRows / 2);
    // The bar cannot name a row exactly, so the result may be off by the rows of one bar unit,
    // plus one for rounding.
    EXPECT_LE(std::abs(big.TopRow() - big.MaxTopRow() / 2), big.MaxTopRow() / CellView::kBarRows + 1);
    // Goes back to the start of the chunk that holds the row and then 100 rows down, so that
    // SetTopRow(100) on the small view shows the same bytes.
    const int64_t middleTop = big.TopRow() - big.TopRow() % chunkRows + 100;
    big.SetTopRow(middleTop);
    small.SetTopRow(100);
    same("in the middle");
    const int cell = QFontMetrics(big.font()).horizontalAdvance(u'0');
    QTest::mouseClick(big.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4 + 7 * cell, 30));
    QTest::mouseClick(small.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4 + 7 * cell, 30));
    EXPECT_EQ(big.TopRow(), middleTop);
    // The quotient is the number of whole chunks above the clicked row, and each shifts the
    // position by chunkLength. The same click in the small view gives the place within the chunk.
    EXPECT_EQ(big.SelectionStart() - small.SelectionStart(), middleTop / chunkRows * chunkLength);

    // The end selected by keys and copied.
    for (BufferView* v : {&big, &small}) {
        // Ctrl+End puts the caret at the end, and three times Shift+Up selects backwards, so the
        // selection ends at Length(), beyond what an int can hold in the big view.
        QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
        for (int k = 0; k < 3; ++k)
            QTest::keyClick(v, Qt::Key_Up, Qt::ShiftModifier);
    }
    ASSERT_EQ(big.SelectionStart() + big.SelectionSize(), big.Length());
    ASSERT_EQ(big.SelectionSize(), small.SelectionSize());
    ASSERT_GT(big.SelectionSize(), 0);
    QTest::keyClick(&big, Qt::Key_C, Qt::ControlModifier);
    // The big view's copy is compared with the small view's selection, since the last rows of both
    // show the same bytes.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), small.SelectedText());
    same("selected at the end");
}

// The narrow one has a row a value: more rows than an int counts.
INSTANTIATE_TEST_SUITE_P(HexAndDecimal, BufferViewPastInt,
                         ::testing::Values(LargeCase{kViewHex, 300}, LargeCase{kViewDecimal, 300},
                                           LargeCase{kViewDecimal, 60}));

} // namespace

// The contract the read-only receive view shares with the data editor: lines, positions, change
// notifications, shown buffers and wrapping, on the view and on the editor in every place it lives.
#include "data/bufferView.h"
#include "data/editorPlaces.h"
#include "data/textEditor.h"

#include "data/codec.h"
#include "data/testText.h"
#include "platform/codePage.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// The receive view on its own.
struct LoneBufferView {
    using View = BufferView;
    // Like the editor places, this type offers what the fixture asks of one: the View type, a name
    // for the test output and Make.
    static std::string Name() { return "BufferView"; }
    // The returned pointer owns the widget, and view merely points at it. It must not be used once
    // the owner is gone.
    static std::unique_ptr<QWidget> Make(BufferView*& view) {
        auto v = std::make_unique<BufferView>();
        ShowAlone(*v);
        view = v.get();
        return v;
    }
};

// Turns the number of places into a type list: a count of 2 would give LoneBufferView,
// EditorPlaceAt<0> and EditorPlaceAt<1>. The general template stays undefined, since only the
// specialization can name the indices.
template <typename Indices> struct EveryEditor;
template <size_t... N> struct EveryEditor<std::index_sequence<N...>> {
    using Types = ::testing::Types<LoneBufferView, EditorPlaceAt<N>...>;
};
using Editors = EveryEditor<std::make_index_sequence<kEditorPlaceCount>>::Types;

// GoogleTest calls GetName for each type and puts the result in the test's name, where a bare
// index would stand otherwise.
struct EditorNames {
    template <typename Place> static std::string GetName(int) { return Place::Name(); }
};

template <typename Place> class Contract : public ::testing::Test {
protected:
    using View = typename Place::View;
    // True for exactly TextEditor and not for a class derived from it. It guards the steps that
    // need typing.
    static constexpr bool kEditable = std::is_same_v<View, TextEditor>;

    // The order of these members matters, as they are initialised from top to bottom. Make writes
    // placed while owner is being initialised, and editor then binds to what it points at. With
    // placed below owner its nullptr would overwrite the pointer.
    View* placed = nullptr;
    std::unique_ptr<QWidget> owner = Place::Make(placed);
    View& editor = *placed;
    int changes = 0;

    void SetUp() override {
        // Line counts with wrapping and scroll positions depend on the real size of the widget, so
        // the window has to be on screen before a test begins.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.get()));
        if constexpr (kEditable)
            ReadyForTest(editor);
        // Set last, so that nothing done to prepare the editor is counted and every test starts
        // with changes at 0.
        editor.SetOnChange([this] { ++changes; });
    }
};

TYPED_TEST_SUITE(Contract, Editors, EditorNames);

// A break ends a line, and text after the last break counts as one more: "ab\r\n" is one line and
// "\r\r\n\n" is three empty ones, from CR, CR LF and LF. The members are reached through this->
// because the base class depends on the type parameter.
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
    // The first piece continues the last line, d, to make "de". The two CRs then end it and an
    // empty line, and f is the sixth.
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
            // The expected bytes come from the same code page conversion, so the test does not
            // depend on how the code page represents these characters.
            const std::string code = platform::WideToAnsi(std::u16string_view(&held, 1));
            const char* ways[] = {"SetText", "AppendText", "PutLine"};
            for (int way = 0; way < 3; ++way) {
                const std::string what = std::string(ways[way]) + " U+" +
                                         QString::number(held, 16).toStdString() + (wrap ? ", wrapping" : "");
                // PutLine needs a line that exists. The second line shows that the replacement
                // stops at the break and leaves y alone.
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
                // The added 2 is the break, counted as one position, and the y.
                EXPECT_EQ(editor.TextLength(), int(line.size() + (put ? 2 : 0))) << what;
                EXPECT_EQ(editor.CharAt(1), QChar(held)) << what;
                EXPECT_EQ(editor.LineOfChar(2), 0) << what;
                ByteBuffer hex, ascii;
                ParseEditor(kViewHex, editor, hex);
                // The held character is not a digit and is skipped, so 1 and 2 form one byte. Had
                // it broken the line, the result would be 01 02.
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

// The positions are a b c break, d e break, break, f: 0 to 8, with 9 as the end of the text. The
// empty third line starts at 7, on its own break. A line that does not exist starts at -1, and a
// position past the end belongs to the last line.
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
    EXPECT_EQ(editor.CharAt(7), QChar(u'\n'));
    EXPECT_TRUE(editor.CharAt(9).isNull());
    EXPECT_TRUE(editor.CharAt(-1).isNull());

    editor.SetCaretPos(5);
    EXPECT_EQ(editor.CaretPos(), 5);
    // -1 asks for the line of the caret, or of the selection's start when there is one.
    EXPECT_EQ(editor.LineOfChar(-1), 1);
    editor.SetSelectionLength(4);
    EXPECT_EQ(editor.SelectionLength(), 4);
    EXPECT_EQ(editor.CaretPos(), 5);
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("e\n\nf"));
    EXPECT_EQ(editor.LineOfChar(-1), 1); // the selection start's line
    // From position 5 only four characters are left, so the length is cut to 4.
    editor.SetSelectionLength(100);
    EXPECT_EQ(editor.SelectionLength(), 4);
    // The selection now covers positions 3 and 4, and its start, which CaretPos reports, moves to
    // 3.
    editor.SetSelectionLength(-2); // backwards from the start
    EXPECT_EQ(editor.CaretPos(), 3);
    EXPECT_EQ(editor.SelectionLength(), 2);
    editor.SetCaretPos(100);
    EXPECT_EQ(editor.CaretPos(), 9);
    EXPECT_EQ(editor.SelectionLength(), 0);
    editor.SetCaretPos(-3);
    EXPECT_EQ(editor.CaretPos(), 0);
}

// The new text is compared by its lines, so the same lines with LF or CR in place of CR LF are no
// change, and the caret keeps its place. A real change puts the caret at 0.
TYPED_TEST(Contract, SetTextOfTheSameTextDoesNothing) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("12 34 \r\n56 "));
    EXPECT_EQ(this->changes, 1);
    editor.SetCaretPos(4);
    editor.SetText(QStringLiteral("12 34 \n56 "));
    editor.SetText(QStringLiteral("12 34 \r56 "));
    EXPECT_EQ(this->changes, 1);
    EXPECT_EQ(editor.CaretPos(), 4);
    editor.SetText(QStringLiteral("12 34 \r\n57 "));
    EXPECT_EQ(this->changes, 2);
    EXPECT_EQ(editor.CaretPos(), 0);
    editor.SetCaretPos(4);
    // Both texts have a LineCount of 2, because nothing follows the final break. The comparison
    // therefore cannot rest on the number of lines and their contents as LineCount and GetLine
    // give them.
    editor.SetText(QStringLiteral("12 34 \r\n57 \r\n")); // one more (empty) line is a change
    EXPECT_EQ(this->changes, 3);
    EXPECT_EQ(editor.CaretPos(), 0);
    editor.SetText(QString());
    EXPECT_EQ(this->changes, 4);
    editor.SetText(QString());
    EXPECT_EQ(this->changes, 4);
}

TYPED_TEST(Contract, PutLineReplacesOneLine) {
    auto& editor = this->editor;
    editor.SetText(QStringLiteral("ab\r\ncd\r\nef"));
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
    // SetText made the first change and PutLine the second.
    EXPECT_EQ(this->changes, 2);
    editor.PutLine(1, QStringLiteral("CD "));
    EXPECT_EQ(this->changes, 2); // unchanged text, no edit
    // A line number outside the text is ignored, and no line is added for it.
    editor.PutLine(7, QStringLiteral("x"));
    editor.PutLine(-1, QStringLiteral("x"));
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab\r\nCD \r\nef"));
    editor.PutLine(2, QStringLiteral("e\r\nf")); // a break in the new text starts a line
    EXPECT_EQ(editor.LineCount(), 4);
    EXPECT_EQ(editor.GetLine(3), QStringLiteral("f"));
    // The lines start at 0, 3, 7 and 9: "CD " takes three characters and each break one.
    EXPECT_EQ(editor.LineStart(3), 9);
}

// Detaching is counted. After two detaches the first attach still leaves the editor silent, so d
// goes unreported, and only the second brings notifications back. Changes made in between are not
// reported later: e adds one, not three.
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
    if constexpr (TestFixture::kEditable) {
        QTest::keyClick(&editor, Qt::Key_X); // typing is a change too
        EXPECT_EQ(this->changes, 4);
    }
}

TYPED_TEST(Contract, ParseGivesBackWhatShowBufferShowed) {
    const ByteBuffer b = MixedBuffer();
    for (int mode : {kViewHex, kViewDecimal}) {
        ShowBuffer(mode, this->editor, b);
        ByteBuffer parsed;
        ParseEditor(mode, this->editor, parsed);
        EXPECT_EQ(parsed, b) << mode;
        // Rounds up to whole lines of 16 bytes, so 17 bytes make 2.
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
    // Painting must be switched on again once ShowBuffer is done, or the widget would stay frozen.
    EXPECT_TRUE(editor.updatesEnabled());
    ShowBuffer(kViewHex, editor, ByteBuffer(16 * 20, 0x5A)); // as far as it reaches
    // A real widget shows several lines at once, so the first visible one depends on its height.
    // Only the bound is certain here.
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
        if (kind == 0) { // CR here, LF at the start of the next piece, perhaps after zeros
            b.push_back(0x0D);
            // Cutting straight after the CR makes the next piece begin with up to two zeros and
            // then the LF, which the appended text has to leave out.
            cuts.push_back(b.size());
            for (int z = int(rng() % 3); z > 0; --z)
                b.push_back(0x00);
            b.push_back(0x0A);
        }
        const size_t n = rng() % 40;
        for (size_t i = 0; i < n; ++i)
            b.push_back(rng() % 2 ? favourites[rng() % 6] : uint8_t(rng()));
        // When n is 0 this can repeat the previous cut, and the loop below then appends an empty
        // piece.
        cuts.push_back(b.size());
    }
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        // A new view for each mode, so the text starts empty and is built by appending alone.
        typename TypeParam::View view;
        ShowAlone(view, 400, 200);
        size_t shown = 0;
        for (size_t cut : cuts) {
            // The whole buffer received so far is passed, not just the new piece: FormatAppend
            // needs the earlier bytes to find a CR before the split, and the count to place the
            // breaks. The last cut is the end of b, so the view ends up with all of it.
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
    // The byte count i * 16 puts a break before every line but the first, which gives 200 lines.
    // The view starts at the bottom and has to follow them all.
    for (int i = 0; i < 200; ++i)
        editor.AppendText(FormatBytes(ByteBuffer(16, uint8_t(i)), kViewHex, size_t(i) * 16));
    QScrollBar* bar = editor.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    editor.ScrollLines(-50);
    const int held = editor.FirstVisibleLine();
    editor.AppendText(QStringLiteral("\r\n00 11 \r\n22 "));
    // Scrolled away from the end, the view must stay where the reader put it, although two more
    // lines arrive below.
    EXPECT_EQ(editor.FirstVisibleLine(), held);
    EXPECT_EQ(editor.LineCount(), 202);
    // Runs to the end of the range, where following begins again.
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
    // At least three wrapped parts are needed besides the AB line, or the loop would test little.
    ASSERT_GT(n, 3);
    QString joined;
    for (int i = 0; i < n - 1; ++i) {
        // A soft break takes no position, so each part starts at the sum of the lengths before it.
        // The real break does take one: AB starts at 300 + 1 = 301.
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
    // Lines are parsed one by one, so a soft break inside a group would turn 3C into 03 0C. All
    // 101 bytes must come back whole.
    ParseEditor(kViewHex, editor, parsed);
    EXPECT_EQ(parsed, want);

    editor.resize(250, 300); // narrower: more lines
    EXPECT_GT(editor.LineCount(), n);
    // Without wrapping only the real break counts, and the two lines hold the same text as before.
    editor.SetWordWrap(false);
    EXPECT_FALSE(editor.WordWrap());
    EXPECT_EQ(editor.LineCount(), 2);
    EXPECT_EQ(editor.GetLine(0), oneLine);
}

} // namespace

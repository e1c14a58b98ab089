/*
 * Drives the real TextEditor through its methods and through key, mouse, drop, input method and
 * paint events, then compares text, caret, selection and line positions with expected values. The
 * Editor and Editing suites run in each place listed by EditorPlaces(); their fixture shows the
 * owner window, removes the window's hooks and leaves an empty, unwrapped, focused editor. The
 * random-edit tests apply the same edits to a plain QString model and hold the editor to it. Two
 * conventions run through the expectations: a line break counts as one position, yet GetText()
 * writes it as CR LF.
 */
#include "data/editorPlaces.h"
#include "data/textEditor.h"
#include "support/dropEvents.h"

#include "data/codec.h"
#include "data/editorInput.h"
#include "data/testText.h"
#include "platform/codePage.h"
#include "platform/qtPlatform.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

// Runs its tests once for each of the six places, with a newly built window each time, so hooks
// and text set by one test do not reach the next.
class Editor : public PlacedEditor {};
INSTANTIATE_EDITOR_PLACES(Editor);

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

TEST_P(Editor, TrailingLineBreakParsesLikeNoneExceptInAscii) {
    for (int mode : {kViewHex, kViewDecimal, kViewAscii}) {
        ByteBuffer with, without;
        editor.SetText(QStringLiteral("123 45\r\n"));
        ParseEditor(mode, editor, with);
        editor.SetText(QStringLiteral("123 45"));
        ParseEditor(mode, editor, without);
        // Hex and decimal parsing treat the break as mere spacing, while in ASCII it is data, so
        // the expected bytes gain 0D 0A.
        if (mode == kViewAscii)
            without.insert(without.end(), {0x0D, 0x0A});
        EXPECT_EQ(with, without) << mode;
    }
}

// A lone LF does not survive the round trip: 41 0A 42 is shown as two lines, and parsing writes
// the break as CR LF, giving four bytes for three.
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

TEST_P(Editor, LongPastedLineParsesWhole) {
    QString digits;
    for (int i = 0; i < 5000; ++i)
        digits += QStringLiteral("A5");
    // No change handler is attached, so no spaces are put in: the parser must pair 10000 digits in
    // one unbroken run into 5000 bytes.
    editor.InsertText(digits);
    EXPECT_EQ(editor.GetLine(0).size(), 10000);
    ByteBuffer b;
    ParseEditor(kViewHex, editor, b);
    EXPECT_EQ(b, ByteBuffer(5000, 0xA5));
}

TEST_P(Editor, KeyDownSeesEveryKeyFirst) {
    std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    editor.onKeyDown = [&](int key, Qt::KeyboardModifiers m) {
        // QTest sends a press of Shift itself before the modified key, and the hook sees that too;
        // it is left out so that one entry remains.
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
            // The bytes expected in ASCII mode are whatever the platform's conversion gives for
            // the held character, so the test does not tie them to one code page.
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
                // Hex parsing skips the held character and joins the digits around it: 1 and 2
                // become the single byte 0x12.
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
    // A platform may take the text but hand nothing back; reading a probe first tells this apart
    // from a failure of Copy.
    clipboard->setText(QStringLiteral("probe"));
    if (clipboard->text() != QStringLiteral("probe"))
        GTEST_SKIP() << "no clipboard on this platform";
    // A universal character name with a small u takes exactly four hex digits, so the text begins
    // with 1, U+2029, 2.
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
    // A web link comes as a URL in the mime data just as a dropped file does, so having URLs is
    // not enough to call the hook.
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    Drop(editor, &web);
    EXPECT_EQ(calls, 1);
}

} // namespace

namespace {

// ---- editing as the user does it ------------------------------------------------------------

class Editing : public PlacedEditor {
protected:
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&editor, Qt::Key(key), m); }
    void Type(const char* text) { QTest::keyClicks(&editor, text); }
    // CaretPos() gives the start of the selection, whichever end the user moves: Shift+Home from 5
    // yields (0, 5), and Shift+Right twice from 0 yields (0, 2).
    std::pair<int, int> Selection() const { // (start, length)
        return {editor.CaretPos(), editor.SelectionLength()};
    }
};
INSTANTIATE_EDITOR_PLACES(Editing);

TEST_P(Editing, UndoTakesBackTypingAsOneStepAndRedoDoesItAgain) {
    Type("abc");
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QString());
    Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("abc"));
    EXPECT_EQ(editor.CaretPos(), 3);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("abc"));

    // A caret move ends the step; deleting after typing is a step of its own.
    Key(Qt::Key_Left);
    // The caret is at 2: x makes abxc, and the two Backspaces take x and then b, leaving ac. The
    // undos below return abxc, abc and empty text, so both Backspaces form one step.
    Type("x");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(editor.GetText(), QStringLiteral("ac"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("abxc"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("abc"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QString());
    EXPECT_FALSE(editor.CanUndo());

    // A new edit after undoing drops what could be redone; the program's text is no step.
    Type("q");
    EXPECT_FALSE(editor.CanRedo());
    // SetText drops the undo history along with the old text, so Ctrl+Z cannot apply steps
    // recorded for another text to the new one.
    editor.SetText(QStringLiteral("new"));
    EXPECT_FALSE(editor.CanUndo());
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("new"));
}

TEST_P(Editing, UndoTakesBackTheTidyingWithTheKeyThatCausedIt) {
    // Tidying runs inside the change notification of the typed key: the 2 completes 12 and brings
    // a space after it, and the 4 does the same for 34. Those spaces must join the typing step, or
    // one Undo would stop partway instead of emptying the text.
    editor.SetOnChange([this] { TidyAfterChange(kViewHex, editor); });
    editor.onKeyPress = [this](QChar& ch) { FilterTypedChar(ch, kViewHex, editor, false); };
    Type("1234");
    ASSERT_EQ(editor.GetText(), QStringLiteral("12 34 "));
    editor.Undo();
    EXPECT_EQ(editor.GetText(), QString());
    editor.Redo();
    EXPECT_EQ(editor.GetText(), QStringLiteral("12 34 "));
    EXPECT_EQ(editor.CaretPos(), 6);
    editor.SelectAll();
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QString());
    editor.Undo();
    EXPECT_EQ(editor.GetText(), QStringLiteral("12 34 "));
}

TEST_P(Editing, KeysMoveAndExtendTheSelection) {
    // Positions used below: abc def fills 0 to 6 with its break at 7, xy starts at 8, the empty
    // line is at 11, and the last line runs from 12 to the end at 21.
    editor.SetText(QStringLiteral("abc def\r\nxy\r\n\r\nlast line"));
    struct Case {
        int caret;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        // Vertical moves remember the column they began with. From 6, one Down is cut short at the
        // end of xy, 10; three Downs pass the empty line and still arrive at column 6 of the last
        // line, 12 + 6 = 18.
        int start, length;
    } cases[] = {
        {0, {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}}, 0, 2},
        {2, {{Qt::Key_End, Qt::ShiftModifier}}, 2, 5},
        {5, {{Qt::Key_Home, Qt::ShiftModifier}}, 0, 5},
        {1, {{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}}, 1, 20},
        {20, {{Qt::Key_Home, Qt::ControlModifier}}, 0, 0},
        {0, {{Qt::Key_End, Qt::ControlModifier}}, 21, 0},
        {6, {{Qt::Key_Down, Qt::NoModifier}}, 10, 0}, // end of a shorter line
        {6,
         {{Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}},
         18,
         0}, // column kept
        {9, {{Qt::Key_Up, Qt::ShiftModifier}}, 1, 8},
        {0, {{Qt::Key_Right, Qt::ControlModifier}}, 4, 0},
        {7, {{Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier}}, 4, 3},
        {21, {{Qt::Key_PageUp, Qt::NoModifier}, {Qt::Key_PageUp, Qt::NoModifier}}, 0, 0},
        {3,
         {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Left, Qt::NoModifier}},
         3,
         0}, // collapses to the start
    };
    for (const Case& c : cases) {
        // Placing the caret must also drop the selection and the remembered column left by the
        // previous case.
        editor.SetCaretPos(c.caret);
        for (auto [key, m] : c.keys)
            Key(key, m);
        EXPECT_EQ(Selection(), std::make_pair(c.start, c.length))
            << "from " << c.caret << " key " << c.keys[0].first;
    }
    // A page down goes as far as the view shows, and scrolls with it.
    editor.SetCaretPos(0);
    Key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(editor.CaretPos(), 0);
    // With the start fixed at 0, start plus length is the moving end. The places can differ in
    // height, so the check asks just for a later line, not an exact one.
    EXPECT_GT(editor.LineOfChar(editor.CaretPos() + editor.SelectionLength()), 0);
}

TEST_P(Editing, MouseClicksDragsAndDoubleClicks) {
    editor.SetText(QStringLiteral("3C 4D 5E\r\n6F 70"));
    const QFontMetrics fm(editor.font());
    const int cw = fm.horizontalAdvance(u'0');
    const int row = fm.lineSpacing();
    // Gives a point one pixel into a column and halfway down a row, past an offset of 4 by 2
    // pixels. Counting columns by the width of 0 works just with a font whose characters here are
    // equally wide.
    auto at = [&](int column, int line) { return QPoint(4 + column * cw + 1, 2 + line * row + row / 2); };
    QWidget* vp = editor.viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at(4, 0));
    EXPECT_EQ(Selection(), std::make_pair(4, 0));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, at(2, 1));
    EXPECT_EQ(Selection(), std::make_pair(4, 7));
    QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, at(4, 0));
    EXPECT_EQ(Selection(), std::make_pair(3, 2));
    EXPECT_EQ(editor.SelectedText(), QStringLiteral("4D"));
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at(1, 0));
    // The move names no button as its cause but lists the left one as held, which makes it a drag;
    // it carries the selection from 1 to position 10.
    QMouseEvent move(QEvent::MouseMove, QPointF(at(1, 1)), vp->mapToGlobal(QPointF(at(1, 1))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, at(1, 1));
    EXPECT_EQ(Selection(), std::make_pair(1, 9));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, at(40, 5)); // past the text: its end
    EXPECT_EQ(Selection(), std::make_pair(14, 0));
}

TEST_P(Editing, ClipboardKeys) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("probe"));
    if (clipboard->text() != QStringLiteral("probe"))
        GTEST_SKIP() << "no clipboard on this platform";
    editor.SetText(QStringLiteral("one\r\ntwo"));
    editor.SetCaretPos(2);
    // Selects e, the break and t. The clipboard gets the break as LF; cutting joins the rest to
    // onwo, and the paste at 4 puts three positions in, so the caret ends at 7.
    editor.SetSelectionLength(3);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("e\nt"));
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("onwo"));
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor.GetText(), QStringLiteral("onwoe\r\nt"));
    EXPECT_EQ(editor.CaretPos(), 7);
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_Delete);
    EXPECT_EQ(editor.GetText(), QString());
}

TEST_P(Editing, ContextMenuHasTheEditingCommands) {
    editor.SetText(QStringLiteral("ab"));
    editor.SetSelectionLength(1);
    std::unique_ptr<QMenu> menu(editor.CreateContextMenu());
    QStringList texts;
    std::vector<bool> enabled;
    for (QAction* a : menu->actions()) {
        // Cuts off the shortcut text after the tab. Separators stay in the list as empty strings,
        // so the indexes below count them: 3 is cut and 6 is delete.
        texts << a->text().section(u'\t', 0, 0);
        enabled.push_back(a->isEnabled());
    }
    EXPECT_EQ(texts, QStringList({"元に戻す(&U)", "やり直す(&R)", "", "切り取り(&T)", "コピー(&C)",
                                  "貼り付け(&P)", "削除", "", "すべてを選択"}));
    EXPECT_FALSE(enabled[0]); // nothing typed yet
    EXPECT_TRUE(enabled[3]);
    // The commands act: delete the selection, then undo it.
    menu->actions()[6]->trigger();
    EXPECT_EQ(editor.GetText(), QStringLiteral("b"));
    // A second menu is asked for because the first was built when there was nothing to undo, with
    // its undo entry disabled.
    std::unique_ptr<QMenu> again(editor.CreateContextMenu());
    ASSERT_TRUE(again->actions()[0]->isEnabled());
    again->actions()[0]->trigger();
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab"));
}

TEST_P(Editing, PreeditIsShownButNotText) {
    editor.SetText(QStringLiteral("ab"));
    editor.SetCaretPos(1);
    // While composing, the input method is told of ab with the cursor at 1, without the preedit
    // character; otherwise it would take its own composition for text already in the document.
    QInputMethodEvent preedit(QStringLiteral("\u304B"), {});
    QApplication::sendEvent(&editor, &preedit);
    EXPECT_EQ(editor.GetText(), QStringLiteral("ab"));
    EXPECT_EQ(editor.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("ab"));
    EXPECT_EQ(editor.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u6F22\u5B57"));
    QApplication::sendEvent(&editor, &commit);
    EXPECT_EQ(editor.GetText(), QStringLiteral("a\u6F22\u5B57b"));
    EXPECT_EQ(editor.CaretPos(), 3);
}

TEST_P(Editing, InsertKeyIsTheWindowsAndTypesNothing) {
    int inserts = 0;
    // The hook adds 1 for Insert and 0 for other keys. The editor itself goes on inserting after
    // that key, so x lands before ab instead of replacing a.
    editor.onKeyDown = [&](int key, Qt::KeyboardModifiers) { inserts += key == Qt::Key_Insert; };
    editor.SetText(QStringLiteral("ab"));
    Key(Qt::Key_Insert);
    Type("x");
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(editor.GetText(), QStringLiteral("xab"));
}

// Edits anywhere in a text keep the lines as a fresh load of the same text gives them, with
// and without wrapping (the row index is updated in place, never rebuilt for an edit).
TEST_P(Editing, RandomEditsKeepTheLinesOfAFreshLoad) {
    std::mt19937 rng(7);
    const QString pieces[] = {"",
                              "a",
                              "\n",
                              "12 34 ",
                              "\u3042\u3044",
                              "long long long long long long long long ",
                              "x\ny\n",
                              "\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22"};
    for (bool wrap : {false, true}) {
        editor.SetWordWrap(wrap);
        editor.SetText(QString());
        // Wrapping depends on font, width and scroll bar, so the reference editor copies all of
        // them; otherwise its rows could break in other places even when the edits are right.
        TextEditor fresh;
        fresh.setFont(editor.font());
        fresh.SetWordWrap(wrap);
        fresh.setVerticalScrollBarPolicy(editor.verticalScrollBarPolicy());
        fresh.resize(editor.size());
        fresh.show();
        // Holds a break as a single LF, which keeps its indexes equal to editor positions.
        QString model;
        for (int step = 0; step < 300; ++step) {
            const int n = int(model.size());
            const int at = n ? int(rng() % (n + 1)) : 0;
            const int len = int(rng() % 5) == 0 ? int(rng() % (n - at + 1)) : 0;
            const QString& piece = pieces[rng() % std::size(pieces)];
            editor.SetCaretPos(at);
            editor.SetSelectionLength(len);
            // Two of the four values insert, so the text tends to grow. Without a selection,
            // Backspace at 0 and Delete at the end must change nothing.
            switch (rng() % 4) {
            case 0:
                Key(Qt::Key_Backspace);
                if (len > 0)
                    model.remove(at, len);
                else if (at > 0)
                    model.remove(at - 1, 1);
                break;
            case 1:
                Key(Qt::Key_Delete);
                model.remove(at, len > 0 ? len : 1);
                break;
            default:
                editor.InsertText(piece);
                model.replace(at, len, piece);
            }
            ASSERT_EQ(editor.TextLength(), model.size()) << step;
            fresh.SetText(model);
            ASSERT_EQ(editor.LineCount(), fresh.LineCount()) << step;
            // Runs one past the count, so that the start of an uncounted empty last line, or the
            // answer for a line that does not exist, is compared as well.
            for (int i = 0; i <= fresh.LineCount(); ++i)
                ASSERT_EQ(editor.LineStart(i), fresh.LineStart(i)) << step << " line " << i;
        }
        EXPECT_EQ(editor.GetText(), fresh.GetText());
        for (int pos = 0; pos <= int(model.size()); ++pos)
            ASSERT_EQ(editor.LineOfChar(pos), fresh.LineOfChar(pos)) << pos;
    }
}

} // namespace

namespace {

// What the view shows: text, the selection's colour, and the part of a long line scrolled to.
TEST_P(Editing, PaintsTextSelectionAndTheScrolledPartOfALongLine) {
    auto count = [&](const QColor& color) { // pixels near the colour (glyphs are antialiased)
        const QImage image = editor.viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                         std::abs(c.blue() - color.blue()) <
                     96;
            }
        return n;
    };
    const QColor text = editor.palette().color(QPalette::Text);
    const QColor highlight = editor.palette().color(QPalette::Highlight);
    editor.clearFocus(); // no caret in the counts
    editor.SetText(QStringLiteral("MMMM\r\nMMMM"));
    EXPECT_GT(count(text), 0);
    EXPECT_EQ(count(highlight), 0);
    editor.SelectAll();
    EXPECT_GT(count(highlight), 0);

    QString line(20000, u'.');
    line[15000] = u'M';
    editor.SetText(line);
    // Taken while the view shows dots from the start of the line, with the M thousands of columns
    // away; this is the level that the M must exceed.
    const int blank = count(text);
    editor.SetCaretPos(15000);
    QTest::keyClick(&editor, Qt::Key_End); // scrolls there and back to the caret's column
    editor.SetCaretPos(15000);
    // Right puts the caret at 15001, directly after the M, so scrolling to the caret brings the M
    // in too. The key works without focus because QTest sends it straight to the widget.
    QTest::keyClick(&editor, Qt::Key_Right);
    EXPECT_GT(editor.horizontalScrollBar()->value(), 0);
    EXPECT_GT(count(text), blank); // the M is in view
}

} // namespace

namespace {

// The text's storage at sizes that span many blocks: random edits, some larger than a block,
// some across block boundaries, against a plain string.
TEST(TextEditorStorage, LargeRandomEditsKeepTextLinesAndCharacters) {
    TextEditor editor;
    editor.SetWordWrap(false);
    editor.resize(400, 200);
    std::mt19937 rng(11);
    auto randomText = [&](int n) {
        QString t;
        for (int i = 0; i < n; ++i)
            t += rng() % 9 == 0 ? QChar(u'\n') : QChar(char16_t(u'a' + rng() % 26));
        return t;
    };
    QString model = randomText(60000);
    const QString original = model;
    editor.SetText(model);
    for (int step = 0; step < 200; ++step) {
        const int n = int(model.size());
        const int at = int(rng() % (n + 1));
        // Both the removed and the inserted length draw from this list, so a step may be a pure
        // insertion, a pure deletion, a replacement or nothing at all.
        const int sizes[] = {0, 1, 3, 700, 9000, 20000};
        const int len = std::min(n - at, sizes[rng() % 6]);
        const QString piece = randomText(sizes[rng() % 6]);
        editor.SetCaretPos(at);
        editor.SetSelectionLength(len);
        editor.InsertText(piece);
        model.replace(at, len, piece);
        ASSERT_EQ(editor.TextLength(), model.size()) << step;
        for (int k = 0; k < 20; ++k) {
            const int pos = int(rng() % (model.size() + 1));
            ASSERT_EQ(editor.CharAt(pos), pos < model.size() ? model[pos] : QChar()) << step << " at " << pos;
        }
    }
    EXPECT_EQ(editor.GetText(), QString(model).replace(u'\n', QStringLiteral("\r\n")));
    int line = 0;
    ASSERT_EQ(editor.LineStart(0), 0);
    for (int pos = 0; pos < model.size(); ++pos) {
        if (model[pos] == u'\n') {
            // An LF at pos starts the next line at pos + 1; with wrapping off there are no other
            // line starts.
            ASSERT_EQ(editor.LineStart(++line), pos + 1) << line;
        }
    }
    EXPECT_EQ(editor.LineCount(), model.endsWith(u'\n') ? line : line + 1);
    for (int i = 0; i < editor.LineCount(); i += 97) {
        const int start = editor.LineStart(i);
        const qsizetype end = model.indexOf(u'\n', start);
        EXPECT_EQ(editor.GetLine(i), model.mid(start, (end < 0 ? model.size() : end) - start)) << i;
    }
    // Undoing every step gives the loaded text back, and redoing all of them the last one.
    while (editor.CanUndo())
        editor.Undo();
    // The initial SetText is no step, so undoing stops at the loaded text. No edit may come
    // between here and the redo loop, since one would discard the steps to be redone.
    EXPECT_EQ(editor.GetText(), QString(original).replace(u'\n', QStringLiteral("\r\n")));
    while (editor.CanRedo())
        editor.Redo();
    EXPECT_EQ(editor.GetText(), QString(model).replace(u'\n', QStringLiteral("\r\n")));
}

} // namespace

namespace {

// A large text's breaks as it loads, CR LF pairs cut by the blocks included.
TEST(TextEditorStorage, LargeTextLoadsWithItsBreaks) {
    TextEditor editor;
    editor.SetWordWrap(false);
    QString text, expected;
    for (int i = 0; i < 30000; ++i) {
        const QString line = QString(1 + i % 7, u'x'); // not empty: a lone CR then LF would be one break
        // Break kinds repeat every 5 lines and lengths every 7, so they meet in 35 combinations
        // and the CR LF pairs fall at many different offsets.
        text += line + (i % 5 == 0   ? QStringLiteral("\r")
                        : i % 5 == 1 ? QStringLiteral("\n")
                                     : QStringLiteral("\r\n"));
        expected += line + QStringLiteral("\r\n");
    }
    editor.SetText(text);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, each about 180000
    // characters long.
    EXPECT_TRUE(editor.GetText() == expected);
    EXPECT_EQ(editor.LineCount(), 30000);
    // 29999 % 7 is 4, so the last counted line holds five x; the empty line after its break is not
    // in the count.
    EXPECT_EQ(editor.GetLine(29999), QString(1 + 29999 % 7, u'x'));
    int changes = 0;
    editor.SetOnChange([&] { ++changes; });
    editor.SetText(expected); // the same text written otherwise
    EXPECT_EQ(changes, 0);
    // The text ends in x, CR, LF, so size - 3 is the index of the last x. A difference of one
    // character at the far end must be noticed and reported once.
    expected[expected.size() - 3] = u'y';
    editor.SetText(expected);
    EXPECT_EQ(changes, 1);
}

} // namespace

// The data editor's text (blocks), rows, editing and undo.
#include "data/textEditor.h"

#include "data/editorText.h"
#include "data/textCells.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

namespace {

using textCells::kMarginX;
using textCells::kMarginY;

// What typing inserts: printable characters and tabs; other control characters do nothing.
bool Insertable(QChar c) {
    // A line feed is refused here too; TypeChar lets its own '\n' through before asking.
    const char16_t u = c.unicode();
    return u == 9 || (u >= 0x20 && u != 0x7F);
}

// Whether every character is printable ASCII; written to vectorise.
bool PlainAscii(const QChar* s, int n) {
    const char16_t* u = reinterpret_cast<const char16_t*>(s);
    bool ok = true;
    // The 16-bit subtraction wraps, so one comparison tests both ends of the range: 0x41 becomes
    // 0x21 and passes, 0x1F becomes 0xFFFF and 0x7F becomes 0x5F, and both fail. There is no early
    // exit, and an empty piece counts as plain.
    for (int i = 0; i < n; ++i)
        ok &= char16_t(u[i] - 0x20) <= 0x5E;
    return ok;
}

} // namespace

TextEditor::TextEditor(QWidget* parent) : CellView(parent) {
    controlCells = 1;
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    blinkTimer.setTimerType(Qt::CoarseTimer);
    connect(&blinkTimer, &QTimer::timeout, this, [this] {
        caretShown = !caretShown;
        viewport()->update(QRect(PointOf(caret) - QPoint(2, 0), QSize(8 + 4 * cellWidth, lineHeight)));
    });
    UpdateMetrics();
    Relayout();
    // The ranges come from the row count and widestCells, so the rows have to be laid out first.
    UpdateScrollBars();
}

// ---- text -----------------------------------------------------------------------------------

namespace {
// Characters a block holds: edits copy their block, and a load splits the text into blocks
// of this size (twice it is the most an edit leaves before splitting again).
constexpr int kBlock = 8192;
} // namespace

int TextEditor::BlockOf(int pos) const {
    // The block is the last one starting at or before pos. With starts 0, 8192 and 16384, position
    // 8192 is in block 1; the position after the last character is in the last block.
    const auto after = std::upper_bound(starts.begin(), starts.end(), pos);
    return std::max(0, int(after - starts.begin()) - 1);
}

QString TextEditor::Slice(int from, int to) const {
    if (to <= from)
        return QString();
    QString out;
    out.reserve(to - from);
    for (int b = BlockOf(from); b < int(blocks.size()) && starts[size_t(b)] < to; ++b) {
        const int s = starts[size_t(b)];
        // Clips the range to this block, as offsets within it. With blocks of 8192, the range 8190
        // to 8195 takes offsets 8190 to 8192 of the first and 0 to 3 of the second.
        const int begin = std::max(from, s) - s, end = std::min(to, s + int(blocks[size_t(b)].size())) - s;
        out.append(QStringView(blocks[size_t(b)]).sliced(begin, end - begin));
    }
    return out;
}

void TextEditor::SetBlocks(QStringView text, int first, int last, int drop) {
    // Blocks [first, last) give way to text, in blocks of kBlock, or one if it fits in two.
    std::vector<QString> made;
    // Letting one block grow to twice kBlock keeps small edits from splitting it again and again.
    // 16384 characters stay whole; 16385 become blocks of 8192, 8192 and 1.
    if (text.size() <= 2 * kBlock) {
        if (!text.isEmpty())
            made.push_back(text.toString());
    } else {
        for (qsizetype at = 0; at < text.size(); at += kBlock)
            made.push_back(text.sliced(at, std::min<qsizetype>(kBlock, text.size() - at)).toString());
    }
    blocks.erase(blocks.begin() + first, blocks.begin() + last);
    blocks.insert(blocks.begin() + first, std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    // At least one block remains, even for empty text, so that starts[0] and the block lookups
    // have something to refer to.
    if (blocks.empty())
        blocks.emplace_back();
    // drop is the size of all the blocks taken out, including the characters that text carries
    // over from them.
    length += int(text.size()) - drop;
    starts.resize(blocks.size());
    // Starts before first are unaffected. Counting begins at 1 or later because each start builds
    // on the block before it.
    for (size_t b = size_t(std::max(first, 1)); b < blocks.size(); ++b)
        starts[b] = starts[b - 1] + int(blocks[b - 1].size());
    starts[0] = 0;
    cached = 0;
}

void TextEditor::RawReplace(int pos, int removed, QStringView inserted) {
    const int end = pos + removed;
    const int first = BlockOf(pos);
    // When the removed range ends exactly at a block boundary, the next block is taken in as well
    // and kept whole, with tailFrom 0.
    const int last = removed == 0 ? first : BlockOf(end);
    const QString& head = blocks[size_t(first)];
    const QString& tail = blocks[size_t(last)];
    const int headKeep = pos - starts[size_t(first)];
    const int tailFrom = end - starts[size_t(last)];
    // The new text is assembled in its own string, because head and tail refer to blocks that
    // SetBlocks erases.
    QString text;
    text.reserve(headKeep + inserted.size() + tail.size() - tailFrom);
    text.append(QStringView(head).first(headKeep));
    text.append(inserted);
    text.append(QStringView(tail).sliced(tailFrom));
    // Counts whole blocks, since the kept head and tail are part of text. Replacing 3 of a block's
    // 10 characters by 1 gives a text of 8 and 10 dropped, so the length falls by 2.
    int dropped = 0;
    for (int b = first; b <= last; ++b)
        dropped += int(blocks[size_t(b)].size());
    SetBlocks(text, first, last + 1, dropped);
}

bool TextEditor::SameAsText(QStringView other) const {
    // other with CR LF, lone CR or LF breaks: it holds at least one unit per character here,
    // and at most two.
    if (other.size() < length || other.size() > 2 * qsizetype(length))
        return false;
    const QChar* in = other.data();
    const qsizetype n = other.size();
    qsizetype i = 0;
    for (const QString& block : blocks)
        for (QChar c : block) {
            if (i >= n)
                return false;
            QChar t = in[i++];
            // CR LF and a lone CR both compare as the single '\n' that the blocks hold.
            if (t == u'\r') {
                t = u'\n';
                if (i < n && in[i] == u'\n')
                    ++i;
            }
            if (t != c)
                return false;
        }
    // Input left over after the last block means other is longer.
    return i == n;
}

// ---- rows -----------------------------------------------------------------------------------

int TextEditor::RowStart(int row) const {
    // The first rows are in lo as positions from the start, the rest in hi as distances from the
    // end, last row first. With length 100, lo {0, 40} and hi {10, 30}, row 2 starts at 70 and row
    // 3 at 90. Edits before the rows in hi leave their entries valid.
    const int n = int(lo.size());
    return row < n ? Key(lo[size_t(row)]) : Length() - Key(hi[hi.size() - 1 - size_t(row - n)]);
}

bool TextEditor::RowSoft(int row) const {
    // A soft row begins where a line was wrapped; a hard one begins the text or follows a '\n'.
    const int n = int(lo.size());
    return Soft(row < n ? lo[size_t(row)] : hi[hi.size() - 1 - size_t(row - n)]);
}

int TextEditor::RowEnd(int row) const {
    if (row + 1 >= RowCount())
        return Length();
    // A hard row follows a '\n', which is left out of this row's end. Before a soft row there is
    // no break to leave out.
    const int next = RowStart(row + 1);
    return RowSoft(row + 1) ? next : next - 1;
}

int TextEditor::RowOf(int pos) const {
    int lowRow = 0, highRow = RowCount() - 1; // the answer is in [lowRow, highRow]
    while (lowRow < highRow) {
        // Rounding up makes mid greater than lowRow, so the search also ends when two rows are
        // left.
        const int mid = lowRow + (highRow - lowRow + 1) / 2;
        if (RowStart(mid) <= pos)
            lowRow = mid;
        else
            highRow = mid - 1;
    }
    return lowRow;
}

void TextEditor::SplitAt(int row) {
    // Rows cross the split in bulk: a start becomes a distance from the end, or back.
    const uint32_t n = uint32_t(Length());
    // Afterwards lo holds rows 0 to row and hi the others. The cost grows with the number of rows
    // between the old split and the new one, so edits close together are cheap.
    const size_t want = std::min(size_t(row) + 1, lo.size() + hi.size());
    // The conversion is its own inverse but depends on the current length, so the split has to
    // move before the text changes.
    auto flip = [n](Row r) { return MakeRow(int(n - uint32_t(Key(r))), Soft(r)); };
    if (lo.size() > want) {
        const size_t k = lo.size() - want, old = hi.size();
        hi.resize(old + k);
        // Copied from the back, because hi keeps its earliest row last. With length 100, lo {0,
        // 40, 70} and hi {10}, splitting at row 1 leaves lo {0, 40} and hi {10, 30}.
        for (size_t i = 0; i < k; ++i)
            hi[old + i] = flip(lo[lo.size() - 1 - i]);
        lo.resize(want);
    } else if (lo.size() < want) {
        const size_t k = want - lo.size(), old = lo.size();
        lo.resize(old + k);
        for (size_t i = 0; i < k; ++i)
            lo[old + i] = flip(hi[hi.size() - 1 - i]);
        hi.resize(hi.size() - k);
    }
}

void TextEditor::LayOutLine(int from, int to) {
    // Rows of text[from, to): from's own row is in place; every later one is pushed.
    const int cols = wrap ? wrapColumns : 0;
    int rowCells = 0, lineCells = 0, breakAt = -1, cellsAfterBreak = 0;
    int widest = widestCells;
    // A piece of a line without its break, one character at a time.
    auto slow = [&](const QChar* s, int begin, int end, int offset) {
        for (int p = begin; p < end; ++p) {
            const QChar c = s[p];
            const int w = Cells(c);
            lineCells += w;
            if (cols > 0) {
                // A character of no width never starts a row, which keeps the low half of a
                // surrogate pair with its high half. One wider than the whole row stays if the row
                // is empty.
                if (w > 0 && rowCells > 0 && rowCells + w > cols && c != u' ') {
                    // Spaces hang past the edge; anything else starts a row after the last
                    // space of this one, or here.
                    if (breakAt > 0) {
                        // The cells after the last space move to the new row. With 5 columns, "ab
                        // cde" overflows at 'e': the new row starts at 3 and already holds the 2
                        // cells of "cd".
                        lo.push_back(MakeRow(breakAt, true));
                        rowCells = cellsAfterBreak;
                    } else {
                        lo.push_back(MakeRow(p - offset, true));
                        rowCells = 0;
                    }
                    breakAt = -1;
                    cellsAfterBreak = 0;
                }
                rowCells += w;
                if (c == u' ' || c == u'\t') {
                    // A break is possible after a space or a tab, but a tab that does not fit
                    // wraps like any other character.
                    breakAt = p - offset + 1;
                    cellsAfterBreak = 0;
                } else {
                    cellsAfterBreak += w;
                }
            }
        }
    };
    // A piece of printable ASCII that fits the row is one cell a character, and only its last
    // space matters for a later wrap: no per-character work (most data text is this).
    auto piece = [&](const QChar* s, int begin, int end, int offset) {
        const int len = end - begin;
        // The shortcut needs the whole piece to fit, because it cannot place a wrap inside one.
        if (!asciiNarrow || (cols > 0 && rowCells + len > cols) || !PlainAscii(s + begin, len))
            return slow(s, begin, end, offset);
        lineCells += len;
        if (cols > 0) {
            rowCells += len;
            const qsizetype space = QStringView(s + begin, len).lastIndexOf(u' ');
            if (space >= 0) {
                // For "ab cd" at the start of the text the space is at 2, so the next row could
                // start at 3 with 2 cells carried over.
                breakAt = begin + int(space) - offset + 1;
                cellsAfterBreak = len - int(space) - 1;
            } else {
                cellsAfterBreak += len;
            }
        }
    };
    auto visit = [&](const QChar* s, int begin, int end, int offset) {
        for (int p = begin; p < end;) {
            // The cell counters live outside this lambda, so a line that runs on into the next
            // block continues where it stopped.
            const qsizetype found = QStringView(s + p, end - p).indexOf(u'\n');
            const int lineEnd = found < 0 ? end : p + int(found);
            if (lineEnd > p)
                piece(s, p, lineEnd, offset);
            if (found < 0)
                break;
            widest = std::max(widest, lineCells);
            // The row after a break is added even if nothing follows, so text ending in '\n' has
            // an empty last row.
            lo.push_back(MakeRow(lineEnd - offset + 1, false));
            rowCells = lineCells = cellsAfterBreak = 0;
            breakAt = -1;
            p = lineEnd + 1;
        }
    };
    for (int b = BlockOf(from); b < int(blocks.size()) && starts[size_t(b)] < to; ++b) {
        const int start = starts[size_t(b)];
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + int(blocks[size_t(b)].size())) - start;
        // The offset is the negated block start, so that p - offset gives the position in the
        // whole text.
        visit(blocks[size_t(b)].constData(), begin, end, -start);
    }
    // The last line has no break to trigger the comparison in visit. An edit can only raise
    // widestCells; Relayout starts it from 0 again.
    widestCells = std::max(widest, lineCells);
}

void TextEditor::Relayout() {
    // The first row exists even for empty text, so RowCount() is at least 1 afterwards.
    lo.assign(1, MakeRow(0, false));
    hi.clear();
    widestCells = 0;
    LayOutLine(0, Length());
}

// ---- cells and metrics ----------------------------------------------------------------------

int TextEditor::CellsBetween(int from, int to) const {
    int cells = 0;
    // An empty or reversed range starts past the last block and so yields 0.
    for (int b = from < to ? BlockOf(from) : int(blocks.size());
         b < int(blocks.size()) && starts[size_t(b)] < to; ++b) {
        const int start = starts[size_t(b)];
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + int(blocks[size_t(b)].size())) - start;
        const QChar* s = blocks[size_t(b)].constData();
        if (asciiNarrow && PlainAscii(s + begin, end - begin)) {
            cells += end - begin;
            continue;
        }
        for (int i = begin; i < end; ++i)
            cells += Cells(s[i]);
    }
    return cells;
}

void TextEditor::CellsChanged() {
    // The shortcuts in LayOutLine and CellsBetween count one cell per printable ASCII character. A
    // single one of another width turns them off, so this has to be worked out again when cell
    // widths change.
    asciiNarrow = true;
    for (char16_t u = 0x20; u <= 0x7E; ++u)
        asciiNarrow = asciiNarrow && Cells(QChar(u)) == 1;
}

void TextEditor::UpdateScrollBars() {
    // Wrapped rows need no horizontal range. Otherwise one cell is added to the widest line: 80
    // cells of 8 pixels give 81 * 8 + 8 = 656.
    SetScrollRanges(RowCount(), wrap ? 0 : int64_t(widestCells + 1) * cellWidth + 2 * kMarginX);
}

// ---- the editor contract --------------------------------------------------------------------

int TextEditor::LineCount() const {
    const int rows = RowCount();
    // A last row starting at the end of the text is empty and not counted: "a\n" has rows at 0 and
    // 2 but one line, and empty text has none.
    return RowStart(rows - 1) == Length() ? rows - 1 : rows;
}

QString TextEditor::GetLine(int i) const {
    if (i < 0 || i >= LineCount())
        return QString();
    return Slice(RowStart(i), RowEnd(i));
}

void TextEditor::PutLine(int i, const QString& text) {
    // The limit is RowCount(), not LineCount(), so text can also be put into the empty last row.
    if (i < 0 || i >= RowCount())
        return;
    const int start = RowStart(i), end = RowEnd(i);
    const QString replacement = WithLfBreaks(text);
    // Comparing lengths first avoids the copy in most changes; equal text makes no undo step and
    // no notification.
    if (end - start == replacement.size() && Slice(start, end) == replacement)
        return;
    BeginEdit(kEdit);
    Replace(start, end - start, replacement);
    EndEdit();
}

QString TextEditor::GetText() const {
    // Counting the breaks first gives the exact size, as each '\n' becomes CR LF. The loop below
    // then fills every character of the uninitialised string.
    qsizetype breaks = 0;
    for (const QString& block : blocks)
        breaks += block.count(u'\n');
    QString out(length + breaks, Qt::Uninitialized);
    QChar* d = out.data();
    for (const QString& block : blocks)
        for (QChar c : block) {
            if (c == u'\n')
                *d++ = u'\r';
            *d++ = c;
        }
    return out;
}

void TextEditor::SetText(const QString& text) {
    if (SameAsText(text))
        return;
    // Straight into blocks, CR LF and lone CR made '\n' on the way: no copy of the whole text.
    std::vector<QString> made;
    const QChar* in = text.constData();
    const qsizetype n = text.size();
    int total = 0;
    for (qsizetype i = 0; i < n;) {
        QString block(std::min<qsizetype>(kBlock, n - i), Qt::Uninitialized);
        QChar* d = block.data();
        QChar* const e = d + block.size();
        while (d < e && i < n) {
            // Bounded by the space left in the block and by the input left, so neither the search
            // nor the copy runs past either.
            const qsizetype room = std::min<qsizetype>(e - d, n - i);
            const qsizetype cr = QStringView(in + i, room).indexOf(u'\r');
            const qsizetype run = cr < 0 ? room : cr;
            std::memcpy(d, in + i, size_t(run) * sizeof(QChar));
            d += run;
            i += run;
            if (cr >= 0) {
                *d++ = u'\n';
                // Looks for the LF in the input, so a CR LF pair becomes one '\n' even when the
                // break is the last character of its block.
                if (++i < n && in[i] == u'\n')
                    ++i;
            }
        }
        // Each CR LF shortens the block: "a\r\nb" reserves 4 characters and fills 3.
        block.truncate(d - block.constData());
        total += int(block.size());
        made.push_back(std::move(block));
    }
    blocks = std::move(made);
    if (blocks.empty())
        blocks.emplace_back();
    starts.assign(blocks.size(), 0);
    for (size_t b = 1; b < blocks.size(); ++b)
        starts[b] = starts[b - 1] + int(blocks[b - 1].size());
    length = total;
    cached = 0;
    // The recorded edits refer to positions in the text just replaced, so loading cannot be
    // undone.
    undoStack.clear();
    redoStack.clear();
    current.edits.clear(); // an edit under way (a handler's SetText) starts from this text too
    mergeTyping = false;
    anchor = caret = 0;
    // Reads the blocks, starts and length set above, and in turn supplies the rows for the scroll
    // ranges.
    Relayout();
    UpdateScrollBars();
    SetTopRow(0);
    horizontalScrollBar()->setValue(0);
    Repaint();
    NotifyChange();
}

void TextEditor::AppendText(const QString& text) {
    if (text.isEmpty())
        return;
    // Asked before the new rows move the bottom away.
    const bool atBottom = AtBottom();
    // Outside an edit open is null, so appended text is no undo step. It goes after everything
    // else, so positions in the recorded steps still hold.
    Replace(Length(), 0, WithLfBreaks(text));
    UpdateScrollBars();
    if (atBottom)
        SetTopRow(MaxTopRow());
    Repaint();
    NotifyChange();
}

void TextEditor::BeginUpdate() {
    if (updateDepth++ == 0)
        setUpdatesEnabled(false);
}

void TextEditor::EndUpdate() {
    if (updateDepth == 0)
        return;
    if (--updateDepth == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

int TextEditor::FirstVisibleLine() const {
    return int(TopRow());
}

void TextEditor::ScrollLines(int n) {
    ScrollRows(n);
}

int TextEditor::LineOfChar(int pos) const {
    if (pos < 0)
        pos = SelStart();
    return RowOf(std::clamp(pos, 0, Length()));
}

int TextEditor::LineStart(int line) const {
    // Accepts the empty last row as well, which LineCount() leaves out.
    return line >= 0 && line < RowCount() ? RowStart(line) : -1;
}

int TextEditor::CaretPos() const {
    return SelStart();
}

void TextEditor::SetCaretPos(int pos) {
    pos = std::clamp(pos, 0, Length());
    SetSelection(pos, pos);
}

int TextEditor::SelectionLength() const {
    return SelEnd() - SelStart();
}

void TextEditor::SetSelectionLength(int n) {
    const int start = SelStart();
    // The anchor stays at the selection's start and the caret goes to its end, cut off at the end
    // of the text.
    SetSelection(start, std::clamp(start + n, 0, Length()));
}

int TextEditor::TextLength() const {
    return Length();
}

QChar TextEditor::CharAt(int pos) const {
    return pos >= 0 && pos < Length() ? At(pos) : QChar();
}

// ---- editing --------------------------------------------------------------------------------

void TextEditor::Replace(int pos, int removed, QStringView inserted) {
    const int n = Length();
    const int end = pos + removed;
    // The lines the change touches lose their rows and are laid out again.
    int first = RowOf(pos);
    // Going back to the hard row lays out the whole line again, since a change in a later row can
    // alter where an earlier one wraps.
    while (first > 0 && RowSoft(first))
        --first;
    int next = RowOf(end) + 1;
    while (next < RowCount() && RowSoft(next))
        ++next;
    // The position of the line's closing '\n', or the end of the text. That break is not laid out,
    // because the row after it is still in hi.
    const int lineEnd = next < RowCount() ? RowStart(next) - 1 : n;
    SplitAt(first);
    // Drops the rows after first up to next. Those left in hi are distances from the end and need
    // no change: in "ab\ncd\nef" the last row has distance 2, and replacing "d" by "xyz" moves its
    // start from 6 to 8 through the length alone.
    hi.resize(hi.size() - size_t(next - 1 - first));
    // Recorded before RawReplace, while the removed text can still be read.
    if (open)
        open->edits.push_back({pos, Slice(pos, end), inserted.toString()});
    RawReplace(pos, removed, inserted);
    const int delta = int(inserted.size()) - removed;
    LayOutLine(RowStart(first), lineEnd + delta);
    // Positions at or past the removed range shift with the text, and those inside it fall back to
    // its start. Replacing 3 characters at 4 by 1 takes 9 to 7 and 5 to 4. A caret at a pure
    // insertion moves behind it.
    for (int* p : {&anchor, &caret})
        if (*p >= end)
            *p += delta;
        else if (*p > pos)
            *p = pos;
    changed = true;
}

void TextEditor::BeginEdit(int kind) {
    // Nested edits join the outermost one and its undo step.
    if (editDepth++ > 0)
        return;
    current = Group{{}, anchor, caret, anchor, caret, kind};
    // open is where Replace records its edits; while a step is being undone or redone nothing may
    // be recorded.
    open = applying ? nullptr : &current;
    changed = false;
}

void TextEditor::EndEdit() {
    if (editDepth == 1 && changed) {
        // Cleared before the call, with editDepth still 1. Edits made by the handler nest, so they
        // are recorded in this step and do not notify again.
        changed = false;
        NotifyChange(); // the handler's own edits join this group
    }
    if (--editDepth > 0)
        return;
    open = nullptr;
    if (!current.edits.empty()) {
        current.anchorAfter = anchor;
        current.caretAfter = caret;
        Group* last = undoStack.empty() ? nullptr : &undoStack.back();
        // Steps merge only if they are of the same kind, other than kEdit, and the selection is
        // where the last step left it. Moving the caret in between thus starts a new step.
        if (current.kind != kEdit && mergeTyping && last && last->kind == current.kind &&
            last->caretAfter == current.caretBefore && last->anchorAfter == current.anchorBefore) {
            for (Edit& e : current.edits)
                last->edits.push_back(std::move(e));
            // The merged step keeps its old starting selection and takes the new final one.
            last->anchorAfter = anchor;
            last->caretAfter = caret;
        } else {
            undoStack.push_back(std::move(current));
        }
        // Steps waiting to be redone no longer fit the changed text.
        redoStack.clear();
        mergeTyping = undoStack.back().kind != kEdit;
    }
    current = Group{};
    UpdateScrollBars();
    Repaint();
}

void TextEditor::ApplyGroup(const Group& g, bool undo) {
    applying = true;
    ++editDepth;
    open = nullptr;
    if (undo) {
        // Each edit's position refers to the text left by the edits before it, so undoing runs
        // backwards. After inserting "a" at 0 and "b" at 1, "b" has to go first.
        for (auto e = g.edits.rbegin(); e != g.edits.rend(); ++e)
            Replace(e->pos, int(e->inserted.size()), e->removed);
        // Set last, because each Replace shifts the anchor and the caret.
        SetSelection(g.anchorBefore, g.caretBefore);
    } else {
        for (const Edit& e : g.edits)
            Replace(e.pos, int(e.removed.size()), e.inserted);
        SetSelection(g.anchorAfter, g.caretAfter);
    }
    --editDepth;
    applying = false;
    // Keeps Replace's mark from reaching a later EndEdit; NotifyAfterApply reports the change
    // instead.
    changed = false;
}

void TextEditor::NotifyAfterApply() {
    // The change handler hears of it as of any edit; what it changes in turn is a new step.
    mergeTyping = false;
    BeginEdit(kEdit);
    // Makes EndEdit notify although nothing was recorded. If the handler edits nothing, no step is
    // added and the redo stack survives.
    changed = true;
    EndEdit();
    mergeTyping = false;
    EnsureCaretVisible();
}

void TextEditor::Undo() {
    if (undoStack.empty() || readOnly)
        return;
    Group g = std::move(undoStack.back());
    undoStack.pop_back();
    ApplyGroup(g, true);
    // Stored before the notification: if the handler edits the text, EndEdit clears the redo
    // stack, this step included.
    redoStack.push_back(std::move(g));
    NotifyAfterApply();
}

void TextEditor::Redo() {
    if (redoStack.empty() || readOnly)
        return;
    Group g = std::move(redoStack.back());
    redoStack.pop_back();
    ApplyGroup(g, false);
    // Stored before the notification, so that a step made by the handler lies on top and is undone
    // first.
    undoStack.push_back(std::move(g));
    NotifyAfterApply();
}

void TextEditor::TypeChar(QChar c) {
    const char16_t u = c.unicode();
    if (u == 8) {
        // Backspace removes the selection if there is one, otherwise the stretch StepChar finds
        // before the caret. At the start of the text it does nothing.
        if (anchor == caret && caret > 0)
            Replace(StepChar(caret, -1), caret - StepChar(caret, -1), {});
        else if (anchor != caret)
            Replace(SelStart(), SelectionLength(), {});
        return;
    }
    // Enter arrives as CR, while '\n' is the break that the rows are built on.
    const QChar ch = u == 13 ? QChar(u'\n') : c;
    if (ch != u'\n' && !Insertable(ch))
        return;
    const int at = SelStart();
    Replace(at, SelectionLength(), QStringView(&ch, 1));
    // Replace moves the selection's end along but leaves its start at the insertion point, so
    // without this the typed character would stay selected.
    anchor = caret = at + 1;
}

void TextEditor::InsertText(const QString& text) {
    if (readOnly)
        return;
    const QString t = WithLfBreaks(text);
    BeginEdit(kEdit);
    // Read before Replace, which moves the anchor and the caret.
    const int at = SelStart();
    Replace(at, SelectionLength(), t);
    anchor = caret = at + int(t.size());
    EndEdit();
    EnsureCaretVisible();
}

void TextEditor::InsertFromMime(const QMimeData* mime, int at) {
    if (!mime || !mime->hasText() || readOnly)
        return;
    // A position of 0 or more drops the selection and inserts there; a negative one replaces the
    // selection.
    if (at >= 0)
        SetSelection(at, at);
    InsertText(mime->text());
}

QString TextEditor::SelectedText() const {
    return Slice(SelStart(), SelEnd());
}

void TextEditor::SelectAll() {
    SetSelection(0, Length());
}

void TextEditor::Copy() const {
    // Without a selection the clipboard keeps what it has.
    if (anchor != caret)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TextEditor::Cut() {
    if (anchor == caret || readOnly)
        return;
    // Copies first, because DeleteSelection removes the text that SelectedText reads.
    Copy();
    DeleteSelection();
}

void TextEditor::Paste() {
    InsertFromMime(QGuiApplication::clipboard()->mimeData());
}

void TextEditor::DeleteSelection() {
    if (anchor == caret || readOnly)
        return;
    // As a kEdit step the deletion never merges with typing around it, so it is undone on its own.
    BeginEdit(kEdit);
    Replace(SelStart(), SelectionLength(), {});
    EndEdit();
    EnsureCaretVisible();
}

#include "data/textEditor.h"

#include "data/editorText.h"
#include "data/textCells.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using textCells::kMarginX;
using textCells::kMarginY;

// Characters a key event types, as opposed to editing commands (Ctrl+V, Delete, arrows).
bool IsTypedText(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != 9 && u != 27) || u == 0x7F)
            return false;
    }
    return true;
}

// What typing inserts: printable characters and tabs; other control characters do nothing.
bool Insertable(QChar c) {
    const char16_t u = c.unicode();
    return u == 9 || (u >= 0x20 && u != 0x7F);
}

// Whether every character is printable ASCII; written to vectorise.
bool PlainAscii(const QChar* s, int n) {
    const char16_t* u = reinterpret_cast<const char16_t*>(s);
    bool ok = true;
    for (int i = 0; i < n; ++i)
        ok &= char16_t(u[i] - 0x20) <= 0x5E;
    return ok;
}

enum class CharClass { Space, Word, Other };
CharClass ClassOf(QChar c) {
    if (c == u' ' || c == u'\t' || c == u'\n')
        return CharClass::Space;
    if (c.isLetterOrNumber() || c == u'_' || c.isSurrogate())
        return CharClass::Word;
    return CharClass::Other;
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
    UpdateScrollBars();
}

// ---- text -----------------------------------------------------------------------------------

namespace {
// Characters a block holds: edits copy their block, and a load splits the text into blocks
// of this size (twice it is the most an edit leaves before splitting again).
constexpr int kBlock = 8192;
} // namespace

int TextEditor::BlockOf(int pos) const {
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
        const int begin = std::max(from, s) - s, end = std::min(to, s + int(blocks[size_t(b)].size())) - s;
        out.append(QStringView(blocks[size_t(b)]).sliced(begin, end - begin));
    }
    return out;
}

void TextEditor::SetBlocks(QStringView text, int first, int last, int drop) {
    // Blocks [first, last) give way to text, in blocks of kBlock, or one if it fits in two.
    std::vector<QString> made;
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
    if (blocks.empty())
        blocks.emplace_back();
    length += int(text.size()) - drop;
    starts.resize(blocks.size());
    for (size_t b = size_t(std::max(first, 1)); b < blocks.size(); ++b)
        starts[b] = starts[b - 1] + int(blocks[b - 1].size());
    starts[0] = 0;
    cached = 0;
}

void TextEditor::RawReplace(int pos, int removed, QStringView inserted) {
    const int end = pos + removed;
    const int first = BlockOf(pos);
    const int last = removed == 0 ? first : BlockOf(end);
    const QString& head = blocks[size_t(first)];
    const QString& tail = blocks[size_t(last)];
    const int headKeep = pos - starts[size_t(first)];
    const int tailFrom = end - starts[size_t(last)];
    QString text;
    text.reserve(headKeep + inserted.size() + tail.size() - tailFrom);
    text.append(QStringView(head).first(headKeep));
    text.append(inserted);
    text.append(QStringView(tail).sliced(tailFrom));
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
            if (t == u'\r') {
                t = u'\n';
                if (i < n && in[i] == u'\n')
                    ++i;
            }
            if (t != c)
                return false;
        }
    return i == n;
}

// ---- rows -----------------------------------------------------------------------------------

int TextEditor::RowStart(int row) const {
    const int n = int(lo.size());
    return row < n ? Key(lo[size_t(row)]) : Length() - Key(hi[hi.size() - 1 - size_t(row - n)]);
}

bool TextEditor::RowSoft(int row) const {
    const int n = int(lo.size());
    return Soft(row < n ? lo[size_t(row)] : hi[hi.size() - 1 - size_t(row - n)]);
}

int TextEditor::RowEnd(int row) const {
    if (row + 1 >= RowCount())
        return Length();
    const int next = RowStart(row + 1);
    return RowSoft(row + 1) ? next : next - 1;
}

int TextEditor::RowOf(int pos) const {
    int lowRow = 0, highRow = RowCount() - 1; // the answer is in [lowRow, highRow]
    while (lowRow < highRow) {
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
    const size_t want = std::min(size_t(row) + 1, lo.size() + hi.size());
    auto flip = [n](Row r) { return MakeRow(int(n - uint32_t(Key(r))), Soft(r)); };
    if (lo.size() > want) {
        const size_t k = lo.size() - want, old = hi.size();
        hi.resize(old + k);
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
                if (w > 0 && rowCells > 0 && rowCells + w > cols && c != u' ') {
                    // Spaces hang past the edge; anything else starts a row after the last
                    // space of this one, or here.
                    if (breakAt > 0) {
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
        if (!asciiNarrow || (cols > 0 && rowCells + len > cols) || !PlainAscii(s + begin, len))
            return slow(s, begin, end, offset);
        lineCells += len;
        if (cols > 0) {
            rowCells += len;
            const qsizetype space = QStringView(s + begin, len).lastIndexOf(u' ');
            if (space >= 0) {
                breakAt = begin + int(space) - offset + 1;
                cellsAfterBreak = len - int(space) - 1;
            } else {
                cellsAfterBreak += len;
            }
        }
    };
    auto visit = [&](const QChar* s, int begin, int end, int offset) {
        for (int p = begin; p < end;) {
            const qsizetype found = QStringView(s + p, end - p).indexOf(u'\n');
            const int lineEnd = found < 0 ? end : p + int(found);
            if (lineEnd > p)
                piece(s, p, lineEnd, offset);
            if (found < 0)
                break;
            widest = std::max(widest, lineCells);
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
        visit(blocks[size_t(b)].constData(), begin, end, -start);
    }
    widestCells = std::max(widest, lineCells);
}

void TextEditor::Relayout() {
    lo.assign(1, MakeRow(0, false));
    hi.clear();
    widestCells = 0;
    LayOutLine(0, Length());
}

// ---- cells and metrics ----------------------------------------------------------------------

int TextEditor::CellsBetween(int from, int to) const {
    int cells = 0;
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
    asciiNarrow = true;
    for (char16_t u = 0x20; u <= 0x7E; ++u)
        asciiNarrow = asciiNarrow && Cells(QChar(u)) == 1;
}

void TextEditor::UpdateScrollBars() {
    SetScrollRanges(RowCount(), wrap ? 0 : int64_t(widestCells + 1) * cellWidth + 2 * kMarginX);
}

// ---- the editor contract --------------------------------------------------------------------

int TextEditor::LineCount() const {
    const int rows = RowCount();
    return RowStart(rows - 1) == Length() ? rows - 1 : rows;
}

QString TextEditor::GetLine(int i) const {
    if (i < 0 || i >= LineCount())
        return QString();
    return Slice(RowStart(i), RowEnd(i));
}

void TextEditor::PutLine(int i, const QString& text) {
    if (i < 0 || i >= RowCount())
        return;
    const int start = RowStart(i), end = RowEnd(i);
    const QString replacement = WithLfBreaks(text);
    if (end - start == replacement.size() && Slice(start, end) == replacement)
        return;
    BeginEdit(kEdit);
    Replace(start, end - start, replacement);
    EndEdit();
}

QString TextEditor::GetText() const {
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
            const qsizetype room = std::min<qsizetype>(e - d, n - i);
            const qsizetype cr = QStringView(in + i, room).indexOf(u'\r');
            const qsizetype run = cr < 0 ? room : cr;
            std::memcpy(d, in + i, size_t(run) * sizeof(QChar));
            d += run;
            i += run;
            if (cr >= 0) {
                *d++ = u'\n';
                if (++i < n && in[i] == u'\n')
                    ++i;
            }
        }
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
    undoStack.clear();
    redoStack.clear();
    current.edits.clear(); // an edit under way (a handler's SetText) starts from this text too
    mergeTyping = false;
    anchor = caret = 0;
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
    const bool atBottom = AtBottom();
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
    while (first > 0 && RowSoft(first))
        --first;
    int next = RowOf(end) + 1;
    while (next < RowCount() && RowSoft(next))
        ++next;
    const int lineEnd = next < RowCount() ? RowStart(next) - 1 : n;
    SplitAt(first);
    hi.resize(hi.size() - size_t(next - 1 - first));
    if (open)
        open->edits.push_back({pos, Slice(pos, end), inserted.toString()});
    RawReplace(pos, removed, inserted);
    const int delta = int(inserted.size()) - removed;
    LayOutLine(RowStart(first), lineEnd + delta);
    for (int* p : {&anchor, &caret})
        if (*p >= end)
            *p += delta;
        else if (*p > pos)
            *p = pos;
    changed = true;
}

void TextEditor::BeginEdit(int kind) {
    if (editDepth++ > 0)
        return;
    current = Group{{}, anchor, caret, anchor, caret, kind};
    open = applying ? nullptr : &current;
    changed = false;
}

void TextEditor::EndEdit() {
    if (editDepth == 1 && changed) {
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
        if (current.kind != kEdit && mergeTyping && last && last->kind == current.kind &&
            last->caretAfter == current.caretBefore && last->anchorAfter == current.anchorBefore) {
            for (Edit& e : current.edits)
                last->edits.push_back(std::move(e));
            last->anchorAfter = anchor;
            last->caretAfter = caret;
        } else {
            undoStack.push_back(std::move(current));
        }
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
        for (auto e = g.edits.rbegin(); e != g.edits.rend(); ++e)
            Replace(e->pos, int(e->inserted.size()), e->removed);
        SetSelection(g.anchorBefore, g.caretBefore);
    } else {
        for (const Edit& e : g.edits)
            Replace(e.pos, int(e.removed.size()), e.inserted);
        SetSelection(g.anchorAfter, g.caretAfter);
    }
    --editDepth;
    applying = false;
    changed = false;
}

void TextEditor::NotifyAfterApply() {
    // The change handler hears of it as of any edit; what it changes in turn is a new step.
    mergeTyping = false;
    BeginEdit(kEdit);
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
    redoStack.push_back(std::move(g));
    NotifyAfterApply();
}

void TextEditor::Redo() {
    if (redoStack.empty() || readOnly)
        return;
    Group g = std::move(redoStack.back());
    redoStack.pop_back();
    ApplyGroup(g, false);
    undoStack.push_back(std::move(g));
    NotifyAfterApply();
}

void TextEditor::TypeChar(QChar c) {
    const char16_t u = c.unicode();
    if (u == 8) {
        if (anchor == caret && caret > 0)
            Replace(StepChar(caret, -1), caret - StepChar(caret, -1), {});
        else if (anchor != caret)
            Replace(SelStart(), SelectionLength(), {});
        return;
    }
    const QChar ch = u == 13 ? QChar(u'\n') : c;
    if (ch != u'\n' && !Insertable(ch))
        return;
    const int at = SelStart();
    Replace(at, SelectionLength(), QStringView(&ch, 1));
    anchor = caret = at + 1;
}

void TextEditor::InsertText(const QString& text) {
    if (readOnly)
        return;
    const QString t = WithLfBreaks(text);
    BeginEdit(kEdit);
    const int at = SelStart();
    Replace(at, SelectionLength(), t);
    anchor = caret = at + int(t.size());
    EndEdit();
    EnsureCaretVisible();
}

void TextEditor::InsertFromMime(const QMimeData* mime, int at) {
    if (!mime || !mime->hasText() || readOnly)
        return;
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
    if (anchor != caret)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TextEditor::Cut() {
    if (anchor == caret || readOnly)
        return;
    Copy();
    DeleteSelection();
}

void TextEditor::Paste() {
    InsertFromMime(QGuiApplication::clipboard()->mimeData());
}

void TextEditor::DeleteSelection() {
    if (anchor == caret || readOnly)
        return;
    BeginEdit(kEdit);
    Replace(SelStart(), SelectionLength(), {});
    EndEdit();
    EnsureCaretVisible();
}

// ---- caret and selection --------------------------------------------------------------------

void TextEditor::SetSelection(int newAnchor, int newCaret, bool keepColumn) {
    const int n = Length();
    newAnchor = std::clamp(newAnchor, 0, n);
    newCaret = std::clamp(newCaret, 0, n);
    if (!keepColumn)
        desiredX = -1;
    if (newAnchor == anchor && newCaret == caret)
        return;
    anchor = newAnchor;
    caret = newCaret;
    if (editDepth == 0)
        mergeTyping = false;
    RestartBlink();
    Repaint();
}

int TextEditor::StepChar(int pos, int dir) const {
    const int n = Length();
    if (dir < 0) {
        if (pos <= 0)
            return 0;
        --pos;
        if (pos > 0 && At(pos).isLowSurrogate() && At(pos - 1).isHighSurrogate())
            --pos;
        return pos;
    }
    if (pos >= n)
        return n;
    ++pos;
    if (pos < n && At(pos).isLowSurrogate() && At(pos - 1).isHighSurrogate())
        ++pos;
    return pos;
}

int TextEditor::StepWord(int pos, int dir) const {
    const int n = Length();
    if (dir > 0) {
        if (pos >= n)
            return n;
        const CharClass k = ClassOf(At(pos));
        while (pos < n && ClassOf(At(pos)) == k && At(pos) != u'\n')
            ++pos;
        if (pos < n && At(pos) == u'\n' && k != CharClass::Space)
            return pos;
        while (pos < n && ClassOf(At(pos)) == CharClass::Space)
            ++pos;
        return pos;
    }
    while (pos > 0 && ClassOf(At(pos - 1)) == CharClass::Space)
        --pos;
    if (pos == 0)
        return 0;
    const CharClass k = ClassOf(At(pos - 1));
    while (pos > 0 && ClassOf(At(pos - 1)) == k)
        --pos;
    return pos;
}

void TextEditor::WordAt(int pos, int& from, int& to) const {
    const int n = Length();
    from = to = pos;
    if (n == 0)
        return;
    if (pos >= n || (At(pos) == u'\n' && pos > 0))
        --pos;
    const CharClass k = ClassOf(At(pos));
    from = pos;
    to = pos + 1;
    if (At(pos) == u'\n')
        return;
    while (from > 0 && ClassOf(At(from - 1)) == k && At(from - 1) != u'\n')
        --from;
    while (to < n && ClassOf(At(to)) == k && At(to) != u'\n')
        ++to;
}

QPoint TextEditor::PointOf(int pos) const {
    const int row = RowOf(pos);
    int x = kMarginX + CellsBetween(RowStart(row), pos) * cellWidth - horizontalScrollBar()->value();
    if (pos == caret && !preedit.isEmpty())
        for (QChar c : preedit)
            x += Cells(c) * cellWidth;
    return QPoint(x, kMarginY + (row - int(TopRow())) * lineHeight);
}

int TextEditor::PositionAt(QPoint point) const {
    const int top = int(TopRow());
    const int y = point.y() - kMarginY;
    const int row =
        std::clamp(top + (y < 0 ? (y - lineHeight + 1) / lineHeight : y / lineHeight), 0, RowCount() - 1);
    const int px = point.x() - kMarginX + horizontalScrollBar()->value();
    const int start = RowStart(row), end = RowEnd(row);
    int acc = 0;
    for (int p = start; p < end; ++p) {
        const int w = Cells(At(p)) * cellWidth;
        if (w > 0 && px < acc + w / 2)
            return p;
        acc += w;
    }
    // Past the end of a wrapped part: before its last character when that is the space it
    // wrapped at, so that the caret stays on this row.
    if (end < Length() && row + 1 < RowCount() && RowSoft(row + 1) && end > start && At(end - 1) == u' ')
        return end - 1;
    return end;
}

int TextEditor::MoveRows(int pos, int rows) {
    const int row = RowOf(pos);
    if (desiredX < 0)
        desiredX = CellsBetween(RowStart(row), pos) * cellWidth;
    const int target = row + rows;
    if (target < 0)
        return 0;
    if (target >= RowCount())
        return Length();
    const QPoint p(kMarginX + desiredX - horizontalScrollBar()->value(),
                   kMarginY + (target - int(TopRow())) * lineHeight);
    return PositionAt(p);
}

void TextEditor::EnsureCaretVisible() {
    const int row = RowOf(caret);
    const int visible = VisibleRows();
    if (row < TopRow())
        SetTopRow(row);
    else if (row >= TopRow() + visible)
        SetTopRow(row - visible + 1);
    if (!wrap) {
        QScrollBar* h = horizontalScrollBar();
        const int x = CellsBetween(RowStart(row), caret) * cellWidth;
        const int width = viewport()->width() - 2 * kMarginX - cellWidth;
        if (x < h->value())
            h->setValue(std::max(0, x - width / 3));
        else if (x > h->value() + width) {
            if (x > h->maximum())
                UpdateScrollBars();
            h->setValue(x - width + width / 3);
        }
    }
}

void TextEditor::RestartBlink() {
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                               Qt::ImCursorPosition | Qt::ImAnchorPosition);
    caretShown = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blinkTimer.start(flash / 2);
    else
        blinkTimer.stop();
}

void TextEditor::Repaint() {
    viewport()->update();
}

// ---- events ---------------------------------------------------------------------------------

bool TextEditor::event(QEvent* e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Editing keys are the editor's before any window shortcut.
        auto* k = static_cast<QKeyEvent*>(e);
        const bool edit = k == QKeySequence::Undo || k == QKeySequence::Redo || k == QKeySequence::Cut ||
                          k == QKeySequence::Copy || k == QKeySequence::Paste ||
                          k == QKeySequence::SelectAll || k == QKeySequence::Delete;
        const bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                           k->key() != Qt::Key_Escape;
        if (edit || (plain && (!k->text().isEmpty() ||
                               (k->key() >= Qt::Key_Backspace && k->key() <= Qt::Key_PageDown)))) {
            e->accept();
            return true;
        }
    } else if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(k); // a tab is typed text here, not a focus move
            return true;
        }
    }
    return CellView::event(e);
}

bool TextEditor::Navigate(QKeyEvent* e) {
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    int to = caret;
    bool keepColumn = false;
    switch (e->key()) {
    case Qt::Key_Left:
        if (!shift && anchor != caret && !ctrl)
            to = SelStart();
        else
            to = ctrl ? StepWord(caret, -1) : StepChar(caret, -1);
        break;
    case Qt::Key_Right:
        if (!shift && anchor != caret && !ctrl)
            to = SelEnd();
        else
            to = ctrl ? StepWord(caret, 1) : StepChar(caret, 1);
        break;
    case Qt::Key_Up:
        to = MoveRows(caret, -1), keepColumn = true;
        break;
    case Qt::Key_Down:
        to = MoveRows(caret, 1), keepColumn = true;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const int rows = (e->key() == Qt::Key_PageUp ? -1 : 1) * std::max(1, VisibleRows() - 1);
        to = MoveRows(caret, rows), keepColumn = true;
        ScrollRows(rows);
        break;
    }
    case Qt::Key_Home:
        to = ctrl ? 0 : RowStart(RowOf(caret));
        break;
    case Qt::Key_End:
        if (ctrl)
            to = Length();
        else {
            const int row = RowOf(caret);
            to = RowEnd(row);
            if (row + 1 < RowCount() && RowSoft(row + 1) && to > RowStart(row))
                to = to - 1; // stay on this wrapped part
        }
        break;
    default:
        return false;
    }
    SetSelection(shift ? anchor : to, to, keepColumn);
    mergeTyping = false;
    EnsureCaretVisible();
    e->accept();
    return true;
}

void TextEditor::keyPressEvent(QKeyEvent* e) {
    if (onKeyDown)
        onKeyDown(e->key(), e->modifiers());
    if (Navigate(e))
        return;
    e->accept();
    if (e == QKeySequence::Undo)
        return Undo();
    if (e == QKeySequence::Redo || (e->key() == Qt::Key_Y && (e->modifiers() & Qt::ControlModifier)) ||
        (e->key() == Qt::Key_Z && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)))
        return Redo();
    if (e == QKeySequence::Cut)
        return Cut();
    if (e == QKeySequence::Copy)
        return Copy();
    if (e == QKeySequence::Paste)
        return Paste();
    if (e == QKeySequence::SelectAll)
        return SelectAll();
    if (e->key() == Qt::Key_Insert)
        return; // the window keeps the mode (onKeyDown)
    if (e->key() == Qt::Key_Delete && !(e->modifiers() & Qt::ControlModifier)) {
        if (readOnly)
            return;
        const int from = SelStart(), to = anchor == caret ? StepChar(caret, 1) : SelEnd();
        if (from == to)
            return;
        BeginEdit(kTypedDeletion);
        Replace(from, to - from, {});
        EndEdit();
        EnsureCaretVisible();
        return;
    }
    const int key = e->key();
    QString typed;
    if (key == Qt::Key_Backspace)
        typed = QString(QChar(8));
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        typed = QString(QChar(13));
    else if (IsTypedText(e->text(), e->modifiers()))
        typed = e->text();
    else {
        e->ignore();
        return;
    }
    if (readOnly)
        return;
    if (key == Qt::Key_Escape) {
        // The filter sees it as ever; the editor has no use for it, the dialog may.
        QChar c(27);
        if (onKeyPress)
            onKeyPress(c);
        e->ignore();
        return;
    }
    BeginEdit(key == Qt::Key_Backspace ? kTypedDeletion : kTypedText);
    for (QChar c : typed) {
        if (onKeyPress)
            onKeyPress(c);
        if (!c.isNull())
            TypeChar(c);
    }
    EndEdit();
    EnsureCaretVisible();
    RestartBlink();
}

void TextEditor::inputMethodEvent(QInputMethodEvent* e) {
    if (readOnly) {
        e->ignore();
        return;
    }
    // Text an input method commits is typed text too, and goes through the filter.
    if (!e->commitString().isEmpty()) {
        BeginEdit(kTypedText);
        for (QChar c : e->commitString()) {
            if (onKeyPress)
                onKeyPress(c);
            if (!c.isNull() && c.unicode() != 8)
                TypeChar(c.unicode() == 13 ? QChar(u'\n') : c);
        }
        EndEdit();
        EnsureCaretVisible();
    }
    preedit = e->preeditString();
    Repaint();
    e->accept();
}

QVariant TextEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
    const int row = RowOf(caret);
    const int start = RowStart(row);
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly;
    case Qt::ImCursorRectangle:
        return QRect(viewport()->geometry().topLeft() + PointOf(caret), QSize(1, lineHeight));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return caret - start;
    case Qt::ImAnchorPosition:
        return std::clamp(anchor, start, RowEnd(row)) - start;
    case Qt::ImSurroundingText:
        return Slice(start, RowEnd(row));
    case Qt::ImCurrentSelection:
        return SelectionLength() <= 4096 ? SelectedText() : QString();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void TextEditor::focusInEvent(QFocusEvent* e) {
    RestartBlink();
    Repaint();
    QAbstractScrollArea::focusInEvent(e);
}

void TextEditor::focusOutEvent(QFocusEvent* e) {
    blinkTimer.stop();
    Repaint();
    QAbstractScrollArea::focusOutEvent(e);
}

void TextEditor::SelectWordAt(QPoint point) {
    int from, to;
    WordAt(PositionAt(point), from, to);
    SetSelection(from, to);
}

QMenu* TextEditor::CreateContextMenu() {
    auto* menu = new QMenu(this);
    const bool selected = anchor != caret;
    auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, auto&& slot) {
        QString label = QString::fromUtf8(text);
        const QKeySequence seq(key);
        if (key != QKeySequence::UnknownKey && !seq.isEmpty())
            label += u'\t' + seq.toString(QKeySequence::NativeText);
        QAction* a = menu->addAction(label, this, slot);
        a->setEnabled(enabled);
    };
    add("元に戻す(&U)", QKeySequence::Undo, !readOnly && CanUndo(), [this] { Undo(); });
    add("やり直す(&R)", QKeySequence::Redo, !readOnly && CanRedo(), [this] { Redo(); });
    menu->addSeparator();
    add("切り取り(&T)", QKeySequence::Cut, !readOnly && selected, [this] { Cut(); });
    add("コピー(&C)", QKeySequence::Copy, selected, [this] { Copy(); });
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    add("貼り付け(&P)", QKeySequence::Paste, !readOnly && clip && clip->hasText(), [this] { Paste(); });
    add("削除", QKeySequence::UnknownKey, !readOnly && selected, [this] { DeleteSelection(); });
    menu->addSeparator();
    add("すべてを選択", QKeySequence::SelectAll, Length() > 0, [this] { SelectAll(); });
    return menu;
}

bool TextEditor::TakesDrop(const QMimeData* mime) const {
    return !readOnly && mime && mime->hasText();
}

void TextEditor::TakeDrop(const QMimeData* mime, QPoint point) {
    InsertFromMime(mime, PositionAt(point));
}

void TextEditor::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& pal = palette();
    const QColor textColor = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const QRect area = e->rect();
    const int top = int(TopRow());
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    const int firstRow = std::max(top, top + (area.top() - kMarginY) / lineHeight);
    const int lastRow = std::min(RowCount() - 1, top + (area.bottom() - kMarginY) / lineHeight);
    const int selStart = SelStart(), selEnd = SelEnd();
    const bool focused = hasFocus();

    for (int row = firstRow; row <= lastRow; ++row) {
        const int rowStart = RowStart(row), rowEnd = RowEnd(row);
        // Only the part of the row in view: a long line costs its cells up to the view's
        // right edge, and its scrolled-off start only when scrolled.
        int start = rowStart, skipped = 0;
        if (left > 0) {
            const int leftCells = left / cellWidth - 8; // room for a wide character half shown
            while (start < rowEnd && skipped + Cells(At(start)) <= leftCells)
                skipped += Cells(At(start++));
            if (start > rowStart && start < rowEnd && At(start).isLowSurrogate())
                skipped -= Cells(At(--start));
        }
        int end = start;
        for (int seen = skipped, right = (left + width) / cellWidth + 2; end < rowEnd && seen <= right;)
            seen += Cells(At(end++));
        if (end < rowEnd && At(end).isLowSurrogate())
            ++end;
        const bool caretHere = caret >= start && caret <= end && RowOf(caret) == row;
        QString s = Slice(start, end);
        int preeditFrom = -1;
        if (!preedit.isEmpty() && caretHere) {
            preeditFrom = caret - start;
            s.insert(preeditFrom, preedit);
        }
        const int y = kMarginY + (row - top) * lineHeight;
        const int baseX = kMarginX - left + skipped * cellWidth;

        // Cell offsets of every unit, then the selection's band under the text.
        std::vector<int> x(size_t(s.size()) + 1);
        int cells = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            x[size_t(i)] = cells;
            cells += Cells(s[i]);
        }
        x[size_t(s.size())] = cells;
        auto textIndex = [&](int pos) { // index into s of a text position
            const int i = pos - start;
            return preeditFrom >= 0 && i > preeditFrom ? i + int(preedit.size()) : i;
        };
        int bandFrom = -1, bandTo = -1;
        if (selStart < selEnd && selStart <= end && selEnd >= start) {
            const int a = textIndex(std::max(selStart, start)), b = textIndex(std::min(selEnd, end));
            bandFrom = baseX + x[size_t(a)] * cellWidth;
            bandTo = baseX + x[size_t(b)] * cellWidth;
            if (selEnd > end && end == rowEnd && end < Length() &&
                !(row + 1 < RowCount() && RowSoft(row + 1)))
                bandTo += cellWidth / 2; // the line break
            painter.fillRect(QRect(bandFrom, y, bandTo - bandFrom, lineHeight), highlight);
        }

        // Runs of single cells drawn as one string; anything wider, or a tab, on its own.
        auto drawRange = [&](const QColor& color) {
            painter.setPen(color);
            qsizetype runStart = -1;
            auto flush = [&](qsizetype i) {
                if (runStart >= 0)
                    painter.drawText(baseX + x[size_t(runStart)] * cellWidth, y + ascent,
                                     s.mid(runStart, i - runStart));
                runStart = -1;
            };
            for (qsizetype i = 0; i < s.size(); ++i) {
                const QChar c = s[i];
                const int w = Cells(c);
                const int px = baseX + x[size_t(i)] * cellWidth;
                if (px > width) {
                    flush(i);
                    return;
                }
                if (c == u'\t' || c.unicode() < 0x20) {
                    flush(i);
                    continue;
                }
                if (w == 1 && !c.isSurrogate()) {
                    if (runStart < 0)
                        runStart = i;
                    continue;
                }
                flush(i);
                if (px + w * cellWidth < 0)
                    continue;
                if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                    painter.drawText(px, y + ascent, s.mid(i, 2));
                    ++i;
                } else if (!c.isLowSurrogate()) {
                    painter.drawText(px, y + ascent, QString(c));
                }
            }
            flush(s.size());
        };
        drawRange(textColor);
        if (bandFrom >= 0 && bandTo > bandFrom) {
            painter.save();
            painter.setClipRect(QRect(bandFrom, y, bandTo - bandFrom, lineHeight));
            drawRange(highlightedText);
            painter.restore();
        }
        if (preeditFrom >= 0) {
            const int a = baseX + x[size_t(preeditFrom)] * cellWidth;
            const int b = baseX + x[size_t(preeditFrom + preedit.size())] * cellWidth;
            painter.setPen(textColor);
            painter.drawLine(a, y + lineHeight - 1, b, y + lineHeight - 1);
        }
        if (focused && caretShown && !readOnly && caretHere) {
            const int cx =
                baseX +
                x[size_t(textIndex(caret) + (preeditFrom >= 0 ? int(preedit.size()) : 0))] * cellWidth;
            painter.fillRect(QRect(cx, y, 1, lineHeight), textColor);
        }
    }
}

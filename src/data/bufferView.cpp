#include "data/bufferView.h"

#include "data/codec.h"
#include "data/editorText.h"
#include "data/textCells.h"
#include "platform/qtPlatform.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {

using textCells::kMarginX;
using textCells::kMarginY;
// Appends repaint at most this often: a stream appends every idle pass (~1 ms).
constexpr int kRepaintIntervalMs = 30;

// Letters and digits of any script count. Half of a surrogate pair is neither, so a character
// outside the 16-bit range ends a word.
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// The int interface's view of a 64-bit count or position.
int Narrow(int64_t n) {
    // Clamps rather than cuts: position 3,000,000,000 is reported as 2,147,483,647, not as a
    // negative number.
    return int(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

} // namespace

// The layout measures through this view's own Cells, so rows wrap at the widths they are painted
// with.
BufferView::BufferView(QWidget* parent)
    : CellView(parent), layout([this](char16_t u) { return Cells(QChar(u)); }) {
    keepsEndInView = true;
    repaintTimer.setInterval(kRepaintIntervalMs);
    connect(&repaintTimer, &QTimer::timeout, this, [this] {
        // The timer keeps running while an update is open, so the first tick after it does the
        // waiting work.
        if (updateDepth > 0)
            return;
        // Comes before the check for due rows: the bars must wake up even if no visible row
        // changed.
        if (barsQuiet) {
            barsQuiet = false;
            verticalScrollBar()->setUpdatesEnabled(true);
            horizontalScrollBar()->setUpdatesEnabled(true);
        }
        // A whole interval without changes ends the throttling, and the next append paints at
        // once.
        if (!repaintDue) {
            repaintTimer.stop();
            return;
        }
        // The timer is left running here, so a steady stream gets one repaint per tick.
        repaintDue = false;
        viewport()->update();
    });
    // The scroll ranges use the row count and the cell width, so they are set last.
    setFont(platform::JapaneseFixedFont(12));
    UpdateMetrics();
    LayOut();
    UpdateScrollBars();
}

void BufferView::UpdateScrollBars() {
    // Wrapped rows need no sideways scrolling. Otherwise the widest row sets the range: 100 cells
    // of 8 pixels give 800 plus a margin on either side.
    SetScrollRanges(layout.RowCount(), wrap ? 0 : layout.WidestCells() * cellWidth + 2 * kMarginX);
}

// Throttled repaints wait for the running interval, the others go out at once. During an update
// both are only noted, in separate flags, so that EndUpdate can replay the right kind.
void BufferView::Repaint(bool throttled) {
    if (updateDepth > 0) {
        (throttled ? repaintDue : urgentRepaintDue) = true;
        return;
    }
    if (throttled && repaintTimer.isActive()) {
        repaintDue = true;
        return;
    }
    // The whole viewport is updated, so an unthrottled repaint also settles a throttled one that
    // was waiting. A throttled one opens the next interval instead.
    viewport()->update();
    if (throttled)
        repaintTimer.start();
    else
        repaintDue = false;
}

void BufferView::Scrolled() {
    // An append repaints what its own scrolling changed.
    if (!appending)
        Repaint(false);
}

// ---- binding to bytes --------------------------------------------------------------------

void BufferView::ShowBytes(const ByteBuffer& bytes, int newMode) {
    // The bytes are read again at each paint, so the buffer must live as long as it is bound. The
    // digest lets a caller show the same content repeatedly without disturbing selection or scroll
    // position.
    const BufferLayout::Digest d = BufferLayout::Take({}, bytes.data(), bytes.size());
    const uint64_t print = BufferLayout::Fingerprint(d, bytes.data(), bytes.size(), newMode);
    // Zero bytes have no unit in the ASCII view, so a buffer of nothing but zeros shows as empty.
    const bool emptyText = newMode == kViewAscii
                               ? std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })
                               : bytes.empty();
    // Either mode, size and fingerprint all match, or both the old and the new content show
    // nothing.
    const bool same = (!layout.HoldsText() && layout.Mode() == newMode && layout.Shown() == bytes.size() &&
                       print == shownPrint) ||
                      (emptyText && Length() == 0);
    // Kept for BytesAppended, which goes on from this digest.
    digest = d;
    shownPrint = print;
    // Only the place the bytes are read from changes; rows, selection and scroll position stay.
    // Matches that show nothing go on to a full bind, because the layout may hold text or bytes of
    // another size or mode.
    if (same && !emptyText && !layout.HoldsText())
        return layout.Rebind(&bytes, nullptr);
    // Read before the layout changes, so that Bound can restore it.
    const int64_t top = TopRow();
    layout.ShowBuffer(&bytes, newMode, bytes.size());
    Bound(same, top);
}

// As above for bytes at a fixed address, which must stay valid and unmoved while they are shown.
void BufferView::ShowBytes(const uint8_t* data, uint64_t size, int newMode) {
    const BufferLayout::Digest d = BufferLayout::Take({}, data, size);
    const uint64_t print = BufferLayout::Fingerprint(d, data, size, newMode);
    const bool emptyText =
        newMode == kViewAscii ? std::all_of(data, data + size, [](uint8_t b) { return b == 0; }) : size == 0;
    const bool same =
        (!layout.HoldsText() && layout.Mode() == newMode && layout.Shown() == size && print == shownPrint) ||
        (emptyText && Length() == 0);
    digest = d;
    shownPrint = print;
    if (same && !emptyText && !layout.HoldsText())
        return layout.Rebind(nullptr, data);
    const int64_t top = TopRow();
    layout.ShowSpan(data, size, newMode);
    Bound(same, top);
}

// Finishes a bind. The selection is dropped, since its positions belong to the old text, but the
// top row is kept, so content that is refreshed in place does not jump to its start.
void BufferView::Bound(bool same, int64_t top) {
    // The same text as before (possibly of other bytes): nothing the user sees changes.
    if (same)
        return;
    anchor = caret = 0;
    UpdateScrollBars();
    SetTopRow(top);
    horizontalScrollBar()->setValue(0);
    NotifyChange();
    Repaint(false);
}

// Must run before the layout grows: whether the view stands at its end can only be told from the
// old rows. The results go to AfterAppend.
bool BufferView::BeginAppend(bool& inInterval) {
    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = AtBottom();
    // Every append opens a repaint interval or falls into an open one. A styled scroll bar
    // costs ~0.2 ms to repaint after each range change, so within an interval the bars wait
    // for its end like the rows do.
    inInterval = repaintTimer.isActive();
    // The append that opens an interval paints at once and leaves the bars live. The second one in
    // it silences them, and the timer's tick wakes them again.
    if (!inInterval)
        repaintTimer.start();
    else if (!barsQuiet) {
        barsQuiet = true;
        bar->setUpdatesEnabled(false);
        horizontalScrollBar()->setUpdatesEnabled(false);
    }
    return atBottom;
}

// Call it once the layout has the new content. firstChangedRow is the last row from before the
// append, as new units may continue it.
void BufferView::AfterAppend(int64_t firstChangedRow, bool atBottom, bool inInterval) {
    UpdateScrollBars();
    // Scrolled ignores moves made under this flag. Without it, following the end would repaint at
    // once on each append and defeat the throttling.
    appending = true;
    if (atBottom)
        SetTopRow(MaxTopRow());
    appending = false;
    NotifyChange();
    // Rows below the view need no repaint: the scroll bar shows that they grew.
    if (firstChangedRow <= TopRow() + VisibleRows()) {
        // With top row 10 and 40 visible rows, a change from row 50 on gets here, as that row may
        // show in part; one from row 51 on does not.
        if (inInterval || updateDepth > 0)
            repaintDue = true;
        else
            viewport()->update();
    }
}

// bytes is the whole buffer, old content included, and shownBefore its size before the append. If
// the view shows just that buffer up to that size, the layout grows in place; an empty view binds
// the buffer; anything else gets the new part as text.
void BufferView::BytesAppended(const ByteBuffer& bytes, size_t shownBefore, int newMode) {
    if (bytes.size() <= shownBefore)
        return;
    // All four must hold. Another buffer, mode or size would mean that the index and the digest
    // describe different bytes.
    if (!layout.HoldsText() && layout.Buffer() == &bytes && layout.Mode() == newMode &&
        layout.Shown() == shownBefore) {
        const int64_t lengthBefore = Length();
        bool inInterval = false;
        const bool atBottom = BeginAppend(inInterval);
        // Taken before Grow: with 100 rows, the change starts at row 99.
        const int64_t firstChangedRow = layout.RowCount() - 1;
        digest = BufferLayout::Take(digest, bytes.data(), bytes.size());
        shownPrint = BufferLayout::Fingerprint(digest, bytes.data(), bytes.size(), newMode);
        layout.Grow(bytes.size());
        if (Length() == lengthBefore) {
            // Zero bytes or the LF of a split CR LF: nothing to show, as an empty append.
            UpdateScrollBars();
            return;
        }
        AfterAppend(firstChangedRow, atBottom, inInterval);
        return;
    }
    if (Length() == 0 && shownBefore == 0) {
        ShowBytes(bytes, newMode);
        return;
    }
    // The view shows something else (typed or set text): the new bytes' text goes after it.
    AppendText(FormatAppend(bytes, shownBefore, newMode));
}

// Breaks must already be single '\n' units, the form the layout counts as one position. Bound
// bytes are let go.
void BufferView::TakeText(QString normalized) {
    layout.ShowText(std::move(normalized));
}

// ---- the editor operations ---------------------------------------------------------------

int BufferView::LineCount() const {
    return Narrow(layout.LineCount());
}

// A line here is a row of the layout, so a long wrapped line comes back in pieces. The break is
// left out, and an index out of range gives an empty string.
QString BufferView::GetLine(int i) const {
    if (i < 0 || i >= layout.RowCount())
        return QString();
    const BufferLayout::Row r = layout.RowAt(i);
    return layout.TextBetween(r.start, r.end);
}

void BufferView::PutLine(int i, const QString& replacementText) {
    if (i < 0 || i >= layout.RowCount())
        return;
    const BufferLayout::Row r = layout.RowAt(i);
    const int64_t start = r.start;
    const int64_t end = r.end;
    const QString replacement = WithLfBreaks(replacementText);
    // An unchanged row ends here, so bound bytes stay bound.
    if (layout.TextBetween(start, end) == replacement)
        return;
    // Copies the whole shown text, so the cost grows with the content and not with the row.
    QString all = layout.TextBetween(0, Length());
    all.replace(qsizetype(start), qsizetype(end - start), replacement);
    const int64_t delta = int64_t(replacement.size()) - (end - start);
    // Carries a position over the replacement. If units 10 to 15 become 8 units, position 20 moves
    // to 23, 12 and 15 move to 18, the new end, and 10 stays.
    auto moved = [&](int64_t pos) {
        if (pos > end)
            return pos + delta;
        return pos > start ? start + int64_t(replacement.size()) : pos;
    };
    anchor = moved(anchor);
    caret = moved(caret);
    TakeText(std::move(all));
    UpdateScrollBars();
    NotifyChange();
    Repaint(false);
}

QString BufferView::GetText() const {
    // Hexadecimal and decimal text is formatted straight from the bytes; the walk below serves
    // ASCII and held text and turns each '\n' into CR LF.
    if (!layout.HoldsText() && layout.Mode() != kViewAscii)
        return FormatBytes(layout.Data(), layout.SourceEnd(), layout.Mode());
    const int64_t length = Length();
    QString out;
    // Leaves room for one added CR per 16 units: 1600 units reserve 1700. More breaks than that
    // only make the string grow.
    out.reserve(qsizetype(length + length / 16));
    layout.ForUnits(0, [&](int64_t, char16_t u) {
        if (u == u'\n')
            out.append(u'\r');
        out.append(QChar(u));
        return true;
    });
    return out;
}

void BufferView::SetText(const QString& newText) {
    QString normalized = WithLfBreaks(newText);
    // Comparing lengths first spares the walk in most changes. The walk stops at the first
    // difference, and equal text keeps selection and scroll position.
    if (normalized.size() == Length()) {
        bool same = true;
        layout.ForUnits(
            0, [&](int64_t pos, char16_t u) { return same = normalized[qsizetype(pos)].unicode() == u; });
        if (same)
            return;
    }
    TakeText(std::move(normalized));
    anchor = caret = 0;
    UpdateScrollBars();
    SetTopRow(0);
    horizontalScrollBar()->setValue(0);
    NotifyChange();
    Repaint(false);
}

void BufferView::AppendText(const QString& more) {
    if (more.isEmpty())
        return;
    // The layout holds bytes or text, not both, so the shown bytes become text before anything is
    // added. Later appends to that buffer then arrive through FormatAppend.
    if (!layout.HoldsText())
        TakeText(layout.TextBetween(0, Length()));
    bool inInterval = false;
    const bool atBottom = BeginAppend(inInterval);
    const int64_t firstChangedRow = layout.RowCount() - 1;
    // A break of the appended text alone: a CR at the end and an LF at the start of the
    // next append are two, as in any text view.
    layout.AppendText(WithLfBreaks(more));
    AfterAppend(firstChangedRow, atBottom, inInterval);
}

// Calls nest; repaints wait until the outermost EndUpdate.
void BufferView::BeginUpdate() {
    ++updateDepth;
}

void BufferView::EndUpdate() {
    // An EndUpdate without a matching begin is ignored, so the depth cannot go below zero.
    if (updateDepth == 0 || --updateDepth > 0)
        return;
    // The flags are cleared before Repaint, which may set repaintDue again while the timer runs.
    // An urgent repaint covers a throttled one.
    const bool urgent = urgentRepaintDue;
    const bool due = repaintDue;
    urgentRepaintDue = repaintDue = false;
    if (urgent)
        Repaint(false);
    else if (due)
        Repaint(true);
}

int BufferView::FirstVisibleLine() const {
    return Narrow(TopRow());
}

void BufferView::ScrollLines(int n) {
    ScrollRows(n);
}

// A negative pos asks for the row where the selection starts.
int BufferView::LineOfChar(int pos) const {
    return Narrow(layout.RowOf(pos < 0 ? SelectionStart() : pos));
}

// Answers -1 for a row that does not exist.
int BufferView::LineStart(int line) const {
    return line >= 0 && line < layout.RowCount() ? Narrow(layout.RowAt(line).start) : -1;
}

// With a selection this is its start, not the end that moves with the keys.
int BufferView::CaretPos() const {
    return Narrow(SelectionStart());
}

void BufferView::SetCaretPos(int pos) {
    const int64_t p = std::clamp<int64_t>(pos, 0, Length());
    SetSelection(p, p);
}

int BufferView::SelectionLength() const {
    return Narrow(SelectionSize());
}

// Keeps the start and moves the other end: from 10, a length of 5 selects 10 to 15, and -3 puts
// the caret at 7. The sum is 64-bit, so it cannot overflow before the clamp.
void BufferView::SetSelectionLength(int n) {
    const int64_t start = SelectionStart();
    SetSelection(start, std::clamp<int64_t>(start + n, 0, Length()));
}

int BufferView::TextLength() const {
    return Narrow(Length());
}

QChar BufferView::CharAt(int pos) const {
    return layout.CharAt(pos);
}

// Lends the bound bytes without a copy, and only if they are shown in the mode asked for;
// otherwise data and size are left untouched. The pointer may go stale when the buffer grows.
bool BufferView::ShownBytes(int mode, const uint8_t*& data, size_t& size) const {
    if (layout.HoldsText() || layout.Mode() != mode)
        return false;
    data = layout.Data();
    size = size_t(layout.SourceEnd());
    return true;
}

// ---- extras ------------------------------------------------------------------------------

void BufferView::SetFastLayout(bool on) {
    layout.SetFastLayout(on);
    UpdateScrollBars();
}

// to becomes the caret and is scrolled into view; it may lie before from.
void BufferView::Select(int64_t from, int64_t to) {
    const int64_t length = Length();
    SetSelection(std::clamp<int64_t>(from, 0, length), std::clamp<int64_t>(to, 0, length));
    EnsureCaretVisible();
}

QString BufferView::SelectedText() const {
    return layout.TextBetween(SelectionStart(), SelectionStart() + SelectionSize());
}

void BufferView::Copy() const {
    // An empty selection leaves the clipboard as it was.
    if (SelectionSize() > 0)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void BufferView::SelectAll() {
    SetSelection(0, Length());
}

QMenu* BufferView::CreateContextMenu() {
    auto* menu = new QMenu(this);
    QAction* copy =
        menu->addAction(QCoreApplication::translate("Editors", "コピー"), this, [this] { Copy(); });
    copy->setEnabled(SelectionSize() > 0);
    QAction* all =
        menu->addAction(QCoreApplication::translate("Editors", "すべて選択"), this, [this] { SelectAll(); });
    all->setEnabled(Length() > 0);
    return menu;
}

void BufferView::SetSelection(int64_t newAnchor, int64_t newCaret) {
    if (newAnchor == anchor && newCaret == caret)
        return;
    // paintEvent draws no caret, so a move needs a repaint only if a selection was or becomes
    // visible.
    const bool visibleBefore = anchor != caret;
    anchor = newAnchor;
    caret = newCaret;
    if (visibleBefore || anchor != caret)
        Repaint(false);
}

// ---- events ------------------------------------------------------------------------------

void BufferView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const auto [textColor, highlight, highlightedText] = PaintColors();
    const QRect area = event->rect();
    const int64_t top = TopRow();
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // Only rows touched by the damaged area are drawn. If it starts 50 pixels below the margin
    // with 20-pixel rows, that is from top + 2 on; last may lie past the end, as ForRows clamps
    // it.
    const int64_t first = top + std::max(0, (area.top() - kMarginY) / lineHeight);
    const int64_t last = top + std::max(0, (area.bottom() - kMarginY) / lineHeight);
    const int64_t selStart = SelectionStart();
    const int64_t selEnd = selStart + SelectionSize();
    const int64_t length = Length();
    painter.setPen(textColor);

    layout.ForRows(first, last, [&](int64_t row, const BufferLayout::Row& r) {
        const int y = kMarginY + int(row - top) * lineHeight;
        const int64_t start = r.start;
        const int64_t end = r.end;
        // Skip what lies left of the view; long unwrapped lines are drawn only in part.
        const int firstCell = std::max(0, (left - kMarginX) / cellWidth);
        int64_t cellsBefore = 0;
        int cells = 0;
        // Negative while units left of the view are still being skipped.
        int cellsWanted = -1;
        int x0 = 0;
        QString slice;
        layout.ForUnits(start, [&](int64_t pos, char16_t u) {
            if (pos >= end)
                return false;
            const int w = Cells(QChar(u));
            if (cellsWanted < 0) {
                // With firstCell 10, a two-cell character starting at cell 9 ends at 11 and is
                // kept, so it shows in part at the left edge.
                if (cellsBefore + w <= firstCell) {
                    cellsBefore += w;
                    return true;
                }
                x0 = kMarginX + int(cellsBefore) * cellWidth - left;
                // The two extra cells cover the part lost to rounding and a character cut by the
                // right edge: 100 pixels at 8 a cell from x0 = 0 give 12 + 2.
                cellsWanted = (width - x0) / cellWidth + 2;
            }
            if (cells >= cellsWanted)
                return false;
            slice.append(u == u'\t' ? QChar(u' ') : QChar(u));
            cells += w;
            return true;
        });

        QRect selected;
        const int64_t a = std::max(start, selStart);
        const int64_t b = std::min(end, selEnd);
        // A selected break shows as one extra cell, so empty rows inside a selection are visible
        // too. If the break of row 0 to 5 is at 5, selecting 3 to 6 includes it, 3 to 5 does not.
        const bool breakSelected = selStart <= end && selEnd > end && end < length;
        if (a < b || breakSelected) {
            // Cells of a selection reaching far out of the view are cut at its edges.
            const int64_t from = kMarginX + layout.CellsBetween(start, a) * cellWidth - left;
            int64_t to = from + layout.CellsBetween(a, b) * cellWidth;
            if (breakSelected)
                to += cellWidth;
            const int xa = int(std::clamp<int64_t>(from, -cellWidth, width + cellWidth));
            const int xb = int(std::clamp<int64_t>(to, -cellWidth, width + cellWidth));
            selected = QRect(xa, y, xb - xa, lineHeight);
            painter.fillRect(selected, highlight);
        }
        // Comes after the fill, since an empty row may still have a selected break.
        if (slice.isEmpty())
            return;
        const QPointF at(x0, y + ascent);
        painter.drawText(at, slice);
        // The full slice is drawn again, clipped to the selection, so the glyphs land exactly on
        // those of the first pass.
        if (!selected.isEmpty()) {
            painter.save();
            painter.setClipRect(selected, Qt::IntersectClip);
            painter.setPen(highlightedText);
            painter.drawText(at, slice);
            painter.restore();
        }
    });
}

int64_t BufferView::PositionAt(QPoint point, bool nearest) const {
    const int y = point.y() - kMarginY;
    // Rounds down above the margin as well, where plain division would give 0. With 20-pixel rows,
    // y = -1 and -20 give -1, and -21 gives -2, so dragging upwards reaches earlier rows.
    const int offset = y < 0 ? -1 - (-1 - y) / lineHeight : y / lineHeight;
    const int64_t row = std::clamp<int64_t>(TopRow() + offset, 0, layout.RowCount() - 1);
    const BufferLayout::Row r = layout.RowAt(row);
    const int64_t x = point.x() - kMarginX + horizontalScrollBar()->value();
    int64_t cells = 0;
    // Stands if the point lies to the right of the row's last character.
    int64_t found = r.end;
    layout.ForUnits(r.start, [&](int64_t pos, char16_t u) {
        if (pos >= r.end)
            return false;
        // Both sides are doubled to avoid half pixels. For a two-cell character at cell 4, 8
        // pixels a cell, nearest picks it up to x = 39 and its far edge from 40 on; otherwise it
        // is picked up to x = 47.
        const int w = Cells(QChar(u));
        // nearest: the closer edge of the character; otherwise the character under the point.
        if ((nearest ? (2 * cells + w) * cellWidth : 2 * (cells + w) * cellWidth) > 2 * x) {
            found = pos;
            return false;
        }
        cells += w;
        return true;
    });
    return found;
}

void BufferView::SelectWordAt(QPoint point) {
    const int64_t pos = PositionAt(point, false);
    const int64_t length = Length();
    // Anything but a word character is selected alone, a break included; at the very end the
    // selection is empty.
    if (pos >= length || !IsWordChar(layout.CharAt(pos))) {
        SetSelection(pos, std::min(pos + 1, length));
        return;
    }
    // The word around pos: a window of text that grows until both ends are found.
    for (int64_t reach = 256;; reach *= 4) {
        // Reaches of 256, 1024, 4096 and so on avoid copying a huge text for a short word.
        const int64_t lo = std::max<int64_t>(0, pos - reach);
        const int64_t hi = std::min(length, pos + reach);
        const QString around = layout.TextBetween(lo, hi);
        qsizetype from = qsizetype(pos - lo), to = qsizetype(pos - lo);
        while (from > 0 && IsWordChar(around[from - 1]))
            --from;
        while (to < around.size() && IsWordChar(around[to]))
            ++to;
        // An end counts as found if the scan stopped inside the window or the window touches the
        // end of the text. The loop ends because a growing window touches both.
        if ((from > 0 || lo == 0) && (to < around.size() || hi == length)) {
            SetSelection(lo + from, lo + to);
            break;
        }
    }
}

void BufferView::MoveCaretRows(int64_t n, bool extend) {
    const int64_t row = layout.RowOf(caret);
    // The column is kept in cells, not units, so the caret stays in line across wide and narrow
    // characters.
    const int64_t cells = layout.CellsBetween(layout.RowAt(row).start, caret);
    const int64_t target = std::clamp<int64_t>(row + n, 0, layout.RowCount() - 1);
    const BufferLayout::Row r = layout.RowAt(target);
    int64_t pos = r.end, walked = 0;
    // Stops before the unit that would pass the column. At column 5 in a row of two-cell
    // characters, two fit and the caret lands at column 4, from where the next move starts.
    layout.ForUnits(r.start, [&](int64_t p, char16_t u) {
        if (p >= r.end || walked + Cells(QChar(u)) > cells) {
            pos = std::min(p, r.end);
            return false;
        }
        walked += Cells(QChar(u));
        return true;
    });
    SetSelection(extend ? anchor : pos, pos);
    // Scrolls by the rows really moved, so the caret keeps its height in the view; at the first or
    // last row this is 0.
    ScrollRows(target - row);
}

// Scrolls as little as needed: with 40 visible rows from row 10, a caret in row 60 makes 21 the
// top row and 60 the last one.
void BufferView::EnsureCaretVisible() {
    const int64_t row = layout.RowOf(caret);
    if (row < TopRow())
        SetTopRow(row);
    else if (row >= TopRow() + VisibleRows())
        SetTopRow(row - VisibleRows() + 1);
    if (wrap)
        return;
    QScrollBar* h = horizontalScrollBar();
    // Measured without the left margin, like the scroll value, and so compared with a width
    // without margins.
    const int64_t x = layout.CellsBetween(layout.RowAt(row).start, caret) * cellWidth;
    const int room = viewport()->width() - 2 * kMarginX;
    if (x < h->value())
        h->setValue(int(x));
    else if (x + cellWidth > h->value() + room)
        h->setValue(int(std::min<int64_t>(x + cellWidth - room, INT_MAX)));
}

void BufferView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int64_t size = Length();
    // With Shift the anchor stays and the selection stretches; without it both ends meet at pos.
    auto moveTo = [&](int64_t pos) {
        SetSelection(extend ? anchor : pos, pos);
        EnsureCaretVisible();
    };
    switch (event->key()) {
    case Qt::Key_Up:
        MoveCaretRows(-1, extend);
        break;
    case Qt::Key_Down:
        MoveCaretRows(1, extend);
        break;
    case Qt::Key_PageUp:
        MoveCaretRows(-VisibleRows(), extend);
        break;
    case Qt::Key_PageDown:
        MoveCaretRows(VisibleRows(), extend);
        break;
    case Qt::Key_Left:
        // Left and Right step by one UTF-16 unit, and a break is one too.
        moveTo(std::max<int64_t>(0, caret - 1));
        break;
    case Qt::Key_Right:
        moveTo(std::min(size, caret + 1));
        break;
    case Qt::Key_Home:
        // Home and End work on the row as laid out, so in a wrapped line they stop at its visible
        // edges; with Ctrl they go to the ends of the text.
        moveTo(ctrl ? 0 : layout.RowAt(layout.RowOf(caret)).start);
        break;
    case Qt::Key_End:
        moveTo(ctrl ? size : layout.RowAt(layout.RowOf(caret)).end);
        break;
    default:
        // Returns before accept below, so the scroll area decides what becomes of other keys.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

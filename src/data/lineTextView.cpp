/*
 * Shows a read-only text on a grid of equal character cells and handles its wrapping, painting,
 * selection, scrolling and file drops. The text is one string with '\n' breaks, and a sorted
 * vector holds the start of each row; painting, hit testing and caret moves find their place
 * through these two. Changes go through the layout code, which continues from a saved state after
 * an append and starts over after other changes. Text, row starts, layout state and scroll ranges
 * must agree before the change notification or a paint, so each change lays out first, then sets
 * the ranges, then notifies and repaints. Appends share a timer that limits how often they
 * repaint, while other changes repaint at once unless an update block is open.
 */
#include "data/lineTextView.h"

#include "data/editorText.h"

#include "platform/qtPlatform.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace {

// Left on both sides of a row, so widths subtract it twice.
constexpr int kMarginX = 4;
// Left only above the first row, so heights subtract it once.
constexpr int kMarginY = 2;
// Appends repaint at most this often: a stream appends every idle pass (~1 ms).
constexpr int kRepaintIntervalMs = 30;



// Decides how far a double click extends; other characters are selected singly.
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

LineTextView::LineTextView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    repaintTimer.setInterval(kRepaintIntervalMs);
    // The timer repeats while appends keep coming. A tick that finds nothing due stops it, so the
    // next append after a quiet interval paints without delay. During an update block the tick
    // leaves everything as it is and the timer runs on.
    connect(&repaintTimer, &QTimer::timeout, this, [this] {
        if (updateDepth > 0)
            return;
        // Enabling updates again also makes Qt repaint the bars, so they need no update call here.
        if (barsQuiet) {
            barsQuiet = false;
            verticalScrollBar()->setUpdatesEnabled(true);
            horizontalScrollBar()->setUpdatesEnabled(true);
        }
        if (!repaintDue) {
            repaintTimer.stop();
            return;
        }
        repaintDue = false;
        viewport()->update();
    });
    setFont(platform::JapaneseFixedFont(12));
    // The cell table is empty until UpdateMetrics fills it, and Cells indexes it unchecked, so the
    // metrics must come before the first layout.
    UpdateMetrics();
    Relayout();
    UpdateScrollBars();
}

// ---- layout -------------------------------------------------------------------------------

int LineTextView::MeasureCells(QChar c) const {
    // A surrogate pair counts as two cells, all on its first half, so that summing over UTF-16
    // units gives the right width without decoding pairs.
    int cells;
    if (c == u'\t')
        cells = 1; // drawn as a space: tab stops would break the cell grid
    else if (c.isHighSurrogate())
        cells = 2;
    else if (c.isLowSurrogate())
        cells = 0;
    else {
        // Control characters and glyphs from fallback fonts are wider than a cell here;
        // measuring keeps the grid true to what is drawn.
        const int advance = QFontMetrics(font()).horizontalAdvance(c);
        // Rounds to the nearest whole cell: with cells 6 pixels wide, an advance of 10 gives (10 +
        // 3) / 6 = 2 cells and an advance of 2 gives 0. The clamp keeps the result out of the
        // negative range, where -1 marks an unmeasured entry.
        cells = std::clamp((advance + cellWidth / 2) / cellWidth, 0, 8);
    }
    // The table is mutable because const methods such as the hit test may be the first to meet a
    // character.
    cellTable[c.unicode()] = int8_t(cells);
    return cells;
}

int LineTextView::CellsBetween(int from, int to) const {
    int cells = 0;
    for (int i = from; i < to; ++i)
        cells += Cells(text[i]);
    return cells;
}

// The end excludes the line break. For "ab\ncd" the rows start at 0 and 3, so row 0 ends at 2, on
// the '\n'. A wrapped row has no break to leave out and ends exactly where the next one starts.
int LineTextView::RowEnd(int row) const {
    if (row + 1 >= RowCount())
        return int(text.size());
    const int next = rows[size_t(row) + 1];
    return text[next - 1] == u'\n' ? next - 1 : next;
}

// Finds the last row that starts at or before pos. With starts 0 and 3, position 2 is in row 0 and
// position 3 in row 1, so a position at a wrap belongs to the later row.
int LineTextView::RowOf(int pos) const {
    const auto after = std::upper_bound(rows.begin(), rows.end(), pos);
    return std::max(0, int(after - rows.begin()) - 1);
}

// One character of the flow at pos ('\n' ends a line). While wrapping, a row that would grow
// past the columns wraps after its last space, or before and after a wide character, or, in a
// word longer than a row, at the character; spaces hang at the end of a row. Hex and decimal
// lines so wrap between their values, each wrapped part parsing as a line of its own.
inline void LineTextView::Advance(Flow& f, int pos, char16_t u, int w) {
    // A break closes the line and opens a row right after itself, so a text that ends in '\n' has
    // an empty last row.
    if (u == u'\n') {
        f.widestCells = std::max(f.widestCells, f.lineCells);
        f.rowStart = pos + 1;
        f.lineCells = f.rowCells = 0;
        f.breakAt = -1;
        rows.push_back(f.rowStart);
        return;
    }
    const int columns = wrapColumns;
    // Example with 5 columns and "ab cdef": the space sets breakAt to 3, "cd" fills the row, and
    // 'e' no longer fits. The row then starts at 3 with the 2 cells already counted since the
    // break, giving "ab " and "cdef".
    if (columns > 0) {
        const bool space = u == u' ' || u == u'\t';
        if (w >= 2 && pos > f.rowStart) {
            f.breakAt = pos;
            f.cellsAfterBreak = 0;
        }
        // Spaces may run past the columns without wrapping. A low surrogate must not wrap either,
        // or the pair would be split over two rows.
        if (f.rowCells + w > columns && !space && !QChar::isLowSurrogate(u)) {
            if (f.breakAt > f.rowStart) {
                f.rowStart = f.breakAt;
                f.rowCells = f.cellsAfterBreak;
                rows.push_back(f.rowStart);
                f.breakAt = -1;
            }
            // Reached with no usable break, or when the part carried over is itself too long.
            // Requiring pos > rowStart leaves at least one character in each row, even one wider
            // than all the columns.
            if (f.rowCells + w > columns && pos > f.rowStart) {
                f.rowStart = pos;
                f.rowCells = 0;
                rows.push_back(pos);
                f.breakAt = -1;
            }
        }
        f.cellsAfterBreak += w;
        // After a wide character the row may wrap, but not after a high surrogate; the low one
        // that completes the pair sets the break instead.
        if (space || (w >= 2 && !QChar::isHighSurrogate(u)) || QChar::isLowSurrogate(u)) {
            f.breakAt = pos + 1;
            f.cellsAfterBreak = 0;
        }
    }
    f.rowCells += w;
    f.lineCells += w;
}

// The saved flow must describe the text before from; Relayout meets this by resetting it and
// starting at 0.
void LineTextView::LayOut(int from) {
    const int n = int(text.size());
    const QChar* data = text.constData();
    Flow f = flow;
    for (int i = from; i < n; ++i) {
        const char16_t u = data[i].unicode();
        Advance(f, i, u, u == u'\n' ? 0 : Cells(QChar(u)));
    }
    // The last line has no '\n' to close it, so its width is counted here. Doing so again after a
    // later append is harmless, since the maximum only grows.
    f.widestCells = std::max(f.widestCells, f.lineCells);
    flow = f;
}

void LineTextView::AppendAndLayOut(QStringView more) {
    // One pass: copy with CR LF, lone CR and lone LF made '\n', and lay out the rows.
    const qsizetype base = text.size();
    // Reserves room for the longest possible result, since turning breaks into '\n' can only
    // shorten the input. The resize may move the buffer, so more must not be a view into text.
    text.resize(base + more.size());
    QChar* const begin = text.data();
    QChar* out = begin + base;
    const QChar* in = more.data();
    const QChar* const end = in + more.size();
    // The pointer stays valid through the loop because MeasureCells writes entries but does not
    // resize the table.
    const int8_t* table = cellTable.data();
    Flow f = flow;
    while (in < end) {
        char16_t u = (in++)->unicode();
        if (u == u'\r') {
            if (in < end && *in == u'\n')
                ++in;
            u = u'\n';
        }
        // Rows are recorded at output positions, which fall behind the input after a CR LF:
        // appending "a\r\nb" to an empty text puts 'b' at 2, not 3.
        const int pos = int(out - begin);
        *out++ = QChar(u);
        // A negative entry means the character has not been measured in this font yet.
        int w = 0;
        if (u != u'\n' && (w = table[u]) < 0)
            w = MeasureCells(QChar(u));
        Advance(f, pos, u, w);
    }
    // Cuts off the places left over from CR LF pairs.
    text.truncate(out - begin);
    f.widestCells = std::max(f.widestCells, f.lineCells);
    flow = f;
}

// Costs a pass over the whole text, which is why appends avoid it. The scroll ranges are not
// touched, so callers follow with UpdateScrollBars.
void LineTextView::Relayout() {
    rows.assign(1, 0);
    flow = Flow();
    LayOut(0);
}

// Cell width and line height are kept at 1 or more because other methods divide by them.
void LineTextView::UpdateMetrics() {
    const QFontMetrics fm(font());
    cellWidth = std::max(1, fm.horizontalAdvance(u'0'));
    lineHeight = std::max(1, fm.lineSpacing());
    ascent = fm.ascent();
    // Widths depend on the font, so each new font drops the measured ones.
    cellTable.assign(0x10000, int8_t(-1));
    // Must follow the new cellWidth, by which the columns are computed.
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
}

int LineTextView::WrapColumnsForWidth() const {
    // Wrap for the width left beside a vertical scroll bar even while it is hidden: otherwise
    // showing it narrows the rows, which may hide it again.
    int width = viewport()->width();
    const QScrollBar* bar = verticalScrollBar();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !bar->isVisibleTo(this))
        width -= bar->sizeHint().width();
    // A usable width of 300 pixels and 6-pixel cells give (300 - 8) / 6 = 48 columns. At least one
    // column remains in a tiny view, as 0 would mean no wrapping.
    return std::max(1, (width - 2 * kMarginX) / cellWidth);
}

// Counts whole rows only, but at least one so that paging still moves.
int LineTextView::VisibleRows() const {
    return std::max(1, (viewport()->height() - kMarginY) / lineHeight);
}

// The vertical bar counts rows and the horizontal one pixels. The vertical maximum puts the last
// row at the bottom of the view, and wrapped text gets no horizontal range.
void LineTextView::UpdateScrollBars() {
    const int visible = VisibleRows();
    QScrollBar* v = verticalScrollBar();
    v->setSingleStep(1);
    v->setPageStep(visible);
    v->setRange(0, std::max(0, RowCount() - visible));
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    h->setSingleStep(cellWidth);
    h->setPageStep(std::max(1, width));
    h->setRange(0, wrap ? 0 : std::max(0, flow.widestCells * cellWidth + 2 * kMarginX - width));
}

void LineTextView::Repaint(bool throttled) {
    // Two flags remember which kind was asked for, so that EndUpdate can repaint at once or within
    // the append limit.
    if (updateDepth > 0) {
        (throttled ? repaintDue : urgentRepaintDue) = true;
        return;
    }
    if (throttled && repaintTimer.isActive()) {
        repaintDue = true;
        return;
    }
    // An unthrottled repaint also shows what waiting appends changed, so it clears their flag; a
    // throttled one opens a new interval.
    viewport()->update();
    if (throttled)
        repaintTimer.start();
    else
        repaintDue = false;
}

// ---- the editor operations ----------------------------------------------------------------

int LineTextView::LineCount() const {
    // The last row is empty only when it is an empty last line.
    return rows.back() == text.size() ? RowCount() - 1 : RowCount();
}

// Line numbers taken by the view's methods are row numbers: with wrapping on, each wrapped part
// counts as a line.
QString LineTextView::GetLine(int i) const {
    if (i < 0 || i >= RowCount())
        return QString();
    const int start = rows[size_t(i)];
    return text.mid(start, RowEnd(i) - start);
}

// Replaces the row without its line break. The new text may contain breaks of its own and so add
// rows. An unchanged row returns early, without layout or notification.
void LineTextView::PutLine(int i, const QString& replacementText) {
    if (i < 0 || i >= RowCount())
        return;
    const int start = rows[size_t(i)];
    const int end = RowEnd(i);
    const QString replacement = WithLfBreaks(replacementText);
    if (QStringView(text).mid(start, end - start) == replacement)
        return;
    text.replace(start, end - start, replacement);
    const int delta = int(replacement.size()) - (end - start);
    // Moves a selection end along with the edit. If a row from 10 to 14 becomes 6 characters long,
    // position 20 moves to 22, 12 moves to the new end 16, and 10 stays.
    auto moved = [&](int pos) {
        if (pos > end)
            return pos + delta;
        return pos > start ? start + int(replacement.size()) : pos;
    };
    anchor = moved(anchor);
    caret = moved(caret);
    Relayout();
    UpdateScrollBars();
    NotifyChange();
    Repaint(false);
}

// Returns CR LF breaks, while positions and TextLength count a break as one character. Those
// positions therefore do not index this result once the text has breaks.
QString LineTextView::GetText() const {
    const qsizetype breaks = text.count(u'\n');
    if (breaks == 0)
        return text;
    // Each break adds exactly one character, so the buffer is filled to its end: "a\nb" gives 4.
    QString out(text.size() + breaks, Qt::Uninitialized);
    QChar* p = out.data();
    for (QChar c : text) {
        if (c == u'\n')
            *p++ = u'\r';
        *p++ = c;
    }
    return out;
}

void LineTextView::SetText(const QString& newText) {
    // Setting the same text again keeps the selection and scroll position and notifies nobody.
    if (SameAsText(newText))
        return;
    text = QString(); // give back the old text's memory first
    text.reserve(newText.size());
    // Swapping releases the old vector's memory, which clearing would keep. The first row start
    // must be back in place, and the flow reset, before the layout continues from them.
    std::vector<int>{0}.swap(rows);
    flow = Flow();
    AppendAndLayOut(newText);
    anchor = caret = 0;
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    NotifyChange();
    Repaint(false);
}

// Compares as if other had its breaks converted, without building that copy. For "a\r\nb" against
// "a\nb", four units are read while at ends at 3, the length of the text.
bool LineTextView::SameAsText(QStringView other) const {
    const qsizetype n = other.size();
    if (n < text.size()) // making breaks '\n' only shortens a text
        return false;
    qsizetype at = 0;
    for (qsizetype i = 0; i < n; ++i, ++at) {
        QChar c = other[i];
        if (c == u'\r') {
            if (i + 1 < n && other[i + 1] == u'\n')
                ++i;
            c = u'\n';
        }
        if (at >= text.size() || text[at] != c)
            return false;
    }
    return at == text.size();
}

void LineTextView::AppendText(const QString& more) {
    if (more.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    // Must be read before the range grows. The view follows new text only if it stood at the end,
    // which includes a text too short to scroll.
    const bool atBottom = bar->value() >= bar->maximum();
    // Every append opens a repaint interval or falls into an open one. A styled scroll bar
    // costs ~0.2 ms to repaint after each range change, so within an interval the bars wait
    // for its end like the rows do.
    const bool inInterval = repaintTimer.isActive();
    if (!inInterval)
        repaintTimer.start();
    else if (!barsQuiet) {
        barsQuiet = true;
        bar->setUpdatesEnabled(false);
        horizontalScrollBar()->setUpdatesEnabled(false);
    }
    // The old last row may grow or wrap, so changes start there and not at the first new row.
    const int firstChangedRow = RowCount() - 1;
    AppendAndLayOut(more);
    UpdateScrollBars();
    // Keeps scrollContentsBy from repainting at once, which would bypass the append limit.
    appending = true;
    if (atBottom)
        bar->setValue(bar->maximum());
    appending = false;
    NotifyChange();
    // Rows below the view need no repaint: the scroll bar shows that they grew.
    if (firstChangedRow <= bar->value() + VisibleRows()) {
        if (inInterval || updateDepth > 0)
            repaintDue = true;
        else
            viewport()->update();
    }
}

void LineTextView::BeginUpdate() {
    ++updateDepth;
}

void LineTextView::EndUpdate() {
    // Only the outermost end repaints, and an end without a begin is ignored.
    if (updateDepth == 0 || --updateDepth > 0)
        return;
    const bool urgent = urgentRepaintDue;
    const bool due = repaintDue;
    // Cleared before Repaint, which may set repaintDue again when an interval is still open.
    urgentRepaintDue = repaintDue = false;
    if (urgent)
        Repaint(false);
    else if (due)
        Repaint(true);
}

int LineTextView::FirstVisibleLine() const {
    return verticalScrollBar()->value();
}

void LineTextView::ScrollLines(int n) {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + n, bar->minimum(), bar->maximum()));
}

// A negative position asks for the caret's line.
int LineTextView::LineOfChar(int pos) const {
    if (pos < 0)
        pos = CaretPos();
    return RowOf(std::clamp(pos, 0, int(text.size())));
}

int LineTextView::LineStart(int line) const {
    return line >= 0 && line < RowCount() ? rows[size_t(line)] : -1;
}

// Gives the start of the selection whichever way it was dragged; the member caret is the end that
// moves.
int LineTextView::CaretPos() const {
    return std::min(anchor, caret);
}

void LineTextView::SetCaretPos(int pos) {
    pos = std::clamp(pos, 0, int(text.size()));
    SetSelection(pos, pos);
}

int LineTextView::SelectionLength() const {
    return std::abs(caret - anchor);
}

// Keeps the start as the anchor, so a later Shift move changes the far end. A length past the
// text's end is cut there.
void LineTextView::SetSelectionLength(int n) {
    const int start = CaretPos();
    SetSelection(start, std::clamp(start + n, 0, int(text.size())));
}

int LineTextView::TextLength() const {
    return int(text.size());
}

QChar LineTextView::CharAt(int pos) const {
    return pos >= 0 && pos < text.size() ? text[pos] : QChar();
}

// ---- extras -------------------------------------------------------------------------------

void LineTextView::SetWordWrap(bool on) {
    if (on == wrap)
        return;
    wrap = on;
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
    // Takes the first visible character from the old rows, so it must run before Relayout. Row
    // numbers change with the wrapping, but this position lets the view return to the same text.
    const int topPos = LineStart(std::min(FirstVisibleLine(), RowCount() - 1));
    Relayout();
    UpdateScrollBars();
    verticalScrollBar()->setValue(RowOf(topPos));
    Repaint(false);
}

bool LineTextView::WordWrap() const {
    return wrap;
}

QString LineTextView::SelectedText() const {
    return text.mid(CaretPos(), SelectionLength());
}

void LineTextView::Copy() const {
    if (SelectionLength() > 0)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void LineTextView::SelectAll() {
    SetSelection(0, int(text.size()));
}

QMenu* LineTextView::CreateContextMenu() {
    // The enabled states are fixed here, so a menu fits only the selection at the time it was
    // created.
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(QStringLiteral("コピー"), this, [this] { Copy(); });
    copy->setEnabled(SelectionLength() > 0);
    QAction* all = menu->addAction(QStringLiteral("すべて選択"), this, [this] { SelectAll(); });
    all->setEnabled(!text.isEmpty());
    return menu;
}

// Callers pass positions already inside the text. No caret is drawn, so moving an empty selection
// needs no repaint.
void LineTextView::SetSelection(int newAnchor, int newCaret) {
    if (newAnchor == anchor && newCaret == caret)
        return;
    const bool visibleBefore = anchor != caret;
    anchor = newAnchor;
    caret = newCaret;
    if (visibleBefore || anchor != caret)
        Repaint(false);
}

// ---- events -------------------------------------------------------------------------------

void LineTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& pal = palette();
    const QColor textColor = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const QRect area = event->rect();
    const int top = verticalScrollBar()->value();
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // Only rows touching the exposed area are drawn, so the cost does not depend on the length of
    // the text.
    const int first = top + std::max(0, (area.top() - kMarginY) / lineHeight);
    const int last = std::min(RowCount() - 1, top + std::max(0, (area.bottom() - kMarginY) / lineHeight));
    const int selStart = CaretPos();
    const int selEnd = selStart + SelectionLength();
    painter.setPen(textColor);

    for (int row = first; row <= last; ++row) {
        const int y = kMarginY + (row - top) * lineHeight;
        const int start = rows[size_t(row)];
        const int end = RowEnd(row);
        // Skip what lies left of the view; long unwrapped lines are drawn only in part.
        const int firstCell = std::max(0, (left - kMarginX) / cellWidth);
        int i = start, cellsBefore = 0;
        while (i < end && cellsBefore + Cells(text[i]) <= firstCell)
            cellsBefore += Cells(text[i++]);
        const int x0 = kMarginX + cellsBefore * cellWidth - left;
        // Asks for more cells than fit, so that a character cut by the right edge is still drawn.
        const int cellsWanted = (width - x0) / cellWidth + 2;
        int j = i, cells = 0;
        while (j < end && cells < cellsWanted)
            cells += Cells(text[j++]);

        QRect selected;
        const int a = std::max(start, selStart);
        const int b = std::min(end, selEnd);
        // A selection that goes on past the row's end gets one extra cell of highlight. This is
        // what makes a selected empty line visible: it has no characters to colour.
        const bool breakSelected = selStart <= end && selEnd > end && end < text.size();
        if (a < b || breakSelected) {
            const int xa = kMarginX + CellsBetween(start, a) * cellWidth - left;
            int xb = xa + CellsBetween(a, b) * cellWidth;
            if (breakSelected)
                xb += cellWidth;
            selected = QRect(xa, y, xb - xa, lineHeight);
            painter.fillRect(selected, highlight);
        }
        // Comes after the fill, so that empty rows still get their highlight.
        if (j == i)
            continue;
        QString slice = text.mid(i, j - i);
        // Swaps one character for one, so the slice keeps its length and the tab its single cell.
        slice.replace(u'\t', u' ');
        const QPointF at(x0, y + ascent);
        painter.drawText(at, slice);
        // Draws the whole slice again from the same origin, clipped to the selection. Drawing just
        // the selected characters could shift glyphs against the first pass.
        if (!selected.isEmpty()) {
            painter.save();
            painter.setClipRect(selected, Qt::IntersectClip);
            painter.setPen(highlightedText);
            painter.drawText(at, slice);
            painter.restore();
        }
    }
}

void LineTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // A view at value 0 does not count as being at the bottom, so a short text that no longer fits
    // after the resize keeps showing its start.
    const bool atBottom = bar->value() > 0 && bar->value() >= bar->maximum();
    if (wrap) {
        const int columns = WrapColumnsForWidth();
        if (columns != wrapColumns) {
            const int topPos = LineStart(std::min(bar->value(), RowCount() - 1));
            wrapColumns = columns;
            Relayout();
            UpdateScrollBars();
            bar->setValue(atBottom ? bar->maximum() : RowOf(topPos));
        }
    }
    // Needed even when the columns stay the same, because the height sets the page size and the
    // vertical range.
    UpdateScrollBars();
    if (atBottom)
        bar->setValue(bar->maximum());
}

void LineTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes cell widths and so possibly every wrap; a palette change below alters
        // only colours.
        UpdateMetrics();
        Relayout();
        UpdateScrollBars();
        Repaint(false);
    } else if (event->type() == QEvent::PaletteChange) {
        Repaint(false);
    }
}

void LineTextView::scrollContentsBy(int, int) {
    // An append repaints what its own scrolling changed.
    if (!appending)
        Repaint(false);
}

int LineTextView::PositionAt(QPoint point, bool nearest) const {
    const int y = point.y() - kMarginY;
    // Rounds down above the view too, where plain division would round towards zero: with 13-pixel
    // lines, y = -1 to -13 gives -1 and y = -14 gives -2.
    const int offset = y < 0 ? -1 - (-1 - y) / lineHeight : y / lineHeight;
    const int row = std::clamp(verticalScrollBar()->value() + offset, 0, RowCount() - 1);
    const int start = rows[size_t(row)];
    const int end = RowEnd(row);
    const int x = point.x() - kMarginX + horizontalScrollBar()->value();
    int cells = 0;
    // Both sides are doubled to compare half cells in integers. With 6-pixel cells and x = 4,
    // nearest skips the first character (6 > 8 fails) and returns the position after it; otherwise
    // 12 > 8 holds and the first is returned.
    for (int i = start; i < end; ++i) {
        const int w = Cells(text[i]);
        // nearest: the closer edge of the character; otherwise the character under the point.
        if ((nearest ? (2 * cells + w) * cellWidth : 2 * (cells + w) * cellWidth) > 2 * x)
            return i;
        cells += w;
    }
    return end;
}

void LineTextView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave the selection alone, so the context menu can still copy it.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const int pos = PositionAt(event->position().toPoint(), true);
    SetSelection(event->modifiers() & Qt::ShiftModifier ? anchor : pos, pos);
    dragging = true;
}

void LineTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    // Scrolls before the hit test, which reads the bar's new value, so the selection reaches the
    // row just uncovered. Each move event outside the view scrolls one row.
    if (at.y() < 0)
        ScrollLines(-1);
    else if (at.y() >= viewport()->height())
        ScrollLines(1);
    SetSelection(anchor, PositionAt(at, true));
}

void LineTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LineTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Takes the character under the pointer, as the nearest edge would give the next one when its
    // right half is hit.
    const int pos = PositionAt(event->position().toPoint(), false);
    if (pos >= text.size() || !IsWordChar(text[pos])) {
        SetSelection(pos, std::min(pos + 1, int(text.size())));
        return;
    }
    // Scans the text and not the row, so a word wrapped over several rows is selected whole.
    int from = pos, to = pos;
    while (from > 0 && IsWordChar(text[from - 1]))
        --from;
    while (to < text.size() && IsWordChar(text[to]))
        ++to;
    SetSelection(from, to);
    dragging = false;
}

// Keeps the column in cells, not characters, so the caret stays in place across wide characters. A
// shorter target row puts it at that row's end.
void LineTextView::MoveCaretRows(int n, bool extend) {
    const int row = RowOf(caret);
    const int cells = CellsBetween(rows[size_t(row)], caret);
    const int target = std::clamp(row + n, 0, RowCount() - 1);
    const int start = rows[size_t(target)];
    const int end = RowEnd(target);
    int pos = start, walked = 0;
    while (pos < end && walked + Cells(text[pos]) <= cells)
        walked += Cells(text[pos++]);
    SetSelection(extend ? anchor : pos, pos);
    // Scrolls by the rows actually moved, as far as the bar's range allows.
    ScrollLines(target - row);
}

// Scrolls no further than needed: with 7 visible rows, row 20 below the view gives a top row of
// 14.
void LineTextView::EnsureCaretVisible() {
    const int row = RowOf(caret);
    QScrollBar* v = verticalScrollBar();
    if (row < v->value())
        v->setValue(row);
    else if (row >= v->value() + VisibleRows())
        v->setValue(row - VisibleRows() + 1);
    if (wrap)
        return;
    QScrollBar* h = horizontalScrollBar();
    const int x = CellsBetween(rows[size_t(row)], caret) * cellWidth;
    const int room = viewport()->width() - 2 * kMarginX;
    if (x < h->value())
        h->setValue(x);
    else if (x + cellWidth > h->value() + room)
        h->setValue(x + cellWidth - room);
}

void LineTextView::keyPressEvent(QKeyEvent* event) {
    // Tested before the switch, whose default would hand these key combinations to the base class.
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
    const int size = int(text.size());
    auto moveTo = [&](int pos) {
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
        moveTo(std::max(0, caret - 1));
        break;
    case Qt::Key_Right:
        moveTo(std::min(size, caret + 1));
        break;
    case Qt::Key_Home:
        // Without Ctrl this is the start of the row, which in wrapped text may lie inside a line.
        moveTo(ctrl ? 0 : rows[size_t(RowOf(caret))]);
        break;
    case Qt::Key_End:
        moveTo(ctrl ? size : RowEnd(RowOf(caret)));
        break;
    default:
        // Unused keys go to the base class and return early, so they are not marked as accepted
        // here.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LineTextView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is modal while exec runs and is deleted on leaving, even though it also has the
    // view as parent.
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void LineTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Qt asks again as the drag moves, so the test on entering has to be repeated.
void LineTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void LineTextView::dropEvent(QDropEvent* event) {
    // A missing handler gives an empty list too, so the one check below also prevents calling an
    // empty function.
    const QStringList paths = onFilesDropped ? LocalFiles(event->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    onFilesDropped(paths);
}

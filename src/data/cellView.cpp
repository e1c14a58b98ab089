/*
 * Keeps the scroll position, bars, wrap width and mouse selection for rows that a derived view
 * lays out and paints. The row in top is the true position; the vertical bar follows it, and sets
 * it only when the bar itself is moved. A change of font, wrapping or wrap columns runs in a fixed
 * order: note the text position at top, take the new measures, LayOut, UpdateScrollBars, then
 * SetTopRow with the row now holding that position, or the last one for a view kept at its end.
 */
#include "data/cellView.h"

#include "data/editorText.h"
#include "data/textCells.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <memory>

using textCells::kMarginX;
using textCells::kMarginY;

// An entry of -1 marks a UTF-16 unit not measured yet. UpdateMetrics is not called here, where
// CellsChanged would reach only this class's empty version; the default sizes stand until it runs.
CellView::CellView(QWidget* parent) : QAbstractScrollArea(parent), cellTable(0x10000, int8_t(-1)) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, &CellView::OnBarAction);
}

// ---- cells -------------------------------------------------------------------------------

int CellView::MeasureCells(QChar c) const {
    const int cells = textCells::Measure(font(), c, cellWidth, c.unicode() < 0x20 ? controlCells : 0);
    cellTable[c.unicode()] = int8_t(cells);
    return cells;
}

// Cell counts and wrapColumns may both change here, so LayOut and UpdateScrollBars have to follow,
// as in changeEvent.
void CellView::UpdateMetrics() {
    const QFontMetrics fm(font());
    cellWidth = std::max(1, fm.horizontalAdvance(u'0'));
    lineHeight = std::max(1, fm.lineSpacing());
    ascent = fm.ascent();
    cellTable.assign(0x10000, int8_t(-1));
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
    CellsChanged();
}

int CellView::WrapColumnsForWidth() const {
    return textCells::WrapColumns(*this, cellWidth);
}

// Counts whole rows only, so the last row is not cut off at maxTop; a viewport lower than one row
// still counts 1.
int CellView::VisibleRows() const {
    return std::max(1, (viewport()->height() - kMarginY) / lineHeight);
}

void CellView::SetWordWrap(bool on) {
    if (on == wrap)
        return;
    // Read while the old rows stand; after LayOut the same row number may start elsewhere in the
    // text.
    const int64_t topPos = RowStartOf(top);
    wrap = on;
    wrapColumns = wrap ? WrapColumnsForWidth() : 0;
    LayOut();
    UpdateScrollBars();
    SetTopRow(RowOfPosition(topPos));
    // SetTopRow returns early when the row number stays the same, even though the rows have
    // changed.
    RepaintAll();
}

// ---- rows and the scroll bars ------------------------------------------------------------

int CellView::BarValue(int64_t row) const {
    if (!Scaled())
        return int(row);
    // Rounded down: with maxTop 2^27, rows 4 and 5 both give 2. The product needs 128 bits, as row
    // 2^38 times 2^26 no longer fits 64.
    return int((unsigned __int128)uint64_t(row) * kBarRows / uint64_t(maxTop));
}

int64_t CellView::RowOfBar(int value) const {
    if (!Scaled())
        return value;
    // Rounded up, so that the row maps back onto this value.
    const unsigned __int128 scaled = (unsigned __int128)uint64_t(value) * uint64_t(maxTop);
    // With maxTop 3 * 2^25 a bar unit is 1.5 rows: value 1 gives row 2, which maps back to 1,
    // while row 1 would map to 0.
    return std::min(maxTop, int64_t((scaled + kBarRows - 1) / kBarRows));
}

void CellView::SetScrollRanges(int64_t rows, int64_t contentWidth) {
    const int visible = VisibleRows();
    maxTop = std::max<int64_t>(0, rows - visible);
    QScrollBar* v = verticalScrollBar();
    // setRange and setValue can move the bar and so call scrollContentsBy; syncing stops it from
    // recomputing top from the coarser value.
    syncing = true;
    v->setSingleStep(1);
    // A page in bar units: 40 rows with maxTop 2^27 make 20.
    v->setPageStep(Scaled() ? int(std::max<int64_t>(1, int64_t(visible) * kBarRows / maxTop)) : visible);
    v->setRange(0, Scaled() ? kBarRows : int(maxTop));
    top = std::min(top, maxTop);
    v->setValue(BarValue(top));
    syncing = false;
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    // Wider content than the bar's range is cut at its end.
    h->setSingleStep(cellWidth);
    h->setPageStep(std::max(1, width));
    h->setRange(0, int(std::clamp<int64_t>(contentWidth - width, 0, INT_MAX / 2)));
}

void CellView::SetTopRow(int64_t row) {
    row = std::clamp<int64_t>(row, 0, maxTop);
    if (row == top)
        return;
    top = row;
    QScrollBar* v = verticalScrollBar();
    const int value = BarValue(row);
    // A new value reaches Scrolled through scrollContentsBy. Neighbouring rows can share a value
    // when scaled; the bar then sends nothing, so Scrolled is called directly.
    if (v->value() != value) {
        syncing = true;
        v->setValue(value);
        syncing = false;
    } else {
        Scrolled();
    }
}

void CellView::ScrollRows(int64_t n) {
    // A count as large as an int holds means "to the end": the int interface of the editors
    // counts no further.
    if (n >= INT_MAX)
        return SetTopRow(maxTop);
    if (n <= INT_MIN)
        return SetTopRow(0);
    SetTopRow(top + n);
}

// Qt sends actionTriggered after moving the slider position but before changing the value, so the
// position set here replaces the bar's own step.
void CellView::OnBarAction(int action) {
    if (!Scaled())
        return;
    int64_t to = top;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        to = top + 1;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        to = top - 1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        to = top + VisibleRows();
        break;
    case QAbstractSlider::SliderPageStepSub:
        to = top - VisibleRows();
        break;
    case QAbstractSlider::SliderToMinimum:
        to = 0;
        break;
    case QAbstractSlider::SliderToMaximum:
        to = maxTop;
        break;
    default:
        return; // a drag: the bar's value gives the row
    }
    // Exact rows: the bar's value follows and finds the row mapping onto it already there.
    top = std::clamp<int64_t>(to, 0, maxTop);
    verticalScrollBar()->setSliderPosition(BarValue(top));
    Scrolled();
}

void CellView::scrollContentsBy(int, int dy) {
    if (dy != 0 && !syncing) {
        const int value = verticalScrollBar()->value();
        // Keeps the exact row when the value already fits it: with maxTop 2^27, row 5 stays at
        // value 2, where RowOfBar would give 4.
        if (BarValue(top) != value)
            top = RowOfBar(value);
    }
    Scrolled();
}

void CellView::wheelEvent(QWheelEvent* event) {
    if (!Scaled() || event->angleDelta().y() == 0)
        return QAbstractScrollArea::wheelEvent(event);
    // The bar would move by its own units, many rows each.
    wheelRemainder += event->angleDelta().y();
    // Turns smaller than a notch of 120 add up: three of 50 make 150, which is one notch with 30
    // carried over.
    const int notches = wheelRemainder / 120;
    wheelRemainder -= notches * 120;
    ScrollRows(-int64_t(notches) * QApplication::wheelScrollLines());
    event->accept();
}

// ---- events ------------------------------------------------------------------------------

CellView::Colors CellView::PaintColors() const {
    const QPalette& pal = palette();
    return {pal.color(QPalette::Text), pal.color(QPalette::Highlight), pal.color(QPalette::HighlightedText)};
}

void CellView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Compared with the old maxTop, before UpdateScrollBars changes it. A view with all its rows
    // showing has top 0 and does not count as scrolled to the end.
    const bool atBottom = keepsEndInView && top > 0 && AtBottom();
    if (wrap) {
        const int columns = WrapColumnsForWidth();
        if (columns != wrapColumns) {
            const int64_t topPos = RowStartOf(top);
            wrapColumns = columns;
            LayOut();
            UpdateScrollBars();
            SetTopRow(atBottom ? maxTop : RowOfPosition(topPos));
        }
    }
    UpdateScrollBars();
    if (atBottom)
        SetTopRow(maxTop);
}

void CellView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const int64_t topPos = RowStartOf(top);
        UpdateMetrics();
        LayOut();
        UpdateScrollBars();
        SetTopRow(RowOfPosition(topPos));
        RepaintAll();
    } else if (event->type() == QEvent::PaletteChange) {
        RepaintAll();
    }
}

void CellView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int64_t pos = PositionAt(event->position().toPoint(), true);
    // Shift keeps the old anchor and extends the selection to the point; a plain press starts an
    // empty one there.
    DragSelect(event->modifiers() & Qt::ShiftModifier ? SelectionAnchor() : pos, pos);
    dragging = true;
    event->accept();
}

void CellView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    // Outside the viewport each move event scrolls one row, before PositionAt is asked, so the
    // point is resolved against the rows as scrolled.
    if (at.y() < 0)
        ScrollRows(-1);
    else if (at.y() >= viewport()->height())
        ScrollRows(1);
    DragSelect(SelectionAnchor(), PositionAt(at, true));
    Dragged();
}

void CellView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CellView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    SelectWordAt(event->position().toPoint());
    // Moving the mouse before the button is released then leaves the word selected.
    dragging = false;
}

void CellView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void CellView::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void CellView::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* mime = event->mimeData();
    if ((onFilesDropped && !LocalFiles(mime).isEmpty()) || TakesDrop(mime))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CellView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Files come first, even if TakesDrop would accept the same data. Without a handler the list
    // stays empty and the drop can still go to TakeDrop.
    const QStringList paths = onFilesDropped ? LocalFiles(mime) : QStringList();
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        onFilesDropped(paths);
        return;
    }
    if (!TakesDrop(mime)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setFocus(Qt::MouseFocusReason);
    TakeDrop(mime, event->position().toPoint());
}

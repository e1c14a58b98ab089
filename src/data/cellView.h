#pragma once
// The scroll area the data editor and the receive view share: rows of character cells in the
// widget's font, wrapped to the viewport's width or not; the first row shown is 64-bit and,
// past what the vertical bar's int range holds, mapped onto it (steps, pages and the wheel
// still move by rows); selection by dragging; the context menu; files dropped.
#include <QAbstractScrollArea>
#include <QColor>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;
class QMimeData;

class CellView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // While wrapping, rows break at the cells that fit the viewport's width.
    void SetWordWrap(bool wrap);
    bool WordWrap() const { return wrap; }
    int WrapColumns() const { return wrapColumns; }

    // The first row shown, and the last it can be.
    int64_t TopRow() const { return top; }
    int64_t MaxTopRow() const { return maxTop; }
    void SetTopRow(int64_t row);
    void ScrollRows(int64_t n);

    // The context menu of the view; the caller owns it.
    virtual QMenu* CreateContextMenu() = 0;
    // Files dropped on the view (local paths, in order); drops are taken only when set.
    std::function<void(const QStringList& paths)> onFilesDropped;

    // Most rows the vertical bar counts one by one; beyond, its range is this and rows map onto it.
    static constexpr int kBarRows = 1 << 26;

protected:
    explicit CellView(QWidget* parent);

    // ---- what the views give ----
    virtual void LayOut() = 0; // rows again, for wrapColumns and the cells
    virtual int64_t RowStartOf(int64_t row) const = 0;
    virtual int64_t RowOfPosition(int64_t pos) const = 0;
    virtual void UpdateScrollBars() = 0; // by SetScrollRanges
    virtual void RepaintAll() = 0;
    // The position under a viewport point: nearest, the closer edge of a character's cell;
    // otherwise the character under it.
    virtual int64_t PositionAt(QPoint point, bool nearest) const = 0;
    virtual int64_t SelectionAnchor() const = 0;
    virtual void DragSelect(int64_t anchor, int64_t caret) = 0;
    virtual void SelectWordAt(QPoint point) = 0;
    virtual void Dragged() {}
    // Drops other than files (dropped at a viewport point).
    virtual bool TakesDrop(const QMimeData*) const { return false; }
    virtual void TakeDrop(const QMimeData*, QPoint) {}
    virtual void CellsChanged() {}
    virtual void Scrolled() { viewport()->update(); }

    // ---- cells ----
    int Cells(QChar c) const {
        const int8_t cells = cellTable[c.unicode()];
        return cells >= 0 ? cells : MeasureCells(c);
    }
    int MeasureCells(QChar c) const;
    // Takes the cell width, line height and ascent of the font and forgets measured cells.
    void UpdateMetrics();
    int WrapColumnsForWidth() const;
    int VisibleRows() const;
    // The vertical range for rows in all, the horizontal one for a content this wide in pixels.
    void SetScrollRanges(int64_t rows, int64_t contentWidth);
    bool AtBottom() const { return top >= maxTop; }
    struct Colors {
        QColor text, highlight, highlightedText;
    };
    Colors PaintColors() const;

    void paintEvent(QPaintEvent*) override = 0;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    int cellWidth = 6;
    int lineHeight = 13;
    int ascent = 11;
    int controlCells = 0; // the least cells of a control character
    bool wrap = true;
    int wrapColumns = 0;
    bool keepsEndInView = false; // a resize keeps the last row in view when it was
    bool dragging = false;

private:
    bool Scaled() const { return maxTop > kBarRows; }
    int BarValue(int64_t row) const;
    int64_t RowOfBar(int value) const;
    void OnBarAction(int action);

    mutable std::vector<int8_t> cellTable;
    int64_t top = 0;
    int64_t maxTop = 0;
    bool syncing = false; // the bar follows top
    int wheelRemainder = 0;
};

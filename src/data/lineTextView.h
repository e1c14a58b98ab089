#pragma once
// A read-only data view for large, growing texts (received data): the text is one string with
// '\n' breaks plus the start of every row, so an append costs only the appended characters and
// a repaint only the visible rows.
#include "data/dataEditor.h"

#include <QAbstractScrollArea>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

class LineTextView : public QAbstractScrollArea, public DataEditor {
    Q_OBJECT
public:
    explicit LineTextView(QWidget* parent = nullptr);

    int LineCount() const override;
    QString GetLine(int i) const override;
    void PutLine(int i, const QString& text) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    void AppendText(const QString& text) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    int FirstVisibleLine() const override;
    void ScrollLines(int n) override;
    int LineOfChar(int pos) const override;
    int LineStart(int line) const override;
    int CaretPos() const override;
    void SetCaretPos(int pos) override;
    int SelectionLength() const override;
    void SetSelectionLength(int n) override;
    int TextLength() const override;
    QChar CharAt(int pos) const override;

    // While wrapping, rows break at the character cells that fit the viewport's width.
    void SetWordWrap(bool wrap);
    bool WordWrap() const;
    // Cells of one wrapped row, 0 while not wrapping.
    int WrapColumns() const { return wrapColumns; }

    // The selection with '\n' line breaks; Copy puts it on the clipboard.
    QString SelectedText() const;
    void Copy() const;
    void SelectAll();
    // The context menu ("コピー", "すべて選択"); the caller owns it.
    QMenu* CreateContextMenu();

    // Files dropped on the view (local paths, in order); drops are taken only when set.
    std::function<void(const QStringList& paths)> onFilesDropped;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Where laying out stands at the end of the text, so that an append goes on from there.
    struct Flow {
        int rowStart = 0;
        int rowCells = 0;    // of the last row so far
        int lineCells = 0;   // of the last line so far
        int widestCells = 0; // of the widest line, for the horizontal range
        int breakAt = -1;    // the last place in the last row where it may wrap
        int cellsAfterBreak = 0;
    };

    int RowCount() const { return int(rows.size()); }
    int RowEnd(int row) const;
    int RowOf(int pos) const;
    int Cells(QChar c) const {
        const int8_t cells = cellTable[c.unicode()];
        return cells >= 0 ? cells : MeasureCells(c);
    }
    int MeasureCells(QChar c) const;
    int CellsBetween(int from, int to) const;
    int VisibleRows() const;
    // Lay out rows for text[from, end), or for appended text; the last row and its cells are
    // the state to continue from.
    void LayOut(int from);
    void AppendAndLayOut(QStringView more);
    void Advance(Flow& f, int pos, char16_t u, int cells);
    bool SameAsText(QStringView other) const;
    void Relayout();
    void UpdateMetrics();
    void UpdateScrollBars();
    int WrapColumnsForWidth() const;
    // A repaint now, or, for appends, at most one per interval.
    void Repaint(bool throttled);
    int PositionAt(QPoint point, bool nearest) const;
    void SetSelection(int newAnchor, int newCaret);
    void MoveCaretRows(int n, bool extend);
    void EnsureCaretVisible();

    QString text;
    std::vector<int> rows{0}; // start of every row: a line, or a wrapped part of one
    Flow flow;
    bool wrap = true;
    int wrapColumns = 0;
    int anchor = 0;
    int caret = 0;

    int cellWidth = 6;
    int lineHeight = 13;
    int ascent = 11;
    mutable std::vector<int8_t> cellTable; // cells of each UTF-16 unit, measured on first use

    int updateDepth = 0;
    bool repaintDue = false;
    bool urgentRepaintDue = false;
    bool barsQuiet = false; // scroll bar repaints held back until the interval ends
    bool appending = false;
    bool dragging = false;
    QTimer repaintTimer;
};

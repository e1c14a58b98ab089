#pragma once
// The read-only receive view. It draws from a byte buffer it is bound to instead of holding
// the buffer's text (BufferLayout gives the rows); text is made only for what is drawn or
// asked for. Text set through SetText (any caller's) is kept as such. What it shows and
// answers equals the text ShowBuffer would put in a plain text view.
//
// Positions and rows are 64-bit: a channel of several GiB shows, scrolls, selects and copies
// whole through the view's own operations and keys. The DataEditor interface counts in int:
// past INT_MAX its counts and positions stop at INT_MAX (a text that long has its end shown
// and reached by the view's own operations, and ScrollLines(LineCount()) still scrolls to it).
#include "data/bufferLayout.h"
#include "data/byteBuffer.h"
#include "data/cellView.h"
#include "data/dataEditor.h"

#include <QTimer>
#include <cstdint>
#include <vector>

class BufferView : public CellView, public DataEditor {
    Q_OBJECT
public:
    explicit BufferView(QWidget* parent = nullptr);

    // Shows the buffer in the view mode as ShowBuffer would (caret and selection kept when
    // the shown text stays the same, else at the start; the first visible line kept). The
    // view reads the buffer until the next ShowBytes or SetText: a caller that rewrites the
    // buffer shows it again. Costs a pass over the bytes, and in ASCII the row index.
    void ShowBytes(const ByteBuffer& buffer, int mode);
    // Shows bytes that stay where they are until the next ShowBytes or SetText (a mapped file).
    void ShowBytes(const uint8_t* data, uint64_t size, int mode);
    // The buffer grew from shownBefore bytes to its size: shows the new bytes as appending
    // FormatAppend(buffer, shownBefore, mode) would, without text.
    void BytesAppended(const ByteBuffer& buffer, size_t shownBefore, int mode);
    // The buffer the view draws from, null while it holds a text.
    const ByteBuffer* BoundBuffer() const { return layout.HoldsText() ? nullptr : layout.Buffer(); }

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
    bool ShownBytes(int mode, const uint8_t*& data, size_t& size) const override;

    // The same in 64 bits.
    int64_t Length() const { return layout.Length(); }
    int64_t Lines() const { return layout.LineCount(); }
    int64_t SelectionStart() const { return std::min(anchor, caret); }
    int64_t SelectionSize() const { return anchor < caret ? caret - anchor : anchor - caret; }
    void Select(int64_t from, int64_t to);
    QString TextBetween(int64_t from, int64_t to) const { return layout.TextBetween(from, to); }

    // The selection with '\n' line breaks; Copy puts it on the clipboard.
    QString SelectedText() const;
    void Copy() const;
    void SelectAll();
    // The context menu ("コピー", "すべて選択"); the caller owns it.
    QMenu* CreateContextMenu() override;

    // Off: every byte takes the general layout step, the reference the tests hold the fast
    // scan to. The index is built again.
    void SetFastLayout(bool on);
    // The row index and the layout state at its end, as numbers, for comparing in tests.
    std::vector<int64_t> IndexState() const { return layout.IndexState(); }
    // Bytes of the row index (ASCII and held text), for the memory benchmark.
    size_t IndexBytes() const { return layout.IndexBytes(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    void LayOut() override { layout.SetWrapColumns(wrapColumns), layout.Relayout(); }
    int64_t RowStartOf(int64_t row) const override {
        return layout.RowAt(std::min(row, layout.RowCount() - 1)).start;
    }
    int64_t RowOfPosition(int64_t pos) const override { return layout.RowOf(pos); }
    void UpdateScrollBars() override;
    void RepaintAll() override { Repaint(false); }
    int64_t PositionAt(QPoint point, bool nearest) const override;
    int64_t SelectionAnchor() const override { return anchor; }
    void DragSelect(int64_t newAnchor, int64_t newCaret) override { SetSelection(newAnchor, newCaret); }
    void SelectWordAt(QPoint point) override;
    void CellsChanged() override { layout.ResetCells(); }
    void Scrolled() override;

private:
    void Bound(bool same, int64_t top);
    void Repaint(bool throttled);
    void SetSelection(int64_t newAnchor, int64_t newCaret);
    void MoveCaretRows(int64_t n, bool extend);
    void EnsureCaretVisible();
    void TakeText(QString text);
    // After new content: what appending shows (end kept in sight, coalesced repaints).
    void AfterAppend(int64_t firstChangedRow, bool atBottom, bool inInterval);
    bool BeginAppend(bool& inInterval);

    BufferLayout layout;
    BufferLayout::Digest digest; // of the shown bytes' whole words
    uint64_t shownPrint = 0;     // fingerprint of what is shown (bytes and mode)
    int64_t anchor = 0;
    int64_t caret = 0;

    int updateDepth = 0;
    bool repaintDue = false;
    bool urgentRepaintDue = false;
    bool barsQuiet = false;
    bool appending = false;
    QTimer repaintTimer;
};

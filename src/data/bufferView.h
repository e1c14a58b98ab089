#pragma once
// The read-only receive view. It draws from a byte buffer it is bound to instead of holding
// the buffer's text: hexadecimal and decimal rows are 16 bytes each and need no index; ASCII
// keeps a sparse index of row starts (one every 64 rows, or every 16 KiB). Text is made only
// for what is drawn or asked for. Text set through SetText (any caller's) is kept as such.
// What it shows and answers equals the text ShowBuffer would put in a plain text view.
#include "data/byteBuffer.h"
#include "data/dataEditor.h"

#include <QAbstractScrollArea>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

class BufferView : public QAbstractScrollArea, public DataEditor {
    Q_OBJECT
public:
    explicit BufferView(QWidget* parent = nullptr);

    // Shows the buffer in the view mode as ShowBuffer would (caret and selection kept when
    // the shown text stays the same, else at the start; the first visible line kept). The
    // view reads the buffer until the next ShowBytes or SetText: a caller that rewrites the
    // buffer shows it again. Costs a pass over the bytes, and in ASCII the row index.
    void ShowBytes(const ByteBuffer& buffer, int mode);
    // The buffer grew from shownBefore bytes to its size: shows the new bytes as appending
    // FormatAppend(buffer, shownBefore, mode) would, without text.
    void BytesAppended(const ByteBuffer& buffer, size_t shownBefore, int mode);
    // The buffer the view draws from, null while it holds a text.
    const ByteBuffer* BoundBuffer() const { return buffer; }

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
    int WrapColumns() const { return wrapColumns; }

    // The selection with '\n' line breaks; Copy puts it on the clipboard.
    QString SelectedText() const;
    void Copy() const;
    void SelectAll();
    // The context menu ("コピー", "すべて選択"); the caller owns it.
    QMenu* CreateContextMenu();

    // Files dropped on the view (local paths, in order); drops are taken only when set.
    std::function<void(const QStringList& paths)> onFilesDropped;

    // Off: every byte takes the general layout step, the reference the tests hold the fast
    // scan to. The index is built again.
    void SetFastLayout(bool on);
    // The row index and the layout state at its end, as numbers, for comparing in tests.
    std::vector<int64_t> IndexState() const;

    // Bytes of the row index (ASCII and held text), for the memory benchmark.
    size_t IndexBytes() const { return marks.capacity() * sizeof(Mark); }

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
    // Where the units of a row start in the source (bytes or held text): a source index and
    // whether the unit before was a CR (a LF right after it, zero bytes between aside, is
    // part of the same break).
    struct Cursor {
        uint64_t src = 0;
        bool cr = false;
    };
    struct Row {
        int start = 0;
        int end = 0; // before its line break, if any
    };
    // Laying out state at a place of the flow; a row start is a fresh state.
    struct Flow {
        int pos = 0;
        uint64_t src = 0;
        bool cr = false;
        int rowStart = 0;
        int rowCells = 0;
        int lineCells = 0;
        int widestCells = 0;
        int breakAt = -1;
        int cellsAfterBreak = 0;
        uint64_t breakSrc = 0; // where a row starting at breakAt starts in the source
        uint64_t lastEnd = 0;  // just past the source of the last unit
    };

    enum class Source { Text, Bytes };
    struct Mark { // a row start kept in the index
        uint64_t src : 63;
        uint64_t cr : 1;
        int32_t pos;
        int32_t row;
        // The fresh layout state at this row start.
        Flow Start() const {
            Flow f;
            f.pos = f.rowStart = pos;
            f.src = f.lastEnd = src;
            f.cr = cr;
            return f;
        }
    };
    struct Digest {
        uint64_t h[4] = {0, 0, 0, 0};
        uint64_t blocks = 0; // 32-byte blocks taken in
    };
    // Each byte's unit in ASCII: its cells and whether a row may wrap after it; -1 for a
    // zero byte, CR and LF.
    using ByteCells = std::array<int8_t, 256>;
    const ByteCells& ByteTable() const;

    bool Indexed() const { return source == Source::Text || mode == kViewAscii; }
    int Width() const { return mode == kViewHex ? 3 : 4; }
    size_t Shown() const { return shown; }
    int RowCount() const;
    Row RowAt(int row) const;
    int RowOf(int pos) const;
    // Calls f(row, Row) for rows first..last (clamped), in order, one layout pass.
    template <typename F> void ForRows(int first, int last, F&& f) const;
    // Calls f(pos, unit) for the units from pos on ('\n' for a break) until f answers false.
    template <typename F> void ForUnits(int from, F&& f) const;
    QString TextBetween(int from, int to) const;

    // Runs the layout over the source [f.src, to), calling emit(pos, cursor, afterBreak) at
    // every new row start; emit answering false stops it.
    template <typename Emit> void Run(Flow& f, uint64_t to, Emit&& emit) const;
    static uint64_t Skim(Flow& f, const uint8_t* data, uint64_t i, uint64_t to, const ByteCells& bc, int columns);
    template <typename Emit> void Step(Flow& f, char16_t u, int w, uint64_t next, Emit& emit) const;
    void Reindex();
    void ReindexInParts(uint64_t end, unsigned count);
    void ExtendIndex(uint64_t to);
    void LayOutPatterns();
    uint64_t SourceEnd() const;

    int Cells(QChar c) const {
        const int8_t cells = cellTable[c.unicode()];
        return cells >= 0 ? cells : MeasureCells(c);
    }
    int MeasureCells(QChar c) const;
    int CellsBetween(int from, int to) const;
    int VisibleRows() const;
    int WidestCells() const;
    void Relayout();
    void UpdateMetrics();
    void UpdateScrollBars();
    int WrapColumnsForWidth() const;
    void Repaint(bool throttled);
    int PositionAt(QPoint point, bool nearest) const;
    void SetSelection(int newAnchor, int newCaret);
    void MoveCaretRows(int n, bool extend);
    void EnsureCaretVisible();
    void TakeText(QString text);
    // After new content: what appending shows (end kept in sight, coalesced repaints).
    void AfterAppend(int firstChangedRow, bool atBottom, bool inInterval);
    bool BeginAppend(bool& inInterval);
    void AppendTextNormalized(const QString& more);

    // Takes the whole 32-byte blocks of bytes[0, to) not yet taken.
    static Digest Take(Digest d, const uint8_t* bytes, uint64_t to);
    uint64_t Fingerprint(const Digest& d, const uint8_t* bytes, uint64_t size) const;

    Source source = Source::Text;
    QString text;                       // held text, '\n' breaks (Source::Text)
    const ByteBuffer* buffer = nullptr; // Source::Bytes
    int mode = kViewHex;
    size_t shown = 0;        // bytes of the buffer shown
    Digest digest;           // of the shown bytes' whole words
    uint64_t shownPrint = 0; // fingerprint of what is shown (bytes and mode)

    // The indexed layout: marks at row starts, the state at the end.
    std::vector<Mark> marks;
    Flow tail;
    int rowCount = 1;
    int lastRowStart = 0;
    // Hex and decimal: row starts within a line of 16 values and within the last line.
    std::vector<int> fullPattern, lastPattern;

    bool wrap = true;
    int wrapColumns = 0;
    int anchor = 0;
    int caret = 0;

    int cellWidth = 6;
    int lineHeight = 13;
    int ascent = 11;
    mutable std::vector<int8_t> cellTable;
    mutable ByteCells byteCells{};
    mutable bool byteCellsReady = false;
    bool fastLayout = true;

    int updateDepth = 0;
    bool repaintDue = false;
    bool urgentRepaintDue = false;
    bool barsQuiet = false;
    bool appending = false;
    bool dragging = false;
    QTimer repaintTimer;
};

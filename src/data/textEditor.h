#pragma once
// The editable data editor for texts of any size. The text is a list of blocks of a few
// thousand characters with '\n' line breaks, and the rows (lines, or wrapped parts of lines)
// are an index split at the last edit: rows before the split keep their start, rows after it
// their distance from the end of the text, so an edit costs its block and its own line, not
// the text after it. Only the visible part of the visible rows is painted, on a grid of
// character cells.
#include "data/cellView.h"
#include "data/dataEditor.h"

#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;
class QMimeData;

class TextEditor : public CellView, public DataEditor {
    Q_OBJECT
public:
    explicit TextEditor(QWidget* parent = nullptr);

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

    // While wrapping (SetWordWrap), rows break after a space (or, in a long word, anywhere)
    // at the cells that fit the viewport's width.
    void SetReadOnly(bool on) { readOnly = on; }
    bool IsReadOnly() const { return readOnly; }

    // The user's editing commands, as the keys and the context menu give them.
    QString SelectedText() const; // '\n' line breaks
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();
    void DeleteSelection();
    void Undo();
    void Redo();
    bool CanUndo() const { return !undoStack.empty(); }
    bool CanRedo() const { return !redoStack.empty(); }
    // Inserts text at the caret as a paste does (line breaks as in SetText), undoably.
    void InsertText(const QString& text);
    // The context menu ("元に戻す" to "すべてを選択"); the caller owns it.
    QMenu* CreateContextMenu() override;

    // Key-down hook (Qt key code, modifiers), run before the editor handles the key.
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> onKeyDown;
    // Character filter, run for each typed character before the editor takes it; it may
    // change the character or discard it by setting it to 0.
    std::function<void(QChar& ch)> onKeyPress;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    void LayOut() override { Relayout(); }
    int64_t RowStartOf(int64_t row) const override { return RowStart(int(row)); }
    int64_t RowOfPosition(int64_t pos) const override { return RowOf(int(pos)); }
    void UpdateScrollBars() override;
    void RepaintAll() override { Repaint(); }
    int64_t PositionAt(QPoint point, bool) const override { return PositionAt(point); }
    int64_t SelectionAnchor() const override { return anchor; }
    void DragSelect(int64_t newAnchor, int64_t newCaret) override {
        SetSelection(int(newAnchor), int(newCaret));
    }
    void SelectWordAt(QPoint point) override;
    void Dragged() override { EnsureCaretVisible(); }
    bool TakesDrop(const QMimeData* mime) const override;
    void TakeDrop(const QMimeData* mime, QPoint point) override;
    void CellsChanged() override;

private:
    // ---- text: blocks ----
    int Length() const { return length; }
    int BlockOf(int pos) const; // the block holding pos; the last one for the end
    QChar At(int i) const {
        if (i < starts[cached] || i >= starts[cached] + int(blocks[cached].size()))
            cached = BlockOf(i);
        return blocks[cached][i - starts[cached]];
    }
    QString Slice(int from, int to) const;
    void SetBlocks(QStringView text, int first, int last, int drop); // blocks [first, last) become text
    void RawReplace(int pos, int removed, QStringView inserted);
    bool SameAsText(QStringView other) const;

    // ---- rows: start of each, split at the last edit ----
    // A row's key shifted left by one, its lowest bit set for a wrapped part's start (not a
    // line's); the key is the start before the split, the distance from the end after it.
    using Row = uint32_t;
    static Row MakeRow(int key, bool soft) { return Row(uint32_t(key) << 1 | uint32_t(soft)); }
    static int Key(Row r) { return int(r >> 1); }
    static bool Soft(Row r) { return r & 1; }
    int RowCount() const { return int(lo.size() + hi.size()); }
    int RowStart(int row) const;
    bool RowSoft(int row) const;
    int RowEnd(int row) const; // without the line break
    int RowOf(int pos) const;
    void SplitAt(int row);             // lo ends with row
    void LayOutLine(int from, int to); // pushes the rows of text[from, to) after from's own
    void Relayout();

    int CellsBetween(int from, int to) const;

    // ---- editing ----
    struct Edit {
        int pos;
        QString removed, inserted;
    };
    struct Group {
        std::vector<Edit> edits;
        int anchorBefore, caretBefore, anchorAfter, caretAfter;
        int kind; // kEdit, or the kind of typing that joins the group before of its kind
    };
    enum { kEdit, kTypedText, kTypedDeletion };
    // Replaces text[pos, pos + removed) by inserted ('\n' breaks), recorded for undo when an
    // edit is open, and keeps the rows and the selection in step.
    void Replace(int pos, int removed, QStringView inserted);
    void BeginEdit(int kind);
    void EndEdit();
    void ApplyGroup(const Group& g, bool undo);
    void NotifyAfterApply();
    void TypeChar(QChar c);
    void InsertFromMime(const QMimeData* mime, int at = -1);

    // ---- caret, selection, view ----
    int SelStart() const { return std::min(anchor, caret); }
    int SelEnd() const { return std::max(anchor, caret); }
    void SetSelection(int newAnchor, int newCaret, bool keepColumn = false);
    int PositionAt(QPoint viewportPoint) const;
    QPoint PointOf(int pos) const; // viewport point of a position's cell, top left
    int StepChar(int pos, int dir) const;
    int StepWord(int pos, int dir) const;
    void WordAt(int pos, int& from, int& to) const;
    int MoveRows(int pos, int rows);
    void EnsureCaretVisible();
    void RestartBlink();
    void Repaint();
    bool Navigate(QKeyEvent* event);

    std::vector<QString> blocks{QString()}; // never empty; no empty block but a lone one
    std::vector<int> starts{0};             // position of each block's first character
    int length = 0;
    mutable int cached = 0; // the block of the last character read
    std::vector<Row> lo{MakeRow(0, false)}, hi;
    int widestCells = 0; // of the widest line laid out, for the horizontal range
    int anchor = 0;
    int caret = 0;
    int desiredX = -1; // column kept by up and down
    bool readOnly = false;

    std::vector<Group> undoStack, redoStack;
    Group* open = nullptr;
    Group current;
    int editDepth = 0;
    bool changed = false;     // text changed since the edit began
    bool applying = false;    // undo or redo at work: not recorded
    bool mergeTyping = false; // the next typed edit may join the last undo group

    QString preedit;
    bool asciiNarrow = true; // printable ASCII is one cell a character in this font

    int updateDepth = 0;
    bool caretShown = true;
    QTimer blinkTimer;
};

// The data editor's caret, keys, input method, mouse hooks and painting.
#include "data/textEditor.h"

#include "data/textCells.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

using textCells::kMarginX;
using textCells::kMarginY;

// Characters a key event types, as opposed to editing commands (Ctrl+V, Delete, arrows).
bool IsTypedText(const QString& text, Qt::KeyboardModifiers modifiers) {
    // Ctrl and Meta mark a command even when the key carries text. Alt and Shift do not, so
    // characters reached through them still count as typed.
    if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tab (9) and Escape (27) pass because keyPressEvent takes them as characters. A single
        // other control code, such as 0x16, or a 0x7F rejects the whole text.
        if ((u < 0x20 && u != 9 && u != 27) || u == 0x7F)
            return false;
    }
    return true;
}

// Word steps and word selection stop where this class changes. Blank, tab and line break alone are
// Space; the ideographic space U+3000, for one, falls in Other.
enum class CharClass { Space, Word, Other };
CharClass ClassOf(QChar c) {
    if (c == u' ' || c == u'\t' || c == u'\n')
        return CharClass::Space;
    // Kana and kanji are letters to Qt, so a run of them is one word. Both halves of a surrogate
    // pair are Word too, which keeps a word boundary from falling inside the pair.
    if (c.isLetterOrNumber() || c == u'_' || c.isSurrogate())
        return CharClass::Word;
    return CharClass::Other;
}

} // namespace

// ---- caret and selection --------------------------------------------------------------------

void TextEditor::SetSelection(int newAnchor, int newCaret, bool keepColumn) {
    const int n = Length();
    newAnchor = std::clamp(newAnchor, 0, n);
    newCaret = std::clamp(newCaret, 0, n);
    // The kept column is dropped before the early return below, so Home at the start of a row,
    // which moves nothing, still resets it.
    if (!keepColumn)
        desiredX = -1;
    if (newAnchor == anchor && newCaret == caret)
        return;
    anchor = newAnchor;
    caret = newCaret;
    // A caret move outside an edit ends the run of typing, and the next typed character starts its
    // own undo group. Inside an open edit the move belongs to that edit and must leave the flag
    // alone.
    if (editDepth == 0)
        mergeTyping = false;
    RestartBlink();
    Repaint();
}

// Moves one UTF-16 unit, then a second if that landed between the halves of a surrogate pair. With
// a pair at 1 and 2, a step right from 1 gives 3 and a step left from 3 gives 1.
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

// Right skips the run under pos and then the spaces after it; left skips spaces first and then the
// run before them. In "foo bar" a step right from 0 gives 4, and steps left from 7 give 4 and then
// 0.
int TextEditor::StepWord(int pos, int dir) const {
    const int n = Length();
    if (dir > 0) {
        if (pos >= n)
            return n;
        const CharClass k = ClassOf(At(pos));
        while (pos < n && ClassOf(At(pos)) == k && At(pos) != u'\n')
            ++pos;
        // A word that ends its line stops at the line break. The next step starts on the break,
        // which is Space, and runs over it and any indentation to the next word.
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
    // The end of the text or a line break takes the character before it, so a point right of a
    // line's end selects its last word: in "ab\ncd" position 2 gives 0 to 2.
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
    // The composition is not part of the text, so its cells are added for the caret alone. The
    // input method is then told the place after the composed characters.
    if (pos == caret && !preedit.isEmpty())
        for (QChar c : preedit)
            x += Cells(c) * cellWidth;
    return QPoint(x, kMarginY + (row - int(TopRow())) * lineHeight);
}

int TextEditor::PositionAt(QPoint point) const {
    const int top = int(TopRow());
    const int y = point.y() - kMarginY;
    // Integer division rounds toward zero, so points above the view are shifted to round down:
    // with 20-pixel rows, y = -1 gives (-1 - 20 + 1) / 20 = -1, the row above the top one. A drag
    // can thus reach rows that EnsureCaretVisible then scrolls to.
    const int row =
        std::clamp(top + (y < 0 ? (y - lineHeight + 1) / lineHeight : y / lineHeight), 0, RowCount() - 1);
    const int px = point.x() - kMarginX + horizontalScrollBar()->value();
    const int start = RowStart(row), end = RowEnd(row);
    int acc = 0;
    for (int p = start; p < end; ++p) {
        const int w = Cells(At(p)) * cellWidth;
        // The nearer side of the character wins: for one 16 pixels wide starting at 32, px 39
        // returns its position and px 40 goes on to the next.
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
    // The column is taken on the first vertical move and reused until SetSelection runs without
    // keepColumn. Going down from column 10 through a row of 3 characters therefore comes back to
    // column 10.
    if (desiredX < 0)
        desiredX = CellsBetween(RowStart(row), pos) * cellWidth;
    const int target = row + rows;
    if (target < 0)
        return 0;
    if (target >= RowCount())
        return Length();
    // PositionAt adds the scroll value and the top row back, so both cancel out and the target row
    // need not be in view.
    const QPoint p(kMarginX + desiredX - horizontalScrollBar()->value(),
                   kMarginY + (target - int(TopRow())) * lineHeight);
    return PositionAt(p);
}

void TextEditor::EnsureCaretVisible() {
    const int row = RowOf(caret);
    const int visible = VisibleRows();
    // Scrolls no further than needed: with 10 rows visible from row 0, a caret on row 12 makes row
    // 3 the top one.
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
            // setValue cuts its argument to the bar's range, so the range is refreshed first when
            // the caret lies beyond it.
            if (x > h->maximum())
                UpdateScrollBars();
            // A third of the width is left free so that typing on does not scroll at each
            // character: with width 300 and the view at 0, x = 350 gives 350 - 300 + 100 = 150,
            // and the caret stands 200 pixels in.
            h->setValue(x - width + width / 3);
        }
    }
}

void TextEditor::RestartBlink() {
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                               Qt::ImCursorPosition | Qt::ImAnchorPosition);
    caretShown = true;
    // The flash time is a full on-and-off cycle, hence the half. Zero or less means no blinking,
    // and the caret then stays shown.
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
        // Escape stays available to window shortcuts, as do chords with Ctrl, Alt or Meta that are
        // not among the standard editing keys above.
        const bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
                           k->key() != Qt::Key_Escape;
        // The key range covers Backspace, Return, Delete, Home, End, the arrows and the page keys,
        // some of which carry no text. Accepting the override makes Qt send the key here as a
        // KeyPress instead of firing a shortcut.
        if (edit || (plain && (!k->text().isEmpty() ||
                               (k->key() >= Qt::Key_Backspace && k->key() <= Qt::Key_PageDown)))) {
            e->accept();
            return true;
        }
    } else if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            if (!(k->modifiers() & Qt::ControlModifier)) {
                keyPressEvent(k); // a tab is typed text here, not a focus move
                return true;
            }
            // Ctrl+Tab and Ctrl+Shift+Tab are the way out of an editor that keeps Tab.
            const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
            focusNextPrevChild(!back);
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
        // With neither Shift nor Ctrl, an arrow collapses a selection to its edge on that side
        // instead of stepping from the caret.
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
        // A page is one row less than the view, so 20 visible rows move by 19 and one stays in
        // sight. The lower bound keeps a tiny view moving.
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
            // A wrapped row ends at the position where the next row starts, and RowOf would put
            // the caret there.
            if (row + 1 < RowCount() && RowSoft(row + 1) && to > RowStart(row))
                to = to - 1; // stay on this wrapped part
        }
        break;
    default:
        return false;
    }
    SetSelection(shift ? anchor : to, to, keepColumn);
    // SetSelection returns early when nothing moves, so the flag is cleared here as well: an arrow
    // key at the end of the text still ends the run of typing.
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
    // The standard sequences are tested before plain Insert and Delete, because on some platforms
    // Shift+Delete is Cut, Ctrl+Insert is Copy and Shift+Insert is Paste.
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
        // StepChar takes a whole surrogate pair. At the end of the text both positions are equal,
        // and no edit is opened.
        const int from = SelStart(), to = anchor == caret ? StepChar(caret, 1) : SelEnd();
        if (from == to)
            return;
        BeginEdit(kTypedDeletion);
        Replace(from, to - from, {});
        EndEdit();
        EnsureCaretVisible();
        return;
    }
    // Backspace and Return become the characters 8 and 13 whatever text the event carries, so
    // onKeyPress can change or discard them like other typed characters.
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
    // All characters of one key event share one edit. Its kind decides whether it may join the
    // undo group before it, so typing and deleting stay separate steps.
    BeginEdit(key == Qt::Key_Backspace ? kTypedDeletion : kTypedText);
    for (QChar c : typed) {
        if (onKeyPress)
            onKeyPress(c);
        if (!c.isNull())
            TypeChar(c);
    }
    EndEdit();
    EnsureCaretVisible();
    // A discarded character leaves the caret where it was, and SetSelection then restarts nothing.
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
            // Line breaks are stored as '\n'. An 8 is dropped because the key path uses that
            // character for Backspace.
            if (!c.isNull() && c.unicode() != 8)
                TypeChar(c.unicode() == 13 ? QChar(u'\n') : c);
        }
        EndEdit();
        EnsureCaretVisible();
    }
    // The composition stays out of the text and of undo; painting and PointOf insert it at the
    // caret. An empty string ends it.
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
        // PointOf counts from the viewport, while Qt expects the widget's own coordinates, hence
        // the added offset.
        return QRect(viewport()->geometry().topLeft() + PointOf(caret), QSize(1, lineHeight));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return caret - start;
    case Qt::ImAnchorPosition:
        // Cursor, anchor and surrounding text all count from the start of the caret's row, so the
        // anchor is held within that row: for a row from 100 to 140, an anchor at 30 is reported
        // as 0.
        return std::clamp(anchor, start, RowEnd(row)) - start;
    case Qt::ImSurroundingText:
        return Slice(start, RowEnd(row));
    case Qt::ImCurrentSelection:
        // The limit keeps a query from building a string out of a huge selection.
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
        QString label = QCoreApplication::translate("Editors", text);
        const QKeySequence seq(key);
        if (key != QKeySequence::UnknownKey && !seq.isEmpty())
            label += u'\t' + seq.toString(QKeySequence::NativeText);
        QAction* a = menu->addAction(label, this, slot);
        a->setEnabled(enabled);
    };
    add(QT_TRANSLATE_NOOP("Editors", "元に戻す(&U)"), QKeySequence::Undo, !readOnly && CanUndo(),
        [this] { Undo(); });
    add(QT_TRANSLATE_NOOP("Editors", "やり直す(&R)"), QKeySequence::Redo, !readOnly && CanRedo(),
        [this] { Redo(); });
    menu->addSeparator();
    add(QT_TRANSLATE_NOOP("Editors", "切り取り(&T)"), QKeySequence::Cut, !readOnly && selected,
        [this] { Cut(); });
    add(QT_TRANSLATE_NOOP("Editors", "コピー(&C)"), QKeySequence::Copy, selected, [this] { Copy(); });
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    add(QT_TRANSLATE_NOOP("Editors", "貼り付け(&P)"), QKeySequence::Paste,
        !readOnly && clip && clip->hasText(), [this] { Paste(); });
    add(QT_TRANSLATE_NOOP("Editors", "削除"), QKeySequence::UnknownKey, !readOnly && selected,
        [this] { DeleteSelection(); });
    menu->addSeparator();
    add(QT_TRANSLATE_NOOP("Editors", "すべてを選択"), QKeySequence::SelectAll, Length() > 0,
        [this] { SelectAll(); });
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
    const auto [textColor, highlight, highlightedText] = PaintColors();
    const QRect area = e->rect();
    const int top = int(TopRow());
    const int left = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // Rows outside the exposed area are skipped: an area starting 45 pixels below the margin with
    // 20-pixel rows begins 2 rows under the top one.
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
            // With left = 400 and 8-pixel cells this is 42, so up to 42 cells are skipped. A small
            // scroll makes it negative and nothing is skipped.
            const int leftCells = left / cellWidth - 8; // room for a wide character half shown
            while (start < rowEnd && skipped + Cells(At(start)) <= leftCells)
                skipped += Cells(At(start++));
            // The slice must not begin with the second half of a pair, so the first half is taken
            // back along with its cells.
            if (start > rowStart && start < rowEnd && At(start).isLowSurrogate())
                skipped -= Cells(At(--start));
        }
        int end = start;
        for (int seen = skipped, right = (left + width) / cellWidth + 2; end < rowEnd && seen <= right;)
            seen += Cells(At(end++));
        if (end < rowEnd && At(end).isLowSurrogate())
            ++end;
        // At a wrap the same position ends one row and starts the next; RowOf picks one of them,
        // so the caret and the composition are painted once.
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
        // The extra entry is the right edge of the last unit, so a caret or selection end at
        // s.size() has an offset. Units of 1, 2 and 1 cells give 0, 1, 3, 4.
        x[size_t(s.size())] = cells;
        // Positions after the caret move past the inserted composition, the caret itself does not.
        // With start 100, caret 103 and 2 composed units, 105 maps to 7 and 103 to 3.
        auto textIndex = [&](int pos) { // index into s of a text position
            const int i = pos - start;
            return preeditFrom >= 0 && i > preeditFrom ? i + int(preedit.size()) : i;
        };
        int bandFrom = -1, bandTo = -1;
        if (selStart < selEnd && selStart <= end && selEnd >= start) {
            const int a = textIndex(std::max(selStart, start)), b = textIndex(std::min(selEnd, end));
            bandFrom = baseX + x[size_t(a)] * cellWidth;
            bandTo = baseX + x[size_t(b)] * cellWidth;
            // A selected line break shows as half a cell, which also makes an empty line visible
            // in a selection. A wrapped part has no break and gets none.
            if (selEnd > end && end == rowEnd && end < Length() &&
                !(row + 1 < RowCount() && RowSoft(row + 1)))
                bandTo += cellWidth / 2; // the line break
            painter.fillRect(QRect(bandFrom, y, bandTo - bandFrom, lineHeight), highlight);
        }

        // Runs of single cells drawn as one string; anything wider, or a tab, on its own.
        auto drawRange = [&](const QColor& color) {
            painter.setPen(color);
            qsizetype runStart = -1;
            // A run is placed at its first character's cell, so differences between glyph advances
            // and the grid do not carry over into the next run.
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
                // Tabs and control characters draw nothing, but their cells are already counted in
                // x, so what follows keeps its column.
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
        // The row is drawn once in the normal colour and again, clipped to the band, in the
        // selection's. A glyph crossing the band's edge is thus coloured on both sides of it.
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
            // textIndex leaves the caret in front of the composition, so its length is added here
            // to draw the caret behind it.
            const int cx =
                baseX +
                x[size_t(textIndex(caret) + (preeditFrom >= 0 ? int(preedit.size()) : 0))] * cellWidth;
            painter.fillRect(QRect(cx, y, 1, lineHeight), textColor);
        }
    }
}

#include "data/qtDataEditor.h"

#include "data/editorText.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <algorithm>

namespace {

// The document's own text, stand-ins as they are.
QString JoinBlocks(const QTextDocument* doc, QStringView separator) {
    QString out;
    // characterCount() already counts one break per block, so the second term adds only what a
    // longer separator needs. For "ab" and "c" joined by CR LF this reserves 5 + 2 * 1 = 7, enough
    // for the 5 units of the result.
    out.reserve(doc->characterCount() + doc->blockCount() * (separator.size() - 1));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin())
            out.append(separator);
        out.append(b.text());
    }
    return out;
}

// Characters a key event types, as opposed to editing commands (Ctrl+V, Delete, arrows).
bool IsTypedText(const QString& text, Qt::KeyboardModifiers modifiers) {
    if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // One control character rejects the whole text. Tab (9) and Escape (27) pass, so the
        // character filter gets to see them.
        if ((u < 0x20 && u != 9 && u != 27) || u == 0x7F)
            return false;
    }
    return true;
}

} // namespace

QtDataEditor::QtDataEditor(QWidget* parent) : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, [this] { NotifyChange(); });
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        // Both caches hold places in the old text. lastBlockNumber may keep its value, because
        // GetLine searches afresh while lastBlock is invalid.
        wrapIndexValid = false;
        lastBlock = QTextBlock();
    });
}

void QtDataEditor::SetWordWrap(bool wrap) {
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Wrapping() notices a new width or font by itself but not a new wrap mode, so the index is
    // dropped here.
    wrapIndexValid = false;
}

bool QtDataEditor::WordWrap() const {
    return lineWrapMode() != QPlainTextEdit::NoWrap;
}

bool QtDataEditor::Wrapping() const {
    if (lineWrapMode() == QPlainTextEdit::NoWrap)
        return false;
    // Layouts change with the width and the font; the index is rebuilt when either moved.
    const int width = viewport()->width();
    if (!wrapIndexValid || width != wrapIndexWidth || font() != wrapIndexFont) {
        wrapIndex.clear();
        auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
            // A block that has not been needed on screen may not be laid out yet, and its line
            // count could not be relied on.
            if (layout)
                layout->ensureBlockLayout(b);
            const QTextLayout* tl = b.layout();
            const int lines = tl ? tl->lineCount() : 0;
            if (lines == 0) {
                // A block without laid-out lines still counts as one line. length() includes the
                // block's break, hence the - 1.
                wrapIndex.push_back({b.position(), b.length() - 1, b.blockNumber()});
                continue;
            }
            for (int k = 0; k < lines; ++k) {
                const QTextLine line = tl->lineAt(k);
                // textStart() counts from the block's start. A block at position 10 that wraps
                // after 6 of its 10 characters gives the entries {10, 6} and {16, 4}.
                wrapIndex.push_back({b.position() + line.textStart(), line.textLength(), b.blockNumber()});
            }
        }
        wrapIndexValid = true;
        wrapIndexWidth = width;
        wrapIndexFont = font();
    }
    return true;
}

bool QtDataEditor::FindLine(int i, VisualLine& line) const {
    // The call also rebuilds a stale wrapIndex, so it has to come before the bounds check.
    if (Wrapping()) {
        if (i < 0 || i >= int(wrapIndex.size()))
            return false;
        line = wrapIndex[size_t(i)];
        return true;
    }
    const QTextBlock b = document()->findBlockByNumber(i);
    if (!b.isValid())
        return false;
    line = {b.position(), b.length() - 1, i};
    return true;
}

int QtDataEditor::LineCount() const {
    const int all = Wrapping() ? int(wrapIndex.size()) : document()->blockCount();
    // An empty last block is not a line: "a\n" has two blocks but counts as one line, and an empty
    // document has none.
    return document()->lastBlock().length() <= 1 ? all - 1 : all;
}

QString QtDataEditor::GetLine(int i) const {
    if (!Wrapping()) {
        // Parsing walks the lines in order: step from the last block asked for.
        if (!(lastBlock.isValid() && i == lastBlockNumber + 1 && (lastBlock = lastBlock.next()).isValid()))
            lastBlock = document()->findBlockByNumber(i);
        // The -2 goes with an invalid block. An index past the end therefore yields empty text,
        // and the next call searches by number again.
        lastBlockNumber = lastBlock.isValid() ? i : -2;
        QString text = lastBlock.text();
        RestoreStandIns(text);
        return text;
    }
    if (i < 0 || i >= int(wrapIndex.size()))
        return QString();
    const VisualLine& line = wrapIndex[size_t(i)];
    const QTextBlock b = document()->findBlockByNumber(line.block);
    QString text = b.text().mid(line.start - b.position(), line.length);
    RestoreStandIns(text);
    return text;
}

void QtDataEditor::PutLine(int i, const QString& text) {
    VisualLine line;
    if (!FindLine(i, line))
        return;
    const QString replacement = WithLfBreaks(text);
    // Compared in restored form, as callers see it. Equal text leaves the document untouched, so
    // no change is reported.
    if (GetLine(i) == replacement)
        return;
    QTextCursor c(document());
    c.setPosition(line.start);
    c.setPosition(line.start + line.length, QTextCursor::KeepAnchor);
    // The selection covers the line without its break, so the break after it survives. Breaks
    // inside the replacement add lines.
    c.insertText(WithStandIns(replacement));
}

QString QtDataEditor::GetText() const {
    QString text = JoinBlocks(document(), u"\r\n");
    RestoreStandIns(text);
    return text;
}

void QtDataEditor::SetText(const QString& text) {
    const QString adjusted = ToDocumentText(text);
    if (adjusted == JoinBlocks(document(), u"\n"))
        return;
    // The base version is called because adjusted is already converted; this class's own
    // setPlainText would convert it again.
    QPlainTextEdit::setPlainText(adjusted);
    QTextCursor c = textCursor();
    c.setPosition(0);
    setTextCursor(c);
    verticalScrollBar()->setValue(0);
}

void QtDataEditor::AppendText(const QString& text) {
    if (text.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    // Read before the insertion, which raises the maximum and would make a view at the bottom look
    // scrolled up.
    const bool atBottom = bar->value() >= bar->maximum();
    // A separate cursor appends at the end without replacing what the user has selected.
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(ToDocumentText(text));
    if (atBottom)
        bar->setValue(bar->maximum());
}

void QtDataEditor::BeginUpdate() {
    // Calls nest: painting stops at the first BeginUpdate and resumes at the matching last
    // EndUpdate. An EndUpdate without a BeginUpdate is ignored.
    if (updateDepth++ == 0)
        setUpdatesEnabled(false);
}

void QtDataEditor::EndUpdate() {
    if (updateDepth == 0)
        return;
    if (--updateDepth == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

int QtDataEditor::FirstVisibleLine() const {
    // While wrapping, the scroll bar counts the document's wrapped lines; they are exact
    // once every block has been laid out.
    Wrapping();
    return verticalScrollBar()->value();
}

void QtDataEditor::ScrollLines(int n) {
    // Lays out every block first, so that the scroll bar's maximum covers all wrapped lines before
    // the value is clamped to it.
    Wrapping();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + n, bar->minimum(), bar->maximum()));
}

int QtDataEditor::LineOfChar(int pos) const {
    if (pos < 0)
        pos = textCursor().selectionStart();
    pos = std::clamp(pos, 0, TextLength());
    if (Wrapping()) {
        auto after = std::upper_bound(wrapIndex.begin(), wrapIndex.end(), pos,
                                      [](int p, const VisualLine& line) { return p < line.start; });
        return after == wrapIndex.begin() ? 0 : int(after - wrapIndex.begin()) - 1;
    }
    return document()->findBlock(pos).blockNumber();
}

int QtDataEditor::LineStart(int line) const {
    VisualLine found;
    return FindLine(line, found) ? found.start : -1;
}

int QtDataEditor::CaretPos() const {
    // The lower end of the selection, whichever end the user is moving.
    return textCursor().selectionStart();
}

void QtDataEditor::SetCaretPos(int pos) {
    QTextCursor c = textCursor();
    c.setPosition(std::clamp(pos, 0, TextLength()));
    setTextCursor(c);
}

int QtDataEditor::SelectionLength() const {
    const QTextCursor c = textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void QtDataEditor::SetSelectionLength(int n) {
    QTextCursor c = textCursor();
    const int start = c.selectionStart();
    // Puts the anchor at the selection's start, so the caret ends up at the far end.
    c.setPosition(start);
    c.setPosition(std::clamp(start + n, 0, TextLength()), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

int QtDataEditor::TextLength() const {
    // characterCount() includes the break that Qt keeps after the last block, so an empty document
    // has length 0.
    return document()->characterCount() - 1;
}

QChar QtDataEditor::CharAt(int pos) const {
    if (pos < 0 || pos >= TextLength())
        return QChar();
    const QChar c = document()->characterAt(pos);
    // A break is one position here but two characters in GetText, so positions cannot be used as
    // offsets into that string.
    return c == QChar::ParagraphSeparator ? QChar(u'\n') : RestoredChar(c);
}

void QtDataEditor::setPlainText(const QString& text) {
    QPlainTextEdit::setPlainText(WithStandIns(text));
}

void QtDataEditor::insertPlainText(const QString& text) {
    QPlainTextEdit::insertPlainText(WithStandIns(text));
}

void QtDataEditor::appendPlainText(const QString& text) {
    QPlainTextEdit::appendPlainText(WithStandIns(text));
}

QString QtDataEditor::toPlainText() const {
    QString text = JoinBlocks(document(), u"\n");
    RestoreStandIns(text);
    return text;
}

void QtDataEditor::insertFromMimeData(const QMimeData* source) {
    // Pastes and dropped text; Qt takes only the plain text of them here.
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    const QString held = WithStandIns(text);
    // Without characters to replace, the original data goes on to Qt unchanged.
    if (held == text) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData plain;
    plain.setText(held);
    QPlainTextEdit::insertFromMimeData(&plain);
}

QMimeData* QtDataEditor::createMimeDataFromSelection() const {
    // Qt's own copy would hand out the stand-ins, and turn no-break spaces into spaces.
    QString text = textCursor().selectedText();
    // Qt separates blocks in selected text with U+2029. Replacing it before the restore keeps a
    // restored character from being taken for a break.
    text.replace(QChar::ParagraphSeparator, u'\n');
    RestoreStandIns(text);
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

void QtDataEditor::TypeKey(QKeyEvent* event) {
    const QString text = event->text();
    const QString held = WithStandIns(text);
    if (held == text) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Qt types only text that starts with a printable character, which a stand-in is not.
    event->accept();
    // Inserting through a cursor bypasses the widget's own read-only check, so it is repeated
    // here.
    if (isReadOnly())
        return;
    QTextCursor c = textCursor();
    c.insertText(held);
    setTextCursor(c);
    ensureCursorVisible();
}

void QtDataEditor::keyPressEvent(QKeyEvent* event) {
    if (onKeyDown)
        onKeyDown(event->key(), event->modifiers());
    if (!onKeyPress) {
        TypeKey(event);
        return;
    }
    const int key = event->key();
    const bool backspace = key == Qt::Key_Backspace;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    QString typed;
    if (backspace)
        typed = QString(QChar(8));
    else if (enter)
        typed = QString(QChar(13));
    else if (IsTypedText(event->text(), event->modifiers()))
        typed = event->text();
    else {
        // Editing commands such as arrows, Delete and shortcuts skip the character filter.
        QPlainTextEdit::keyPressEvent(event);
        return;
    }

    // The filter receives a reference to the loop's copy, so typed keeps the original characters
    // for the comparison below.
    QString kept;
    for (QChar c : typed) {
        onKeyPress(c);
        if (!c.isNull())
            kept.append(c);
    }
    event->accept();
    // An unchanged key goes on as the original event with its modifiers. Enter is excluded so that
    // Shift+Enter is rebuilt without Shift.
    if (kept == typed && !enter) {
        TypeKey(event);
        return;
    }
    // Perform what is left as if typed: one plain line break for Enter (Shift+Enter would
    // give a soft line separator), a Backspace as such, anything else as text.
    QString text;
    // Collects ordinary characters and types them before the next Backspace or Return, which keeps
    // the order the filter left. If it turns Enter into ';', the loop collects ";" and the last
    // flush types it.
    auto flush = [&] {
        if (text.isEmpty())
            return;
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text, event->isAutoRepeat());
        TypeKey(&ev);
        text.clear();
    };
    for (QChar c : kept) {
        if (c.unicode() == 8 || c.unicode() == 13) {
            flush();
            const int k = c.unicode() == 8 ? Qt::Key_Backspace : Qt::Key_Return;
            QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier, QString(c), event->isAutoRepeat());
            QPlainTextEdit::keyPressEvent(&ev);
        } else {
            text.append(c);
        }
    }
    flush();
}

void QtDataEditor::inputMethodEvent(QInputMethodEvent* event) {
    // Text committed by an input method is typed text too, and goes through the filter.
    QString kept = event->commitString();
    // The preedit text is still being composed and is not filtered; committed characters are, one
    // by one.
    if (onKeyPress) {
        kept.clear();
        for (QChar c : event->commitString()) {
            onKeyPress(c);
            if (!c.isNull())
                kept.append(c);
        }
    }
    kept = WithStandIns(kept);
    const QString preedit = WithStandIns(event->preeditString());
    if (kept == event->commitString() && preedit == event->preeditString()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    // The replacement range and attributes are carried over, so Qt replaces the same text as with
    // the original event.
    QInputMethodEvent filtered(preedit, event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&filtered);
    // The input method looks at the original event, so the outcome is copied back to it.
    event->setAccepted(filtered.isAccepted());
}

void QtDataEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void QtDataEditor::dragMoveEvent(QDragMoveEvent* event) {
    // Repeats the test from dragEnterEvent, because otherwise Qt's text handling would decide
    // about the files on each move.
    if (onFilesDropped && !LocalFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void QtDataEditor::dropEvent(QDropEvent* event) {
    // Without a handler the list stays empty and the drop goes to Qt, as it does when the data
    // names no local files.
    const QStringList paths = onFilesDropped ? LocalFiles(event->mimeData()) : QStringList();
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        onFilesDropped(paths);
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

#pragma once
// The data editor on QPlainTextEdit, with the key hooks the input rules need.
#include "data/dataEditor.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <functional>
#include <vector>

class QtDataEditor : public QPlainTextEdit, public DataEditor {
    Q_OBJECT
public:
    explicit QtDataEditor(QWidget* parent = nullptr);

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

    void SetWordWrap(bool wrap);
    bool WordWrap() const;

    // Qt's own ways in and out of the text, hidden so that they keep the characters Qt would
    // break a line at (see WithStandIns) as the operations above do.
    void setPlainText(const QString& text);
    void insertPlainText(const QString& text);
    void appendPlainText(const QString& text);
    QString toPlainText() const;

    // Key-down hook (Qt key code, modifiers), run before the editor handles the key.
    std::function<void(int key, Qt::KeyboardModifiers modifiers)> onKeyDown;
    // Character filter, run for each typed character before the editor takes it; it may
    // change the character or discard it by setting it to 0.
    std::function<void(QChar& ch)> onKeyPress;
    // Files dropped on the editor (local paths, in order); drops are taken only when set.
    std::function<void(const QStringList& paths)> onFilesDropped;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Qt's handling of a key event, with characters it would break a line at as stand-ins.
    void TypeKey(QKeyEvent* event);

    // One line as the operations count it: a block, or one wrapped part of a block.
    struct VisualLine {
        int start = 0;  // position in the document
        int length = 0; // without the line break
        int block = 0;
    };
    // Whether wrapped parts are lines; if so, brings wrapIndex up to date.
    bool Wrapping() const;
    bool FindLine(int i, VisualLine& line) const;

    int updateDepth = 0;
    mutable std::vector<VisualLine> wrapIndex;
    mutable bool wrapIndexValid = false;
    mutable int wrapIndexWidth = -1;
    mutable QFont wrapIndexFont;
    mutable QTextBlock lastBlock;
    mutable int lastBlockNumber = -2;
};

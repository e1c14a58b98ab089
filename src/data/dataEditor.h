#pragma once
// The operations the codec and the input rules need of a multi-line data editor. Positions
// count UTF-16 code units of the editor's own text, where a line break is one position;
// line indices count from 0 and, while the editor wraps, every wrapped part is a line.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class DataEditor {
public:
    virtual ~DataEditor() = default;

    // Lines; an empty last line is not counted (an empty editor has 0 lines).
    virtual int LineCount() const = 0;
    virtual QString GetLine(int i) const = 0;
    virtual void PutLine(int i, const QString& text) = 0;
    // The whole text with CR LF line breaks.
    virtual QString GetText() const = 0;
    // Replaces the text (CR LF, lone CR and lone LF all break a line); nothing happens and
    // nothing is notified when the text equals the current one.
    virtual void SetText(const QString& text) = 0;
    // Appends at the end of the text (line breaks as in SetText), without moving the view
    // away from the end when it was there.
    virtual void AppendText(const QString& text) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual int FirstVisibleLine() const = 0;
    virtual void ScrollLines(int n) = 0;
    // Line of a position; -1 asks for the caret's line (the selection start's).
    virtual int LineOfChar(int pos) const = 0;
    virtual int LineStart(int line) const = 0;
    virtual int CaretPos() const = 0;
    virtual void SetCaretPos(int pos) = 0;
    virtual int SelectionLength() const = 0;
    virtual void SetSelectionLength(int n) = 0;
    // Number of positions in the text, and the character at a position (a line break reads
    // as '\n'; out of range gives 0). The defaults work from GetText; editors answer faster.
    virtual int TextLength() const;
    virtual QChar CharAt(int pos) const;
    // An editor that draws its text from bytes in this mode, rather than holding a text, gives
    // them (what parsing its text would give, without a limit on its lines); others answer false.
    virtual bool ShownBytes(int mode, const uint8_t*& data, size_t& size) const {
        (void)mode, (void)data, (void)size;
        return false;
    }

    // The change notification; a handler detaches and re-attaches it around its own edits.
    void SetOnChange(std::function<void()> handler) { onChange = std::move(handler); }
    void DetachOnChange() { ++detached; }
    void AttachOnChange() { --detached; }

protected:
    void NotifyChange() {
        if (detached == 0 && onChange)
            onChange();
    }

private:
    std::function<void()> onChange;
    int detached = 0;
};

namespace data_detail {
// Visits the editor's positions of a CR LF text: CR LF, lone CR and lone LF are one '\n'.
template <typename F> inline void ForEachPosition(const QString& text, F&& f) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
            c = u'\n';
        }
        if (!f(c))
            return;
    }
}
} // namespace data_detail

inline int DataEditor::TextLength() const {
    int n = 0;
    data_detail::ForEachPosition(GetText(), [&](QChar) { return ++n, true; });
    return n;
}

inline QChar DataEditor::CharAt(int pos) const {
    QChar found;
    if (pos < 0)
        return found;
    int i = 0;
    data_detail::ForEachPosition(GetText(), [&](QChar c) {
        if (i++ == pos) {
            found = c;
            return false;
        }
        return true;
    });
    return found;
}

/*
 * Keeps the text as a list of lines and answers position queries by adding up line lengths plus
 * one per break. Load splits text into lines without notifying; PutLine, AppendText and SetText go
 * on through Changed, which counts the change before it notifies. Caret, selection and scroll
 * position are plain numbers that their setters clamp, and the selection runs forward from the
 * caret.
 */
#pragma once
// An in-memory DataEditor for the codec and input rules without a widget: the text as
// lines, positions counting a line break as one, a scroll position and change counts.
#include "data/dataEditor.h"

#include <QStringList>
#include <algorithm>

class FakeDataEditor : public DataEditor {
public:
    QStringList lines{QString()}; // always at least one (possibly empty) line
    int caret = 0, selection = 0, top = 0;
    int changes = 0, setTextCalls = 0, updateDepth = 0, maxUpdateDepth = 0;

    explicit FakeDataEditor(const QString& text = QString()) { Load(text); }

    int LineCount() const override {
        // An empty last line is left out: empty text has 0 lines, and text ending in a break has
        // as many lines as breaks.
        return lines.back().isEmpty() ? int(lines.size()) - 1 : int(lines.size());
    }
    QString GetLine(int i) const override { return i >= 0 && i < lines.size() ? lines[i] : QString(); }
    void PutLine(int i, const QString& text) override {
        if (i < 0 || i >= lines.size())
            return;
        lines[i] = text;
        Changed();
    }
    QString GetText() const override { return lines.join(QStringLiteral("\r\n")); }
    void SetText(const QString& text) override {
        ++setTextCalls;
        // Parsing first makes texts that differ just in their kind of break equal; such a call
        // keeps the caret and does not notify.
        FakeDataEditor other(text);
        if (other.lines == lines)
            return;
        Load(text);
        caret = selection = top = 0;
        Changed();
    }
    void AppendText(const QString& text) override {
        FakeDataEditor other(text);
        lines.back() += other.lines.front();
        lines.append(other.lines.mid(1));
        Changed();
    }
    void BeginUpdate() override { maxUpdateDepth = std::max(maxUpdateDepth, ++updateDepth); }
    void EndUpdate() override { --updateDepth; }
    int FirstVisibleLine() const override { return top; }
    void ScrollLines(int n) override { top = std::clamp(top + n, 0, std::max(0, int(lines.size()) - 1)); }
    int LineOfChar(int pos) const override {
        if (pos < 0)
            pos = caret;
        int start = 0;
        for (int i = 0; i < lines.size(); ++i) {
            start += int(lines[i].size()) + 1;
            if (pos < start)
                return i;
        }
        return int(lines.size()) - 1;
    }
    int LineStart(int line) const override {
        if (line < 0 || line >= lines.size())
            return -1;
        int start = 0;
        for (int i = 0; i < line; ++i)
            start += int(lines[i].size()) + 1;
        return start;
    }
    int CaretPos() const override { return caret; }
    void SetCaretPos(int pos) override {
        caret = std::clamp(pos, 0, TextLength());
        selection = 0;
    }
    int SelectionLength() const override { return selection; }
    void SetSelectionLength(int n) override { selection = std::clamp(n, 0, TextLength() - caret); }

private:
    void Load(const QString& text) {
        QString t = text;
        // CR LF goes first, or its CR would become a second break.
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        t.replace(u'\r', u'\n');
        lines = t.split(u'\n');
    }
    void Changed() {
        ++changes;
        NotifyChange();
    }
};

/*
 * Applies the typing rules of a data editor in two stages: FilterTypedChar judges a character
 * before it goes in, and TidyAfterChange regroups the caret's line once the text has changed.
 */
#include "data/editorInput.h"

#include "data/byteBuffer.h"
#include "data/codec.h"
#include "data/dataEditor.h"
#include "platform/codePage.h"

#include <algorithm>

// A refused character comes back as 0, and no selection is made for it.
void FilterTypedChar(QChar& ch, int mode, DataEditor& editor, bool overwrite) {
    const char16_t u = ch.unicode();
    // Backspace, Enter and space are always welcome and always insert.
    if (u == 8 || u == 13 || u == 32)
        return;
    int n = 1;
    if (mode == kViewHex || mode == kViewDecimal) {
        // Folding a to z is all that matters: no other letter can become an accepted digit.
        const char16_t up = (u >= u'a' && u <= u'z') ? char16_t(u - u'a' + u'A') : u;
        const bool ok = (up >= u'0' && up <= u'9') || (mode == kViewHex && up >= u'A' && up <= u'F');
        if (!ok) {
            ch = QChar(0);
            return;
        }
        ch = QChar(up);
    } else {
        const int caret = editor.CaretPos();
        if (caret < editor.TextLength() &&
            platform::IsDBCSLeadByte(static_cast<uint8_t>(editor.CharAt(caret).unicode() & 0xFF)))
            n = 2;
    }
    // Overwriting selects the next n characters for the typed one to replace; at the text's end
    // none are left, so it inserts.
    if (overwrite && editor.SelectionLength() == 0) {
        const int after = editor.TextLength() - editor.CaretPos();
        editor.SetSelectionLength(std::max(0, std::min(n, after)));
    }
}

void TidyAfterChange(int mode, DataEditor& editor) {
    const int c0 = editor.CaretPos();
    const int col = c0 - editor.LineStart(editor.LineOfChar(c0));
    editor.DetachOnChange();
    editor.BeginUpdate();
    ReformatCaretLine(mode, editor);
    // Typing 1 after 4 in hex leaves the caret at column 2; the line becomes "41 " and the caret
    // steps over the space to 3.
    const bool pastGroup = (mode == kViewHex && col % 3 == 2) || (mode == kViewDecimal && col % 4 == 3);
    editor.SetCaretPos(pastGroup ? c0 + 1 : c0);
    editor.EndUpdate();
    editor.AttachOnChange();
}

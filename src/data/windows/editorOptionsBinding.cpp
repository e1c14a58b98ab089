/*
 * Copies the receive window's wrap and read-only settings and the send window's wrap setting to
 * and from one EditorOptions value, keeping no state of its own.
 */
#include "data/windows/editorOptionsBinding.h"

#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"

EditorOptions EditorOptionsOf(const TReceiveForm& receive, const TSendForm& send) {
    return EditorOptions{receive.WordWrap(), receive.IsReadOnly(), send.WordWrap()};
}

void ApplyEditorOptions(TReceiveForm& receive, TSendForm& send, const EditorOptions& options) {
    receive.SetWordWrap(options.receiveWordWrap);
    receive.SetReadOnly(options.receiveReadOnly);
    send.SetWordWrap(options.sendWordWrap);
}

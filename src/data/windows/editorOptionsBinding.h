#pragma once
// The editor options as the receive and send windows hold them.
#include "data/editorOptions.h"

class TReceiveForm;
class TSendForm;

EditorOptions EditorOptionsOf(const TReceiveForm& receive, const TSendForm& send);
void ApplyEditorOptions(TReceiveForm& receive, TSendForm& send, const EditorOptions& options);

#pragma once
// Typing rules of the editable data editors: the character filter and the tidying of the
// caret's line after every change.
#include <QChar>

class DataEditor;

// Filters one typed character for the view mode; sets ch to 0 to discard it. With
// overwrite on and no selection, selects the characters the typed one replaces.
void FilterTypedChar(QChar& ch, int mode, DataEditor& editor, bool overwrite);

// The change handler's work: tidy the caret's line and place the caret after a completed
// pair (hex) or group (decimal).
void TidyAfterChange(int mode, DataEditor& editor);

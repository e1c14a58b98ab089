#pragma once
// The text forms of a byte buffer in the three view modes, and the conversions between a
// buffer and a data editor.
#include "data/byteBuffer.h"

#include <QString>
#include <QStringList>
#include <cstddef>

class DataEditor;

// Text form of bytes; shownBefore counts the bytes of the same buffer already in the view,
// so the line breaks of hex and decimal forms follow the bytes' overall positions.
QString FormatBytes(const uint8_t* bytes, size_t count, int mode, size_t shownBefore = 0);
inline QString FormatBytes(const ByteBuffer& bytes, int mode, size_t shownBefore = 0) {
    return FormatBytes(bytes.data(), bytes.size(), mode, shownBefore);
}

// The text to append to a view that shows buffer[0, shownBefore) so that it then shows the
// whole buffer exactly as a full redraw would (a CR LF split across two receptions stays
// one line break).
QString FormatAppend(const ByteBuffer& buffer, size_t shownBefore, int mode);

// The view-mode selector's three items, in order.
QStringList ViewModeItemTexts();

ByteBuffer ParseLine(const QString& line, int mode);
QString ReformatLine(const QString& line, int mode);

void ShowBuffer(int mode, DataEditor& editor, const ByteBuffer& buffer);
void ParseEditor(int mode, const DataEditor& editor, ByteBuffer& buffer);
void ReformatCaretLine(int mode, DataEditor& editor);

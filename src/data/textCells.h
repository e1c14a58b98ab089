#pragma once
// The character-cell grid the data editor and the receive view lay text out on.
#include <QChar>

class QAbstractScrollArea;
class QFont;

namespace textCells {

// Space left of the text and above the first row, in pixels.
constexpr int kMarginX = 4;
constexpr int kMarginY = 2;

// The cells c takes in font on a grid of cellWidth pixels, 0 to 8 and at least least: a tab
// one (drawn as a space), a surrogate pair two on its high half.
int Measure(const QFont& font, QChar c, int cellWidth, int least);

// The cells a wrapped row of area's viewport has room for.
int WrapColumns(const QAbstractScrollArea& area, int cellWidth);

} // namespace textCells

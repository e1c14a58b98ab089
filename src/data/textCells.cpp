#include "data/textCells.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QScrollBar>
#include <algorithm>

namespace textCells {

int Measure(const QFont& font, QChar c, int cellWidth, int least) {
    if (c == u'\t')
        return 1; // tab stops would break the cell grid
    if (c.isHighSurrogate())
        return 2;
    if (c.isLowSurrogate())
        return 0;
    const int advance = QFontMetrics(font).horizontalAdvance(c);
    return std::clamp((advance + cellWidth / 2) / cellWidth, least, 8);
}

int WrapColumns(const QAbstractScrollArea& area, int cellWidth) {
    // The width beside a vertical scroll bar even while it is hidden: otherwise showing it
    // narrows the rows, which may hide it again.
    int width = area.viewport()->width();
    const QScrollBar* bar = area.verticalScrollBar();
    if (area.verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !bar->isVisibleTo(&area))
        width -= bar->sizeHint().width();
    return std::max(1, (width - 2 * kMarginX) / cellWidth);
}

} // namespace textCells

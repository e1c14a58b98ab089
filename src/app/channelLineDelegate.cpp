#include "app/channelLineDelegate.h"

#include <QApplication>
#include <QStyle>

QString ElideChannelLine(const QString& line, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    // "%2d:" or "%3d:": the first colon ends the number (an IPv6 address has its own after it).
    const qsizetype numberEnd = line.indexOf(QLatin1Char(':')) + 1;
    qsizetype noteStart = line.size();
    if (line.endsWith(QChar(0xFF09))) { // "）"
        const qsizetype open = line.lastIndexOf(QChar(0xFF08)); // "（"
        if (open >= numberEnd)
            noteStart = open;
    }
    const QString number = line.left(numberEnd);
    const QString note = line.mid(noteStart);
    const QString address = line.mid(numberEnd, noteStart - numberEnd);
    // Whole characters from both ends, one more from the end (an address differs there most),
    // as many as fit around the ellipsis.
    for (qsizetype keep = address.size() - 1; keep >= 0; --keep) {
        const qsizetype head = keep / 2;
        const QString shown = number + address.left(head) + QChar(0x2026) + address.right(keep - head) + note;
        if (metrics.horizontalAdvance(shown) <= width)
            return shown;
    }
    return metrics.elidedText(line, Qt::ElideRight, width);
}

QStyleOptionViewItem ChannelLineDelegate::Shown(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    if (!shown.features.testFlag(QStyleOptionViewItem::HasDisplay))
        return shown;
    // The room the style leaves for the text: the item's text rectangle less its margins.
    const QWidget* widget = shown.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &shown, widget);
    shown.text = ElideChannelLine(shown.text, shown.fontMetrics, textRect.width() - 2 * margin);
    return shown;
}

QString ChannelLineDelegate::ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return Shown(option, index).text;
}

void ChannelLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QStyleOptionViewItem shown = Shown(option, index);
    const QWidget* widget = shown.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
}

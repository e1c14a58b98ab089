#pragma once
// How a channel list line is drawn when it is wider than the list: the channel number and a
// closing note such as "（切断中）" stay whole and the peer's address gives way in its middle.
// The line's text itself is left as the engine set it.
#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

// The line as it fits in width pixels: unchanged when it fits; else "NN:" + the address elided
// in its middle + the trailing note in full-width parentheses, if any; when not even that fits,
// the whole line elided at its end.
QString ElideChannelLine(const QString& line, const QFontMetrics& metrics, int width);

class ChannelLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text a line is drawn with in the given item's place.
    QString ShownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Drawing only: the size hint keeps the whole line.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QStyleOptionViewItem Shown(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

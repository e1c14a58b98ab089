#include "customsend/sequencePreview.h"

#include "customsend/numericEditors.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr size_t kPreviewLimit = 4096; // values drawn at most (a run with a tiny step is long)
} // namespace

SequencePreview::SequencePreview(int p, QWidget* parent) : QWidget(parent), page(p) {
    setMinimumSize(192, 108);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SequencePreview::Update(const CustomSendSettings& settings) {
    bytes.clear();
    for (const SequenceStep& step : PreviewSequence(page, settings, kPreviewLimit))
        if (step.send)
            bytes.push_back(step.byte);
    // -1 means no base line; a real one is 0 to 255.
    baseLine = -1;
    if (page == kPageSine)
        baseLine = static_cast<uint8_t>(CheckedValue(NumericEditor::SineBase, settings.sineBase));
    update();
}

void SequencePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(200, 200, 200));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRectF area = QRectF(rect()).adjusted(28, 6, -6, -6);
    auto yOf = [&](int value) { return area.bottom() - area.height() * value / 255.0; };
    // Scale: 0 and 255 at the left, the bytes as they go out.
    p.setPen(QColor(150, 150, 150));
    p.drawText(QRectF(0, yOf(255) - 6, 26, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("255"));
    p.drawText(QRectF(0, yOf(0) - 6, 26, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    if (baseLine >= 0) {
        p.setPen(QPen(QColor(120, 120, 200), 1, Qt::DashLine));
        p.drawLine(QPointF(area.left(), yOf(baseLine)), QPointF(area.right(), yOf(baseLine)));
        p.drawText(QPointF(area.left() + 2, yOf(baseLine) - 2),
                   QCoreApplication::translate("CustomSend", "基準値"));
    }
    if (bytes.empty())
        return;
    QPainterPath path;
    const double dx = bytes.size() > 1 ? area.width() / double(bytes.size() - 1) : 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const QPointF pt(area.left() + dx * double(i), yOf(bytes[i]));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 40, 40), 1.5));
    p.drawPath(path);
    if (bytes.size() <= 64) { // few values: mark each one sent
        p.setBrush(QColor(200, 40, 40));
        for (size_t i = 0; i < bytes.size(); ++i)
            p.drawEllipse(QPointF(area.left() + dx * double(i), yOf(bytes[i])), 1.8, 1.8);
    }
    if (page == kPageSine) { // the crest is the first value, at 0 degrees
        p.setPen(QColor(60, 60, 60));
        p.drawText(QPointF(area.left() + 4, std::max(yOf(bytes.front()) + 12, area.top() + 12)),
                   QCoreApplication::translate("CustomSend", "最大幅"));
    }
    p.setPen(QColor(90, 90, 90));
    p.drawText(area.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignBottom,
               QCoreApplication::translate("CustomSend", "%1 バイト").arg(bytes.size()));
}

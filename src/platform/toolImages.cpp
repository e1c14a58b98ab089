#include "platform/toolImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

#include <cmath>

namespace platform {
namespace {

// Bounds the index in RenderToolImage and ToolImage; a new image needs this raised as well as a
// case in the switch.
constexpr int kToolImageCount = 6;

// A transparent image with a painter scaled so that drawing code works in units x units.
struct Canvas {
    // Declared before the painter so that it is destroyed after it: a paint device must outlive
    // the painter working on it.
    QImage image;
    QPainter painter;
    Canvas(int size, double units) : image(size, size, QImage::Format_ARGB32_Premultiplied) {
        // A new QImage has undefined pixels, so it must be cleared before anything is blended onto
        // it.
        image.fill(Qt::transparent);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // With 16 units, a size of 32 gives a scale of 2, and a point at 8 lands on pixel 16, the
        // middle.
        painter.scale(size / units, size / units);
    }
    QImage Finish() {
        // Painting has to be over before the image is handed out; the canvas cannot be drawn on
        // after this.
        painter.end();
        return image;
    }
};

// The width is in canvas units and grows with the image: 0.6 on the 16-unit grid is 0.6 pixels at
// size 16 and 1.2 at size 32.
QPen Outline(const QColor& c, double width = 0.6) {
    QPen pen(c, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Plug on the left, socket on the right; joined = the connection is open.
enum class PlugState { Apart, Nearing, Joined };

void DrawPlug(QPainter& p, PlugState state) {
    const bool joined = state == PlugState::Joined;
    const QColor cable(64, 64, 64);
    const QColor socketFill(88, 96, 104);
    const QColor plugFill = joined                          ? QColor(46, 160, 87)
                            : state == PlugState::Nearing ? QColor(230, 170, 40)
                                                          : QColor(150, 156, 164);
    const double plugX = joined ? 4.5 : state == PlugState::Nearing ? 2.6 : 2.0;
    const double socketX = joined ? 8.5 : state == PlugState::Nearing ? 10.4 : 11.0;
    if (state == PlugState::Nearing) {
        // Three dots over the gap: under way.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 140, 20));
        for (double x : {5.2, 8.0, 10.8})
            p.drawEllipse(QPointF(x, 2.0), 1.0, 1.0);
    }

    p.setPen(Outline(cable, 1.6));
    p.drawLine(QPointF(0.6, 8), QPointF(plugX, 8));
    p.drawLine(QPointF(socketX + 3.5, 8), QPointF(15.4, 8));

    if (!joined) {
        // The prongs only show while they are out of the socket.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 160, 40));
        p.drawRect(QRectF(plugX + 4, 5.9, 2.6, 1.3));
        p.drawRect(QRectF(plugX + 4, 8.8, 2.6, 1.3));
    }
    p.setPen(Outline(QColor(40, 40, 40)));
    p.setBrush(plugFill);
    p.drawRoundedRect(QRectF(plugX, 4.8, 4, 6.4), 1, 1);
    p.setBrush(socketFill);
    p.drawRoundedRect(QRectF(socketX, 4.2, 3.5, 7.6), 0.8, 0.8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(socketX + 0.4, 6.0, 1.2, 1.1));
    p.drawRect(QRectF(socketX + 0.4, 8.9, 1.2, 1.1));
}

// One period of a wave: the custom send; lit = the button is down.
void DrawWave(QPainter& p, bool lit) {
    if (lit) {
        p.setPen(Outline(QColor(200, 140, 20)));
        p.setBrush(QColor(255, 236, 170));
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2.5, 2.5);
    }
    p.setPen(Outline(QColor(150, 150, 150), 0.7));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    QPainterPath wave;
    // 26 steps of 0.5 run from 1.5 to 14.5, the ends of the axis. Step 13 is half a period and
    // step 26 a full one, both back at 8. The sine is subtracted because y grows downwards, so the
    // wave rises first.
    for (int i = 0; i <= 26; ++i) {
        const double x = 1.5 + i * 0.5;
        const double y = 8 - 5 * std::sin(i * 3.14159265358979 / 13);
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(Outline(lit ? QColor(210, 70, 20) : QColor(31, 111, 191), 1.7));
    // The lit background leaves its brush set, and drawPath would fill the curve with it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

// A sheet with lines in the log's own colours.
void DrawLog(QPainter& p) {
    p.setPen(Outline(QColor(90, 90, 90), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 1.2, 11, 13.6));
    struct Line {
        double y;
        QColor c;
    };
    // Evenly spaced by 2.6, which keeps all four lines inside the sheet's 1.2 to 14.8.
    for (const Line& l : {Line{3.8, QColor(70, 130, 180)}, Line{6.4, QColor(139, 0, 0)},
                          Line{9.0, QColor(218, 165, 32)}, Line{11.6, QColor(70, 130, 180)}}) {
        p.setPen(Outline(l.c, 1.3));
        p.drawLine(QPointF(4.6, l.y), QPointF(11.4, l.y));
    }
}

void DrawGear(QPainter& p) {
    QPainterPath gear;
    gear.addEllipse(QPointF(8, 8), 5.0, 5.0);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRect(QRectF(-1.15, -7.3, 2.3, 3.0));
        // The tooth is turned about the origin first and then moved to the centre. It starts 4.3
        // from the centre, inside the radius of 5, so the union leaves no seam; its tip at 7.3
        // stays 0.7 inside the image.
        gear = gear.united(QTransform().translate(8, 8).rotate(i * 45.0).map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(8, 8), 2.0, 2.0);
    // Cut out, not painted over, so that the toolbar's background shows through.
    gear = gear.subtracted(hole);
    p.setPen(Outline(QColor(40, 46, 54), 0.7));
    p.setBrush(QColor(110, 122, 136));
    p.drawPath(gear);
}

// A speech bubble with a return arrow: bytes that come in are answered.
void DrawReply(QPainter& p) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(0.8, 1.2, 14.4, 10.4), 2.4, 2.4);
    QPainterPath tail;
    // Starts at 11.0, above the bubble's lower edge at 11.6, so that the union gives one outline
    // with no line across the tail.
    tail.moveTo(3.6, 11.0);
    tail.lineTo(3.0, 14.8);
    tail.lineTo(7.4, 11.0);
    tail.closeSubpath();
    p.setPen(Outline(QColor(90, 90, 90), 0.8));
    p.setBrush(QColor(255, 250, 228));
    p.drawPath(bubble.united(tail));

    // From the right, down and back to the left, as a reply goes back to where a request came from.
    const QColor arrow(46, 160, 87);
    QPainterPath bend;
    bend.moveTo(12.2, 3.6);
    bend.lineTo(12.2, 6.0);
    bend.quadTo(12.2, 8.4, 9.8, 8.4);
    bend.lineTo(6.4, 8.4);
    p.setPen(Outline(arrow, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(bend);
    p.setPen(Outline(arrow, 0.5));
    p.setBrush(arrow);
    // The head's base at 6.8 overlaps the end of the bend at 6.4, which hides the joint.
    p.drawPolygon(QPolygonF{QPointF(3.4, 8.4), QPointF(6.8, 6.0), QPointF(6.8, 10.8)});
}

} // namespace

QImage RenderRulesImage(int size) {
    // No canvas can be made of such a size; the caller gets a null image.
    if (size <= 0)
        return {};
    Canvas c(size, 16);
    DrawReply(c.painter);
    return c.Finish();
}

QImage RenderConnectingImage(int size) {
    if (size <= 0)
        return {};
    Canvas c(size, 16);
    DrawPlug(c.painter, PlugState::Nearing);
    return c.Finish();
}

QIcon ConnectingImage() {
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(QPixmap::fromImage(RenderConnectingImage(size)));
    return icon;
}

QIcon RulesImage() {
    QIcon icon;
    // Each size is drawn from the shapes, which keeps edges sharper than scaling one pixmap would.
    for (int size : {16, 32})
        icon.addPixmap(QPixmap::fromImage(RenderRulesImage(size)));
    return icon;
}

QImage RenderToolImage(int index, int size) {
    if (index < 0 || index >= kToolImageCount || size <= 0)
        return {};
    Canvas c(size, 16);
    switch (index) {
    case kImageConnect:
        DrawPlug(c.painter, PlugState::Apart);
        break;
    case kImageCustomSendUp:
        DrawWave(c.painter, false);
        break;
    case kImageLog:
        DrawLog(c.painter);
        break;
    case kImageSettings:
        DrawGear(c.painter);
        break;
    case kImageDisconnect:
        DrawPlug(c.painter, PlugState::Joined);
        break;
    case kImageCustomSendDown:
        DrawWave(c.painter, true);
        break;
    }
    return c.Finish();
}

// Two ends of a TCP conversation with traffic both ways, over a row of bytes.
QImage RenderAppIcon(int size) {
    if (size <= 0)
        return {};
    Canvas c(size, 64);
    QPainter& p = c.painter;

    // Gradient coordinates are in canvas units too, and run from the top to the bottom edge of the
    // rounded square.
    QLinearGradient sky(0, 2, 0, 62);
    sky.setColorAt(0, QColor(42, 111, 176));
    sky.setColorAt(1, QColor(23, 61, 102));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // Two screens on stands, 18 wide: they span 7 to 25 and 39 to 57, which leaves 7 units on
    // either side.
    for (double x : {7.0, 39.0}) {
        p.setBrush(QColor(238, 244, 250));
        p.drawRoundedRect(QRectF(x, 10, 18, 15), 2.5, 2.5);
        p.setBrush(QColor(20, 40, 64));
        p.drawRect(QRectF(x + 2.5, 12.5, 13, 9));
        p.setBrush(QColor(238, 244, 250));
        p.drawRect(QRectF(x + 7, 25, 4, 3));
        p.drawRoundedRect(QRectF(x + 3, 28, 12, 2.5), 1, 1);
    }

    // The head offset points back from the tip. For a right arrow the tip is at 37.5 and the
    // head's base at 34.3; the line stops at 35.9, so its round cap of 1.1 ends at 37.0 and does
    // not blunt the tip.
    auto arrow = [&p](double y, bool right, const QColor& col) {
        const double from = right ? 26.5 : 37.5, to = right ? 37.5 : 26.5;
        const double head = right ? -3.2 : 3.2;
        p.setPen(Outline(col, 2.2));
        p.drawLine(QPointF(from, y), QPointF(to + head * 0.5, y));
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        const QPointF tip(to, y);
        p.drawPolygon(QPolygonF{tip, QPointF(to + head, y - 2.6), QPointF(to + head, y + 2.6)});
    };
    arrow(15, true, QColor(127, 224, 127));
    arrow(21, false, QColor(255, 192, 77));

    const QColor bytes[] = {QColor(127, 224, 127), QColor(156, 200, 240), QColor(255, 192, 77),
                            QColor(156, 200, 240)};
    // Blocks start at 9, 21, 33 and 45; the last ends at 55, so the margin is 9 on both sides.
    for (int i = 0; i < 4; ++i) {
        const double x = 9 + i * 12;
        p.setPen(Qt::NoPen);
        p.setBrush(bytes[i]);
        p.drawRoundedRect(QRectF(x, 38, 10, 14), 2, 2);
        p.setBrush(QColor(23, 61, 102));
        p.drawRect(QRectF(x + 2.2, 41, 2, 8));
        p.drawRect(QRectF(x + 5.8, 41, 2, 8));
    }
    return c.Finish();
}

QIcon ToolImage(int index) {
    // Checked here as well, so that a bad index gives a null icon, not one filled from null
    // images.
    if (index < 0 || index >= kToolImageCount)
        return {};
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(QPixmap::fromImage(RenderToolImage(index, size)));
    return icon;
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(RenderAppIcon(size)));
    return icon;
}

} // namespace platform

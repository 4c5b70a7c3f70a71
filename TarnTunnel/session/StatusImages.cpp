#include "TarnTunnel/session/StatusImages.h"

#include "MiscWidgets/PaintedIcon.h"

#include <QColor>
#include <QPainter>
#include <QPolygonF>

#include <functional>

namespace tarn {

namespace {

// Each state has a shape and a mark of its own, so that it reads without its colour: an empty ring (disconnected),
// a disc with dots (connecting), a check (connected), a cross (failed), a triangle with "!" (connected, lacking
// something). Every one holds a dark edge or mark and a light fill or mark, so some of it stands out by 3:1 on any
// row, light or dark, selected or not.
// Drawn on a 12 x 12 grid and scaled to the size asked for, so it stays sharp at any scale.
constexpr qreal grid = 12;

const QColor amber(0xff, 0xc9, 0x4d);
const QColor amberEdge(0x8a, 0x5c, 0x00);
const QColor darkMark(0x30, 0x24, 0x00);

QIcon paintedMark(std::function<void(QPainter &)> draw)
{
    return paintedIcon(std::move(draw), grid, {statusImageSize});
}

void disc(QPainter &painter, const QColor &fill, const QColor &edge)
{
    painter.setPen(QPen(edge, 1.2));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1, 1, grid - 2, grid - 2));
}

QPen markPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

const QIcon &statusNoneImage()
{
    static const QIcon image = paintedMark([](QPainter &painter) {
        painter.setPen(QPen(QColor(0x6e, 0x6e, 0x6e), 1.8));
        painter.setBrush(QColor(0xfa, 0xfa, 0xfa));
        painter.drawEllipse(QRectF(1.4, 1.4, grid - 2.8, grid - 2.8));
    });
    return image;
}

const QIcon &statusPartiallyAvailableImage()
{
    static const QIcon image = paintedMark([](QPainter &painter) {
        disc(painter, amber, amberEdge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkMark);
        for (const qreal x : {3.4, 6.0, 8.6})
            painter.drawEllipse(QPointF(x, 6), 1.05, 1.05);
    });
    return image;
}

const QIcon &statusUnavailableImage()
{
    static const QIcon image = paintedMark([](QPainter &painter) {
        disc(painter, QColor(0xe0, 0x44, 0x3e), QColor(0x70, 0x22, 0x1f));
        painter.setPen(markPen(Qt::white, 1.6));
        painter.drawLine(QPointF(4, 4), QPointF(8, 8));
        painter.drawLine(QPointF(8, 4), QPointF(4, 8));
    });
    return image;
}

const QIcon &statusAvailableImage()
{
    static const QIcon image = paintedMark([](QPainter &painter) {
        disc(painter, QColor(0x3c, 0xb3, 0x4a), QColor(0x1e, 0x5a, 0x25));
        painter.setPen(markPen(Qt::white, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(3.0, 6.8), QPointF(5.2, 9.0), QPointF(9.0, 5.2)}));
    });
    return image;
}

const QIcon &statusShortfallImage()
{
    static const QIcon image = paintedMark([](QPainter &painter) {
        painter.setPen(QPen(amberEdge, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(amber);
        painter.drawPolygon(QPolygonF({QPointF(grid / 2, 0.6), QPointF(grid - 0.6, grid - 0.8), QPointF(0.6, grid - 0.8)}));
        // Two pixels wide on the pixel grid, so that its core is the mark's own colour.
        painter.setPen(QPen(darkMark, 2, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(grid / 2, 4), QPointF(grid / 2, 7.5));
        painter.drawLine(QPointF(grid / 2, 8.6), QPointF(grid / 2, 10.4));
    });
    return image;
}

} // namespace tarn

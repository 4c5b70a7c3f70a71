#include "TarnTunnel/session/StatusImages.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace tarn {

namespace {

// Painted rather than taken from the icon theme, so that every desktop shows the same four dots.
QIcon paintedDot(const QColor &fill)
{
    QPixmap pixmap(statusImageSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(fill.darker(130), 1));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1.5, 1.5, statusImageSize.width() - 3, statusImageSize.height() - 3));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

const QIcon &statusNoneImage()
{
    static const QIcon image = paintedDot(QColor(0x9e, 0x9e, 0x9e));
    return image;
}

const QIcon &statusPartiallyAvailableImage()
{
    static const QIcon image = paintedDot(QColor(0xf2, 0xb1, 0x26));
    return image;
}

const QIcon &statusUnavailableImage()
{
    static const QIcon image = paintedDot(QColor(0xe0, 0x44, 0x3e));
    return image;
}

const QIcon &statusAvailableImage()
{
    static const QIcon image = paintedDot(QColor(0x3c, 0xb3, 0x4a));
    return image;
}

const QIcon &statusShortfallImage()
{
    static const QIcon image = [] {
        QPixmap pixmap(statusImageSize);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill(0xf2, 0xb1, 0x26);
        const qreal w = statusImageSize.width();
        const qreal h = statusImageSize.height();
        painter.setPen(QPen(fill.darker(150), 1));
        painter.setBrush(fill);
        painter.drawPolygon(QPolygonF({QPointF(w / 2, 0.5), QPointF(w - 0.5, h - 0.5), QPointF(0.5, h - 0.5)}));
        painter.setPen(QPen(QColor(0x30, 0x24, 0x00), 1.5, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(w / 2, 3.5), QPointF(w / 2, h - 4.5));
        painter.drawPoint(QPointF(w / 2, h - 2.5));
        painter.end();
        return QIcon(pixmap);
    }();
    return image;
}

} // namespace tarn

#include "MiscWidgets/PaintedIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace tarn {

namespace {

class PaintedIconEngine : public QIconEngine
{
public:
    PaintedIconEngine(std::function<void(QPainter &)> draw, qreal grid, QList<QSize> sizes)
        : m_draw(std::move(draw))
        , m_grid(grid)
        , m_sizes(std::move(sizes))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        // A list draws the same few marks on every row at every repaint: where nothing but a move lies between the
        // icon and the device, the mark is drawn once per size in the device's pixels and copied after.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (painter->transform().type() <= QTransform::TxTranslate && !rect.isEmpty()) {
            const QSize pixels = (QSizeF(rect.size()) * ratio).toSize();
            QPixmap &kept = m_kept[(quint64(quint32(pixels.width())) << 32) | quint32(pixels.height())];
            if (kept.isNull()) {
                kept = drawn(pixels);
                kept.setDevicePixelRatio(ratio);
            }
            painter->drawPixmap(rect, kept);
            return;
        }
        draw(painter, rect);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override { return drawn(size); }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_sizes; }
    QIconEngine *clone() const override { return new PaintedIconEngine(m_draw, m_grid, m_sizes); }

private:
    void draw(QPainter *painter, const QRect &rect) const
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / m_grid, rect.height() / m_grid);
        m_draw(*painter);
        painter->restore();
    }

    // The mark alone, on a transparent pixmap of `size` pixels.
    QPixmap drawn(const QSize &size) const
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        draw(&painter, QRect(QPoint(0, 0), size));
        return pixmap;
    }

    std::function<void(QPainter &)> m_draw;
    qreal m_grid;
    QList<QSize> m_sizes;
    // Marks drawn at a size in device pixels (width << 32 | height).
    QHash<quint64, QPixmap> m_kept;
};

} // namespace

QIcon paintedIcon(std::function<void(QPainter &)> draw, qreal grid, QList<QSize> sizes)
{
    return QIcon(new PaintedIconEngine(std::move(draw), grid, std::move(sizes)));
}

} // namespace tarn

#include "MiscWidgets/PaintedIcon.h"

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
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / m_grid, rect.height() / m_grid);
        m_draw(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_sizes; }
    QIconEngine *clone() const override { return new PaintedIconEngine(m_draw, m_grid, m_sizes); }

private:
    std::function<void(QPainter &)> m_draw;
    qreal m_grid;
    QList<QSize> m_sizes;
};

} // namespace

QIcon paintedIcon(std::function<void(QPainter &)> draw, qreal grid, QList<QSize> sizes)
{
    return QIcon(new PaintedIconEngine(std::move(draw), grid, std::move(sizes)));
}

} // namespace tarn

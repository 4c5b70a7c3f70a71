#include "MiscWidgets/ElidedLines.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarn {

namespace {

constexpr qsizetype keptLines = 1000;

} // namespace

void ElidedLines::draw(QPainter &painter, const QRect &rect, const QString &text)
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const QFont &font = painter.font();
    Key key{text, font, rect.width()};
    auto line = m_lines.constFind(key);
    if (line == m_lines.cend()) {
        if (m_lines.size() >= keptLines)
            m_lines.clear();
        QStaticText laidOut(QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font);
        line = m_lines.insert(std::move(key), std::move(laidOut));
    }
    // Centred on the rectangle's height as drawText() centres a line: by the font's height, not the text's ink.
    const int top = rect.top() + (rect.height() - QFontMetrics(font).height()) / 2;
    painter.drawStaticText(QPoint(rect.left(), top), *line);
}

} // namespace tarn

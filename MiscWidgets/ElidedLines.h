#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QRect;

namespace tarn {

// Draws one-line texts cut at the right with an ellipsis where they do not fit, as drawText() with
// Qt::AlignLeft | Qt::AlignVCenter and QFontMetrics::elidedText() would, keeping each text laid out for its font and
// width: a view that repaints the same rows (activated, hovered, scrolled back) does not shape their texts again.
class ElidedLines
{
public:
    // Draws `text` in the painter's font and pen into `rect`.
    void draw(QPainter &painter, const QRect &rect, const QString &text);

private:
    struct Key
    {
        QString text;
        QFont font;
        int width;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0) { return qHashMulti(seed, key.text, key.font, key.width); }
    };
    // Kept lines; let go all at once when they outgrow what a few screens of rows show.
    QHash<Key, QStaticText> m_lines;
};

} // namespace tarn

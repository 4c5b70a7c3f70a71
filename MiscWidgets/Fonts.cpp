/*
 * Builds sorted, de-duplicated lists of font family names and hands out fixed-pitch fonts and
 * their metrics. fixedPitchFontFamilies filters the font database and passes the result through
 * sortedUniqueFamilyNames once, keeping it in a function-local static.
 */
#include "MiscWidgets/Fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace tarn {

QStringList sortedUniqueFamilyNames(const QStringList &families)
{
    std::vector<std::pair<QList<uint>, QString>> entries;
    QSet<QString> seen;
    for (const QString &family : families) {
        // Normalising to form C makes the precomposed and decomposed spellings of a name one key,
        // while the spelling met first is the one kept.
        const QString normalized = family.normalized(QString::NormalizationForm_C);
        if (seen.contains(normalized))
            continue;
        seen.insert(normalized);
        // UTF-16 order differs from code-point order above the surrogates, so compare the code points themselves.
        entries.emplace_back(normalized.toUcs4(), family);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
    QStringList sorted;
    sorted.reserve(qsizetype(entries.size()));
    for (auto &entry : entries)
        sorted.append(std::move(entry.second));
    return sorted;
}

const QStringList &fixedPitchFontFamilies()
{
    // A function-local static is initialised once and thread-safely, so the first call may come
    // from any thread.
    static const QStringList families = [] {
        QStringList fixedPitch;
        const QStringList all = QFontDatabase::families();
        for (const QString &family : all) {
            if (QFontDatabase::isFixedPitch(family))
                fixedPitch.append(family);
        }
        return sortedUniqueFamilyNames(fixedPitch);
    }();
    return families;
}

QFont fixedPitchFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

qreal lineAscent(const QFont &font)
{
    return QFontMetricsF(font).ascent();
}

} // namespace tarn

#pragma once

#include <QFont>
#include <QStringList>

namespace tarn {

// The families of the installed fixed-pitch fonts, each once, sorted by code point. Built at the first call (from
// any thread) and kept: fonts installed later do not show.
const QStringList &fixedPitchFontFamilies();

// Family names without repeats (names that are canonically equivalent count as one; the first stays), sorted by
// Unicode code point after canonical normalisation: case-sensitive, no locale.
QStringList sortedUniqueFamilyNames(const QStringList &families);

// The user's fixed-pitch font at that point size.
QFont fixedPitchFont(qreal pointSize);

qreal lineAscent(const QFont &font);

} // namespace tarn

#pragma once

#include <QList>
#include <QStringList>

class QAbstractButton;

namespace tarn {

// The texts with an Alt key each, no two alike, so that Alt and a letter always presses its button (a letter that
// two buttons of a window share only moves the focus between them). A letter a text marks with "&" stays where no
// earlier text took it; a text without one gets the first free letter that starts a word, else any free letter.
QStringList withDistinctMnemonics(const QStringList &texts);

// The same for the buttons (check boxes too) of one window, given in the order in which they claim letters.
void giveDistinctMnemonics(const QList<QAbstractButton *> &buttons);

} // namespace tarn

#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QSet>
#include <QStringList>

namespace tarn::test {

// What keeps the keyboard from a menu's entries: an entry without a key of its own ("&" before a letter), or one
// whose key another entry of the menu has too. Separators and hidden entries do not count. Empty when none.
inline QStringList menuKeyProblems(const QList<QAction *> &entries)
{
    QStringList problems;
    QSet<QString> keys;
    for (const QAction *action : entries) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QString key = QKeySequence::mnemonic(action->text()).toString();
        if (key.isEmpty())
            problems.append(action->text() + QStringLiteral(": no key"));
        else if (keys.contains(key))
            problems.append(action->text() + QStringLiteral(": shares ") + key);
        keys.insert(key);
    }
    return problems;
}

} // namespace tarn::test

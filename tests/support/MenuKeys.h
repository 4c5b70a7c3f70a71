#pragma once

#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QSet>
#include <QStringList>
#include <QTest>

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

// The entries of `menu` that are off and whose letter, pressed while the menu is open at `at`, runs another entry all
// the same: each as "<entry>: ran <what ran>". The menu is opened afresh for each (its states as it shows them).
// Empty when none.
inline QStringList lettersOfOffEntriesThatRun(QMenu *menu, const QPoint &at)
{
    QStringList problems;
    QList<QAction *> ran;
    QList<QMetaObject::Connection> watching;
    for (QAction *action : menu->actions())
        watching.append(QObject::connect(action, &QAction::triggered, menu, [&ran, action] { ran.append(action); }));
    for (QAction *entry : menu->actions()) {
        if (entry->isSeparator() || !entry->isVisible() || entry->menu())
            continue;
        menu->popup(at);
        if (!waitUntil([menu] { return QApplication::activePopupWidget() == menu; })) {
            problems.append(menu->title() + QStringLiteral(": does not open"));
            break;
        }
        const QString letter = QKeySequence::mnemonic(entry->text()).toString().right(1).toLower();
        if (!entry->isEnabled() && letter.size() == 1) {
            ran.clear();
            QTest::keyClick(menu, letter.at(0).toLatin1());
            processEvents();
            for (const QAction *action : std::as_const(ran))
                problems.append(entry->text() + QStringLiteral(": ran ") + action->text());
        }
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }
    for (const QMetaObject::Connection &connection : std::as_const(watching))
        QObject::disconnect(connection);
    return problems;
}

} // namespace tarn::test

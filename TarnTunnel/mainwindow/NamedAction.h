#pragma once

#include <QAction>
#include <QString>

namespace tarn {

// An action of the window's menus, named so that tests and the gallery find it.
inline QAction *namedAction(QObject *owner, const QString &text, const char *objectName)
{
    auto *action = new QAction(text, owner);
    action->setObjectName(QLatin1String(objectName));
    return action;
}

} // namespace tarn

/*
 * Runs a pane's context menus, binds shortcuts to one item view, and folds repeated requests into
 * one deferred call made on the next turn of the event loop.
 */
#include "MiscWidgets/PaneActions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace tarn {

void runContextMenu(QMenu *menu, const std::function<void(QMenu &menu)> &runner, const QPoint &globalPos)
{
    // The guard turns null if the runner or the chosen action deletes the menu, so deleteLater is
    // only asked of a menu that still exists.
    const QPointer<QMenu> guard(menu);
    if (runner)
        runner(*menu);
    else
        menu->exec(globalPos);
    if (guard)
        guard->deleteLater();
}

void setViewShortcuts(QAbstractItemView *view, const std::vector<std::pair<QAction *, QKeySequence>> &shortcuts,
                      bool on)
{
    for (const auto &[action, keys] : shortcuts) {
        action->setShortcut(on ? keys : QKeySequence());
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (on)
            view->addAction(action);
        else
            view->removeAction(action);
    }
}

NextTurnCall::NextTurnCall(QObject *owner, std::function<void()> call)
    : QObject(owner)
    , m_call(std::move(call))
{
}

void NextTurnCall::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the call, so a schedule() made from inside the call queues one more turn
        // instead of being dropped.
        m_scheduled = false;
        m_call();
    });
}

} // namespace tarn

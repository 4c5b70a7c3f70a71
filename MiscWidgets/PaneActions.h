#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <utility>
#include <vector>

class QAbstractItemView;
class QAction;
class QMenu;
class QPoint;

namespace tarn {

// Runs a pane's context menu: through `runner` when there is one (tests pick an entry there), else executed at
// `globalPos`. The menu is deleted later either way, unless its chosen action already took it away.
void runContextMenu(QMenu *menu, const std::function<void(QMenu &menu)> &runner, const QPoint &globalPos);

// Gives each action its keys as a shortcut of the view and its children only, or takes them away: a pane shown
// without the window's menus (tests, the gallery) then answers the keys itself.
void setViewShortcuts(QAbstractItemView *view, const std::vector<std::pair<QAction *, QKeySequence>> &shortcuts,
                      bool on);

// Runs a call on the next turn of the main loop, once for any number of schedule() calls until then. Belongs to
// its owner: nothing runs once the owner has gone.
class NextTurnCall : public QObject
{
public:
    NextTurnCall(QObject *owner, std::function<void()> call);

    void schedule();

private:
    std::function<void()> m_call;
    bool m_scheduled = false;
};

} // namespace tarn

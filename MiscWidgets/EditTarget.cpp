/*
 * Makes each target a child object of its pane, maps an action-backed target onto its actions, and
 * finds a focused widget's target by climbing its parents.
 */
#include "MiscWidgets/EditTarget.h"

#include <QAction>
#include <QWidget>

namespace tarn {

EditTarget::EditTarget(QWidget *pane)
    : QObject(pane)
{
}

ActionEditTarget::ActionEditTarget(QWidget *pane, Actions actions)
    : EditTarget(pane)
    , m_actions(actions)
{
}

bool ActionEditTarget::isOn(const QAction *action)
{
    return action && action->isEnabled();
}

void ActionEditTarget::run(QAction *action)
{
    if (action)
        action->trigger();
}

EditTarget *editTargetFor(QWidget *focus)
{
    for (QWidget *widget = focus; widget; widget = widget->parentWidget()) {
        if (auto *target = widget->findChild<EditTarget *>(QString(), Qt::FindDirectChildrenOnly))
            return target;
        // Stops at the window, so a target in an enclosing window is never returned.
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

} // namespace tarn

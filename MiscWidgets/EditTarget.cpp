#include "MiscWidgets/EditTarget.h"

#include <QWidget>

namespace tarn {

EditTarget::EditTarget(QWidget *pane)
    : QObject(pane)
{
}

EditTarget *editTargetFor(QWidget *focus)
{
    for (QWidget *widget = focus; widget; widget = widget->parentWidget()) {
        if (auto *target = widget->findChild<EditTarget *>(QString(), Qt::FindDirectChildrenOnly))
            return target;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

} // namespace tarn

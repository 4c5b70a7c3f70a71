#pragma once

#include <QObject>
#include <QUuid>

namespace tarn {

// What the panes of one main window tell each other, so that none holds another: made once per window and handed
// to each pane. The signals carry uuids, never objects, so nothing can dangle once an object is deleted; a
// listener looks the uuid up in its own context (Profile::withUUID). Session states are announced by
// SessionEvents. Main thread only.
class AppEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The tag pane's selection: a null uuid for the root row and for no selection.
    void selectedTagChanged(const QUuid &tag);
    // The tag pane has saved a tag's new name.
    void tagNameChanged();
    // The tag pane is about to disappear (true) or to appear (false).
    void tagPaneCollapsed(bool collapsed);
    // The profile list's single selected profile: a null uuid for none and for several.
    void selectedProfileChanged(const QUuid &profile);
};

} // namespace tarn

#pragma once

#include "TarnTunnel/shell/StatusIcons.h"
#include "TarnTunnel/shell/StatusMenu.h"
#include "TarnTunnel/shell/TrayAdapter.h"

#include <QList>
#include <QObject>

#include <memory>

class QAction;

namespace tarn {

namespace ostore {
class Context;
}
class SessionContainer;

// The application's presence in the tray while the icon mode asks for one: the tray icon with the status menu,
// showing the summary state of the tunnels in the drawing for the appearance of the moment (again at once when it
// changes). It observes the summary and the store only while it exists; destroying it takes the icon away, stops
// the animation and drops the observations. Main thread only.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    // `tail`: the application's entries of the menu (see StatusMenu).
    StatusItem(std::unique_ptr<TrayAdapter> tray, ostore::Context &context, SessionContainer &sessions,
               QList<QAction *> tail, QObject *parent = nullptr);
    ~StatusItem() override;

    TrayAdapter &tray() const { return *m_tray; }
    StatusMenu &menu() { return m_menu; }
    StatusIconAnimator &animator() { return m_animator; }

Q_SIGNALS:
    // The user clicked the icon.
    void activated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showIcon(StatusIcon icon);
    // The tooltip names the application and says how many tunnels are connected, and while some are down and
    // retrying how many.
    void showToolTip();

    std::unique_ptr<TrayAdapter> m_tray;
    SessionContainer &m_sessions;
    StatusMenu m_menu;
    StatusIconAnimator m_animator;
};

} // namespace tarn

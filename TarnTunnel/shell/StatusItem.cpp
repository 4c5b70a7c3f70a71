#include "TarnTunnel/shell/StatusItem.h"

#include "MiscWidgets/Appearance.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/SessionContainer.h"

namespace tarn {

StatusItem::StatusItem(std::unique_ptr<TrayAdapter> tray, ostore::Context &context, SessionContainer &sessions,
                       QList<QAction *> tail, QObject *parent)
    : QObject(parent)
    , m_tray(std::move(tray))
    , m_menu(context, sessions, std::move(tail), m_tray->usesStatusNotifier())
{
    m_tray->setIcon(statusIcon(StatusIcon::disconnected, isDarkAppearance()));
    m_tray->setMenu(m_menu.menu());
    m_tray->setToolTip(appDisplayName());
    connect(m_tray.get(), &TrayAdapter::activated, this, &StatusItem::activated);
    connect(&m_animator, &StatusIconAnimator::iconChanged, this, &StatusItem::showIcon);
    connect(&sessions, &SessionContainer::currentStateChanged, &m_animator, &StatusIconAnimator::setSummaryState);
    m_animator.setSummaryState(sessions.currentState());
    m_tray->show();
}

StatusItem::~StatusItem()
{
    // The tray lets go of the menu before the menu goes.
    m_tray->setMenu(nullptr);
}

void StatusItem::showIcon(StatusIcon icon)
{
    m_tray->setIcon(statusIcon(icon, isDarkAppearance()));
}

} // namespace tarn

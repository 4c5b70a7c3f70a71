#include "TarnTunnel/shell/StatusItem.h"

#include "MiscWidgets/Appearance.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QCoreApplication>
#include <QEvent>

namespace tarn {

StatusItem::StatusItem(std::unique_ptr<TrayAdapter> tray, ostore::Context &context, SessionContainer &sessions,
                       QList<QAction *> tail, QObject *parent)
    : QObject(parent)
    , m_tray(std::move(tray))
    , m_sessions(sessions)
    , m_menu(context, sessions, std::move(tail), m_tray->usesStatusNotifier())
{
    m_tray->setIcon(statusIcon(StatusIcon::disconnected, isDarkAppearance()));
    m_tray->setMenu(m_menu.menu());
    connect(m_tray.get(), &TrayAdapter::activated, this, &StatusItem::activated);
    connect(&m_animator, &StatusIconAnimator::iconChanged, this, &StatusItem::showIcon);
    connect(&sessions, &SessionContainer::currentStateChanged, &m_animator, &StatusIconAnimator::setSummaryState);
    connect(&sessions, &SessionContainer::connectedCountChanged, this, &StatusItem::showToolTip);
    connect(&sessions, &SessionContainer::retryingCountChanged, this, &StatusItem::showToolTip);
    connect(&sessions, &SessionContainer::someShortfallChanged, &m_animator, &StatusIconAnimator::setShortfall);
    showToolTip();
    m_animator.setShortfall(sessions.someShortfall());
    m_animator.setSummaryState(sessions.currentState());
    // A switch between light and dark shows at once, not only at the next change of state.
    QCoreApplication::instance()->installEventFilter(this);
    m_tray->show();
}

bool StatusItem::eventFilter(QObject *watched, QEvent *event)
{
    // The appearance reads the new palette in a filter of its own, which may come after this one: asked on the
    // next turn.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        QMetaObject::invokeMethod(this, [this] { showIcon(m_animator.icon()); }, Qt::QueuedConnection);
    return false;
}

StatusItem::~StatusItem()
{
    // The tray lets go of the menu before the menu goes.
    m_tray->setMenu(nullptr);
}

void StatusItem::showToolTip()
{
    const int connected = m_sessions.connectedCount();
    const int retrying = m_sessions.retryingCount();
    QString text = connected == 0 ? localized("status.tooltip.connected.none")
                                  : counted(connected, "status.tooltip.connected", "status.tooltip.connected.plural");
    if (retrying > 0)
        text += u'\n' + counted(retrying, "status.tooltip.retrying", "status.tooltip.retrying.plural");
    m_tray->setToolTip(appDisplayName(), text);
}

void StatusItem::showIcon(StatusIcon icon)
{
    m_tray->setIcon(statusIcon(icon, isDarkAppearance()));
}

} // namespace tarn

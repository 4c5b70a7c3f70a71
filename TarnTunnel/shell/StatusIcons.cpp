/*
 * Loads the application icon and the tray status icons from resources built into the program, and
 * decides which status icon shows. statusIcon builds all twelve icons once, on its first call.
 * StatusIconAnimator maps the summary state and the shortfall flag to one icon and emits
 * iconChanged for each icon it shows. While something is busy, it rolls the connecting frames on a
 * repeating timer.
 */
#include "TarnTunnel/shell/StatusIcons.h"

#include "Misc/BundleConstants.h"
#include "TarnTunnel/mainwindow/MainWindowImages.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <array>

// The icons are compiled into this static library: registering them by hand keeps the linker from dropping them.
static void registerIcons()
{
    Q_INIT_RESOURCE(tarn_icons);
}

namespace tarn {

namespace {

// The order must match StatusIcon's enumerators, because statusIcon indexes this array by the
// enum's value.
constexpr std::array<const char *, 6> iconNames{"connected",   "disconnected", "connecting1",
                                                "connecting2", "connecting3",  "shortfall"};

// Index: icon * 2 + dark.
std::array<QIcon, iconNames.size() * 2> loadIcons()
{
    registerIcons();
    std::array<QIcon, iconNames.size() * 2> icons;
    for (std::size_t i = 0; i < iconNames.size(); ++i) {
        for (const bool dark : {false, true}) {
            // For example, connecting2 (i = 3) with dark = true goes to slot 7 under the name
            // "status-connecting2-dark".
            icons[i * 2 + dark] = namedImage(QStringLiteral("status-") + QLatin1String(iconNames[i])
                                             + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
    }
    return icons;
}

} // namespace

QIcon applicationIcon()
{
    registerIcons();
    // The theme's icon for the identifier is used when there is one; otherwise the image built
    // into the program.
    return QIcon::fromTheme(QLatin1String(bundle::applicationIdentifier), namedImage(QLatin1String(bundle::applicationIdentifier)));
}

const QIcon &statusIcon(StatusIcon icon, bool dark)
{
    static const std::array<QIcon, iconNames.size() * 2> icons = loadIcons();
    return icons[static_cast<std::size_t>(icon) * 2 + dark];
}

StatusIconAnimator::StatusIconAnimator(QObject *parent)
    : QObject(parent)
{
}

void StatusIconAnimator::setShortfall(bool shortfall)
{
    // While the frames roll, the new flag waits until the state stops them; otherwise the state
    // rule runs again now.
    m_shortfall = shortfall;
    if (!m_timer.isActive())
        setSummaryState(m_state);
}

void StatusIconAnimator::setSummaryState(int state)
{
    m_state = state;
    if (state == SessionContainer::someBusy) {
        // An already running timer is not restarted, so repeated busy states keep the 500 ms
        // rhythm.
        if (!m_timer.isActive()) {
            roll();
            m_timer.startRepeating(frameInterval, [this] { roll(); });
        }
        return;
    }
    m_timer.stop();
    // Every state other than someConnected and someBusy shows the disconnected icon.
    if (state != SessionContainer::someConnected)
        show(StatusIcon::disconnected);
    else
        show(m_shortfall ? StatusIcon::shortfall : StatusIcon::connected);
}

void StatusIconAnimator::roll()
{
    // A stopped roll always leaves a non-connecting icon showing, so a new roll begins at
    // connecting1, and connecting3 wraps back to it.
    switch (m_icon) {
    case StatusIcon::connecting1: show(StatusIcon::connecting2); break;
    case StatusIcon::connecting2: show(StatusIcon::connecting3); break;
    default: show(StatusIcon::connecting1); break;
    }
}

void StatusIconAnimator::show(StatusIcon icon)
{
    m_icon = icon;
    Q_EMIT iconChanged(icon);
}

} // namespace tarn

#pragma once

#include "Misc/Dispatch/Timer.h"

#include <QIcon>
#include <QObject>

namespace tarn {

// The application's icon: the desktop theme's, once installed with the program, else the drawing built into it.
QIcon applicationIcon();

// The tray's five status icons, each in a dark drawing for light panels and a light one for dark panels.
enum class StatusIcon { connected, disconnected, connecting1, connecting2, connecting3, shortfall };

// The icon for the appearance (`dark`: the application shows dark colours). All twelve are loaded together on first
// use from the images built into the program; a missing one stops the program with its name. Main thread only.
const QIcon &statusIcon(StatusIcon icon, bool dark);

// The icon rule of the tray: the summary state of all tunnels shows as connected (1) or disconnected (anything but
// 1 and 3); connected with a tunnel that lacks something (a forwarding not set up) shows the connected drawing with
// a warning mark; while something is in progress (3) the three connecting frames roll 1, 2, 3, 1, … every 500 ms,
// the first at once. The timer runs only while rolling, on the main queue's clock. Main thread only.
class StatusIconAnimator : public QObject
{
    Q_OBJECT

public:
    static constexpr dispatch::Duration frameInterval{500};

    explicit StatusIconAnimator(QObject *parent = nullptr);

    StatusIcon icon() const { return m_icon; }
    bool isRolling() const { return m_timer.isActive(); }

    void setSummaryState(int state);
    void setShortfall(bool shortfall);

Q_SIGNALS:
    void iconChanged(tarn::StatusIcon icon);

private:
    void roll();
    void show(StatusIcon icon);

    StatusIcon m_icon = StatusIcon::disconnected;
    int m_state = 0;
    bool m_shortfall = false;
    dispatch::Timer m_timer;
};

} // namespace tarn

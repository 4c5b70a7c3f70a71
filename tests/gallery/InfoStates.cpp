// The tunnel information pane's states and the connection log popup, built on the gallery's store and its session
// registry: the really connected profile with both disclosures open, an idle profile, a tunnel whose run failed for
// real (its network is unreachable), no selection, several rows selected, the log of the connected tunnel, and that
// log opened from a window at the screen's bottom right corner, drawn as the screen shows it.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace tarn::gallery {

namespace {

// The pane at the size it has in the main window, showing the profile named `name` (none for no selection).
std::unique_ptr<TunnelInfoWidget> infoPane(AppEvents &events, const QString &name)
{
    auto pane = std::make_unique<TunnelInfoWidget>(ProfileStack::shared(), SessionContainer::shared(), events);
    pane->resize(560, 620);
    pane->setProfile(name.isEmpty() ? nullptr : GalleryData::profile(name));
    return pane;
}

QImage drawPane(const QString &name, bool disclosuresOpen)
{
    AppEvents events;
    const auto pane = infoPane(events, name);
    if (disclosuresOpen) {
        pane->commandDisclosure()->setExpanded(true);
        pane->keyExchangeDisclosure()->setExpanded(true);
        pane->resize(560, 760);
    }
    return grabShown(*pane);
}

QImage logPopup()
{
    AppEvents events;
    const auto pane = infoPane(events, GalleryData::liveProfileName());
    pane->show();
    QPointer<ConnectionLogPopup> log = pane->openLog();
    if (!log)
        return {};
    const QImage picture = grabShown(*log);
    log->close();
    return picture;
}

// The pane's window hangs over the screen's bottom right corner; the picture is the screen's corner as the X server
// has it, the popup kept on it.
QImage logPopupOnScreen()
{
    AppEvents events;
    const auto pane = infoPane(events, GalleryData::liveProfileName());
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    pane->move(available.right() - 420, available.bottom() - 380);
    grabShown(*pane);
    QPointer<ConnectionLogPopup> log = pane->openLog();
    if (!log)
        return {};
    grabShown(*log);
    const QRect corner(available.right() - 999, available.bottom() - 799, 1000, 800);
    const QImage picture =
        screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height()).toImage();
    log->close();
    return picture;
}

QImage drawFailedPane()
{
    AppEvents events;
    const QString name = u"Lab router"_qs;
    // Not tried again, so that the failure stays on the pane.
    if (Profile *profile = GalleryData::profile(name); profile && profile->retryAttempts() != 0) {
        profile->setRetryAttempts(0);
        ProfileStack::shared().viewContext().save();
    }
    const auto pane = infoPane(events, name);
    TunnelSession *session = pane->session();
    if (!session)
        return {};
    session->connect();
    test::waitUntil([session] { return session->lastState() == SessionState::abnormalDisconnect; },
                    std::chrono::seconds(30));
    const QImage picture = grabShown(*pane);
    session->disconnect();
    return picture;
}

QImage drawSeveralSelected()
{
    AppEvents events;
    const auto pane = infoPane(events, {});
    pane->setSelectionCount(3);
    return grabShown(*pane);
}

} // namespace

std::vector<State> infoStates()
{
    return {
        {u"info-connected-disclosures-open"_qs,
         [](GalleryData &) { return drawPane(GalleryData::liveProfileName(), true); }},
        {u"info-idle"_qs, [](GalleryData &) { return drawPane(u"Build server"_qs, false); }},
        {u"info-no-selection"_qs, [](GalleryData &) { return drawPane({}, false); }},
        {u"info-failed"_qs, [](GalleryData &) { return drawFailedPane(); }},
        {u"info-several-selected"_qs, [](GalleryData &) { return drawSeveralSelected(); }},
        {u"info-log-popup"_qs, [](GalleryData &) { return logPopup(); }},
        {u"info-log-popup-on-screen"_qs, [](GalleryData &) { return logPopupOnScreen(); }},
    };
}

} // namespace tarn::gallery

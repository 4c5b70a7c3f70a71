// The tunnel information pane's states and the connection log popup, built on the gallery's store and its session
// registry: the really connected profile with both disclosures open, an idle profile, no selection, and the log of
// the connected tunnel.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QPointer>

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
    QPointer<ConnectionLogView> log = pane->openLog();
    if (!log)
        return {};
    const QImage picture = grabShown(*log);
    log->close();
    return picture;
}

} // namespace

std::vector<State> infoStates()
{
    return {
        {u"info-connected-disclosures-open"_qs,
         [](GalleryData &) { return drawPane(GalleryData::liveProfileName(), true); }},
        {u"info-idle"_qs, [](GalleryData &) { return drawPane(u"Build server"_qs, false); }},
        {u"info-no-selection"_qs, [](GalleryData &) { return drawPane({}, false); }},
        {u"info-log-popup"_qs, [](GalleryData &) { return logPopup(); }},
    };
}

} // namespace tarn::gallery

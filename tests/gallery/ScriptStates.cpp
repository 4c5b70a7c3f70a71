// The main window brought forward by a click on a tunnel's notification: the tunnel's row selected and scrolled to,
// the window shorter than the list so that the scroll shows.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <memory>

namespace tarn::gallery {

std::vector<State> scriptStates()
{
    return {
        {QStringLiteral("window-notification-click"), [](GalleryData &) {
             auto window = std::make_unique<MainWindow>(ProfileStack::shared(), SessionContainer::shared());
             window->resize(1100, 440);
             window->show();
             if (const Profile *profile = GalleryData::profile(QStringLiteral("Mail relay")))
                 window->selectProfile(profile->uuid());
             return grabShown(*window);
         }},
    };
}

} // namespace tarn::gallery

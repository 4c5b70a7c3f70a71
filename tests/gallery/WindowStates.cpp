// The main window's states: the whole window with the connected profile selected, with the tag pane collapsed, the
// import's question on it, and each menu open with one and with three rows selected, on the gallery's store and its
// session registry.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QMenu>

#include <memory>

namespace tarn::gallery {

namespace {

std::unique_ptr<MainWindow> makeWindow()
{
    auto window = std::make_unique<MainWindow>(ProfileStack::shared(), SessionContainer::shared());
    window->resize(1100, 640);
    window->show();
    return window;
}

void selectNamed(MainWindow &window, const QStringList &names)
{
    ProfileListWidget &list = *window.manageProfiles()->profileList();
    QList<QUuid> ids;
    for (const QString &name : names) {
        if (Profile *profile = GalleryData::profile(name))
            ids.append(profile->uuid());
    }
    list.restoreSelection(ids, 0);
}

QImage drawWindow(const QStringList &selected, bool tagsCollapsed)
{
    auto window = makeWindow();
    selectNamed(*window, selected);
    window->manageProfiles()->setTagPaneCollapsed(tagsCollapsed);
    const QImage picture = grabShown(*window);
    // The next window starts from the default layout.
    window->manageProfiles()->setTagPaneCollapsed(false);
    return picture;
}

QImage drawMenu(MainWindow::Menu which, const QStringList &selected)
{
    auto window = makeWindow();
    selectNamed(*window, selected);
    window->updateActions();
    QMenu *menu = window->menu(which);
    emit menu->aboutToShow();
    const QImage picture = grabShown(*menu);
    menu->hide();
    return picture;
}

// The question the import asks about a profile that is stored already, on the window.
QImage drawImportQuestion()
{
    auto window = makeWindow();
    ImportingAlertDialog dialog(window.get());
    const QString question = formatted(localized("profile.import.replace-alert.message"), {u"Build server"_qs});
    return grabModal([&] { dialog.runModal(question); });
}

} // namespace

std::vector<State> windowStates()
{
    const QStringList one{GalleryData::liveProfileName()};
    const QStringList three{u"Build server"_qs, u"Grafana"_qs, u"Staging database"_qs};
    std::vector<State> states{
        {u"window-connected-selected"_qs, [one](GalleryData &) { return drawWindow(one, false); }},
        {u"window-tags-collapsed"_qs, [one](GalleryData &) { return drawWindow(one, true); }},
        {u"window-import-question"_qs, [](GalleryData &) { return drawImportQuestion(); }},
    };
    // The View menu's one entry follows the tag pane alone; Help holds only the application's entries.
    const std::pair<MainWindow::Menu, QString> menus[] = {
        {MainWindow::Menu::file, u"file"_qs},
        {MainWindow::Menu::edit, u"edit"_qs},
        {MainWindow::Menu::tunnel, u"tunnel"_qs},
    };
    for (const auto &[menu, name] : menus) {
        states.push_back({u"window-menu-"_qs + name + u"-one-row"_qs,
                          [menu, one](GalleryData &) { return drawMenu(menu, one); }});
        states.push_back({u"window-menu-"_qs + name + u"-three-rows"_qs,
                          [menu, three](GalleryData &) { return drawMenu(menu, three); }});
    }
    return states;
}

} // namespace tarn::gallery

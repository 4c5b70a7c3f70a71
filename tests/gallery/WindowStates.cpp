// The main window's states: the whole window with the connected profile selected, with the tag pane collapsed, on an
// empty store (the first use), with the editor on a profile and on a new one, the editor's save-changes question, the
// import question, and the File, Edit and Tunnel menus open with one and with three rows selected, the progress
// window of a long import (counting, then saving) and of an export (writing), on the gallery's store and its session
// registry.

#include "Gallery.h"
#include "GalleryData.h"

#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/BackupProgressDialog.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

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

// The editor in the detail pane: on the profile, or on a new one with a tag selected in the tag pane.
QImage drawEditor(const QString &profile, const QString &tag)
{
    auto window = makeWindow();
    ManageProfilesWidget &manage = *window->manageProfiles();
    if (!tag.isEmpty()) {
        if (Tag *selected = GalleryData::tag(tag))
            manage.tagPane()->restoreTagSelection({selected->uuid()}, 0);
        manage.createProfile();
    } else if (Profile *edited = GalleryData::profile(profile)) {
        selectNamed(*window, {profile});
        manage.editProfile(*edited);
    }
    HostSettingsViewController *editor = window->hostSettingsEditor();
    if (!editor)
        return {};
    const QImage picture = grabShown(*window);
    editor->cancelHost();
    return picture;
}

// The question of an editor with unsaved changes when another profile is clicked.
QImage drawSaveChangesQuestion()
{
    auto window = makeWindow();
    ManageProfilesWidget &manage = *window->manageProfiles();
    Profile *edited = GalleryData::profile(u"Staging database"_qs);
    if (!edited)
        return {};
    selectNamed(*window, {edited->name()});
    manage.editProfile(*edited);
    HostSettingsViewController *editor = window->hostSettingsEditor();
    if (!editor)
        return {};
    grabShown(*window);
    QTest::keyClicks(editor->nameField(), u" (replica)"_qs);
    // Escape answers Cancel: the editor stays, with its changes, and is then dropped.
    const QImage picture = grabModal([&] { manage.confirmLeavingEditor(); });
    editor->cancelHost();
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

// The first window: a store without tunnels, where the list says how to make the first one.
QImage drawFirstUse()
{
    QTemporaryDir folder;
    ProfileStack stack(folder.filePath(QLatin1String(ProfileStack::storeFileName)));
    SessionContainer sessions(stack.viewContext(), SessionContainer::SessionFactory(), &TarnPreferences::shared());
    MainWindow window(stack, sessions);
    window.resize(1100, 640);
    return grabShown(window);
}

// The progress window of a long import or export at one of its steps, on the window.
QImage drawBackupProgress(const QString &title, const QString &step, qint64 done, qint64 total, bool cancellable)
{
    auto window = makeWindow();
    BackupProgressDialog dialog(window.get(), title, [] {}, std::chrono::milliseconds(0));
    dialog.setStep(step, done, total, cancellable);
    return grabShown(dialog);
}

} // namespace

std::vector<State> windowStates()
{
    const QStringList one{GalleryData::liveProfileName()};
    const QStringList three{u"Build server"_qs, u"Grafana"_qs, u"Staging database"_qs};
    std::vector<State> states{
        {u"window-connected-selected"_qs, [one](GalleryData &) { return drawWindow(one, false); }},
        {u"window-tags-collapsed"_qs, [one](GalleryData &) { return drawWindow(one, true); }},
        {u"window-empty-first-use"_qs, [](GalleryData &) { return drawFirstUse(); }},
        {u"window-import-question"_qs, [](GalleryData &) { return drawImportQuestion(); }},
        {u"window-editor-editing"_qs,
         [](GalleryData &) { return drawEditor(GalleryData::liveProfileName(), {}); }},
        {u"window-editor-creating"_qs, [](GalleryData &) { return drawEditor({}, u"work"_qs); }},
        {u"window-save-changes-question"_qs, [](GalleryData &) { return drawSaveChangesQuestion(); }},
        {u"window-import-progress-reading"_qs,
         [](GalleryData &) {
             return drawBackupProgress(formatted(localized("profile.import.progress.title"), {u"tunnels.tarnssh"_qs}),
                                       formatted(localized("profile.import.progress.entries"), {41200, 100000}),
                                       41200, 100000, true);
         }},
        {u"window-import-progress-saving"_qs,
         [](GalleryData &) {
             return drawBackupProgress(formatted(localized("profile.import.progress.title"), {u"tunnels.tarnssh"_qs}),
                                       formatted(localized("profile.import.progress.saving"), {100000}), 0, 0, false);
         }},
        {u"window-export-progress-writing"_qs,
         [](GalleryData &) {
             return drawBackupProgress(
                 formatted(localized("profile.export.progress.title"), {u"2026-12-15 07:58:00.tarnssh"_qs}),
                 formatted(localized("profile.export.progress.writing"), {61440, 153600}), 61440, 153600, true);
         }},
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

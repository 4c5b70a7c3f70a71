// The preferences window's panes (general with and without a tray host, sync none and folder with its questions and
// alerts, identities with keys and certificates made by ssh-keygen and their delete questions, advanced with
// placeholders and with values), the About window, and the bezel over the main window.

#include "Gallery.h"
#include "GalleryData.h"
#include "TestSupport.h"

#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/BezelNotification.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/AboutWindow.h"
#include "TarnTunnel/shell/AdvancedPreferencesPane.h"
#include "TarnTunnel/shell/IdentitiesPreferencesPane.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "TarnTunnel/shell/SyncPreferencesPane.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

namespace tarn::gallery {

namespace {

using namespace std::chrono_literals;

// A synchronisation that is never started, over the gallery's store: the panes only read its last sync time.
std::unique_ptr<TarnSync> idleSync()
{
    // The store is described by a callable that reads the shared stack's store path and pointer
    // each time it is called; the logger writes to a null sink, so the idle sync prints nothing.
    return std::make_unique<TarnSync>(
        [] {
            auto &stack = ProfileStack::shared();
            // One sqlite store, located by the file path of the shared stack's store, together
            // with the stack's own store pointer.
            return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack.store().path())}}, stack.storePtr()};
        },
        std::make_shared<spdlog::logger>("io.tarnssh.sync.gallery", std::make_shared<spdlog::sinks::null_sink_mt>()));
}

// The window on one pane, over an idle synchronisation.
struct Window
{
    // Declared before window, so the sync exists when the window's parts take its raw pointer, and
    // it is destroyed after the window because members are destroyed in reverse order.
    std::unique_ptr<TarnSync> sync = idleSync();
    std::unique_ptr<PreferencesWindow> window;

    // The closure hands the window the fixed trayHost answer each time it asks whether a tray host
    // exists; the default is true.
    explicit Window(PreferencesWindow::Pane pane, bool trayHost = true)
        : window(std::make_unique<PreferencesWindow>(
              PreferencesParts{&TarnPreferences::shared(), sync.get(), &AppGroupContainer::shared(),
                               [trayHost] { return trayHost; }}))
    {
        // Delete-on-close is off so that closing the window cannot free the object the unique_ptr
        // still owns.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->selectPane(pane);
    }
};

void storeSync(TarnPreferences::ServiceType type, const QString &folder = {})
{
    auto &preferences = TarnPreferences::shared();
    preferences.setSyncServiceType(type);
    // An empty folder stores an empty URL, so storing "none" also clears a folder left by an
    // earlier state.
    preferences.setSyncServiceFolderURL(folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(folder));
}

// The shared sync folder of the pictures: below the gallery's data folder.
QString syncFolder()
{
    const QString path = QDir(Paths::dataHome()).filePath(u"Shared/Tarn Sync"_qs);
    // mkpath creates every missing level of the path and succeeds when the folder already exists.
    QDir().mkpath(path);
    return path;
}

QImage general(bool trayHost)
{
    // With a tray host the icon shows in both places, without one only in the dock; after the grab
    // it is set back to dock, so later states start alike.
    TarnPreferences::shared().setAppIconMode(trayHost ? TarnPreferences::AppIconMode::both
                                                      : TarnPreferences::AppIconMode::dock);
    Window w(PreferencesWindow::Pane::general, trayHost);
    const QImage picture = grabShown(*w.window);
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    return picture;
}

QImage syncNone()
{
    storeSync(TarnPreferences::ServiceType::none);
    Window w(PreferencesWindow::Pane::sync);
    return grabShown(*w.window);
}

// The folder service, last synced three minutes before the picture: the synchronisation and the pane are made on a
// virtual clock that is moved on and kept while the window is drawn (nothing else of the gallery waits on the main
// queue's clock meanwhile).
QImage syncFolderShown()
{
    // Stored before the window is made, so the pane opens on the folder service.
    storeSync(TarnPreferences::ServiceType::folder, syncFolder());
    QImage picture;
    {
        // The clock's scope covers making the window, moving the clock and the grab; the virtual
        // clock ends at the closing brace, before the service is reset.
        dispatch::ScopedVirtualClock clock;
        Window w(PreferencesWindow::Pane::sync);
        // Three minutes and five seconds puts the last sync just past the three-minute mark the
        // picture shows.
        clock.advance(3min + 5s);
        picture = grabShown(*w.window);
    }
    // Reset to none so the next state does not inherit the folder service.
    storeSync(TarnPreferences::ServiceType::none);
    return picture;
}

// A change of the service whose first dialog is drawn and answered with Escape (cancel).
QImage syncQuestion(TarnPreferences::ServiceType stored, ServiceType chosen, std::optional<QString> folder = {})
{
    // Only a stored folder service gets the sync folder's path; any other stored type gets an
    // empty one.
    storeSync(stored, stored == TarnPreferences::ServiceType::folder ? syncFolder() : QString());
    Window w(PreferencesWindow::Pane::sync);
    // A first grab draws the window before the service box is driven.
    grabShown(*w.window);
    SyncPreferencesPane *pane = w.window->syncPane();
    // The chooser answers with `folder`, which stays an empty optional unless the state passes a
    // path.
    pane->setFolderChooser([folder] { return folder; });
    // A chosen folder's message follows its check.
    const QImage picture = grabModal([pane, chosen] {
        // The box's entry is found by the chosen type's integer value, which the box holds as item
        // data.
        pane->changeSyncServiceType(pane->serviceTypeButton()->findData(int(chosen)));
        // The closure runs until the pane reports no change in progress, so a dialog raised after
        // the folder check still falls within this grab.
        test::waitUntil([pane] { return !pane->isChanging(); });
    });
    storeSync(TarnPreferences::ServiceType::none);
    return picture;
}

// Five private keys and two certificates signed by a throw-away authority, all made by ssh-keygen.
bool fillIdentities()
{
    AppGroupContainer &container = AppGroupContainer::shared();
    // Seven is the number this function makes, five keys and two certificates; when exactly that
    // many exist, the identities made by an earlier state are reused.
    if (container.identities().size() == 7)
        return true;
    // Any other non-zero count is deleted first, so the imports start from an empty list.
    if (!container.identities().isEmpty()) {
        QList<int> all;
        for (int i = 0; i < container.identities().size(); ++i)
            all.append(i);
        container.deleteIdentities(all);
    }
    QTemporaryDir dir;
    // Each run gets 30000 ms; it counts as a success only if it finished in that time and exited
    // with status 0.
    auto keygen = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(u"ssh-keygen"_qs, arguments);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    QStringList keys;
    const std::pair<const char *, const char *> made[] = {
        {"id_ed25519", "ed25519"}, {"id_ecdsa_bastion", "ecdsa"}, {"deploy_staging", "ed25519"},
        {"github_ci", "ed25519"}, {"lab_router", "ecdsa"}};
    for (const auto &[name, type] : made) {
        // -q runs quietly, -t picks the key type, -N with an empty string sets no passphrase and
        // -f names the output file.
        if (!keygen({u"-q"_qs, u"-t"_qs, QLatin1String(type), u"-N"_qs, QString(), u"-f"_qs, dir.filePath(QLatin1String(name))}))
            return false;
        // Only the private key's file is listed; ssh-keygen writes the .pub beside it.
        keys.append(dir.filePath(QLatin1String(name)));
    }
    // The authority's key is made the same way but is not imported.
    if (!keygen({u"-q"_qs, u"-t"_qs, u"ed25519"_qs, u"-N"_qs, QString(), u"-f"_qs, dir.filePath(u"user_ca"_qs)}))
        return false;
    QStringList certificates;
    for (const char *name : {"id_ed25519", "deploy_staging"}) {
        // -s signs with user_ca, -I sets the certificate's identity to the key's name and -n gives
        // the principal "deploy"; relative names resolve in the temporary folder, the working
        // directory.
        if (!keygen({u"-q"_qs, u"-s"_qs, u"user_ca"_qs, u"-I"_qs, QLatin1String(name), u"-n"_qs, u"deploy"_qs,
                     QLatin1String(name) + u".pub"_qs}))
            return false;
        // ssh-keygen writes the certificate of name.pub as name-cert.pub.
        certificates.append(dir.filePath(QLatin1String(name) + u"-cert.pub"_qs));
    }
    // Both imports write to the same error string, and it is checked once at the end, together
    // with the count.
    QString error;
    container.importIdentityFiles(AppGroupContainer::IdentityKind::privateKey, keys, &error);
    container.importIdentityFiles(AppGroupContainer::IdentityKind::certificate, certificates, &error);
    return error.isEmpty() && container.identities().size() == 7;
}

void emptyIdentities()
{
    AppGroupContainer &container = AppGroupContainer::shared();
    QList<int> all;
    for (int i = 0; i < container.identities().size(); ++i)
        all.append(i);
    // An identity list that is already empty leaves deleteIdentities uncalled.
    if (!all.isEmpty())
        container.deleteIdentities(all);
}

void selectIdentityRows(IdentitiesPreferencesPane &pane, const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(pane.tableView()->model()->index(row, 0), pane.tableView()->model()->index(row, 2));
    pane.tableView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QImage identities(const QList<int> &selected)
{
    // A null image comes back if the identities could not be made, for example when ssh-keygen
    // cannot be started.
    if (!fillIdentities())
        return {};
    Window w(PreferencesWindow::Pane::identities);
    selectIdentityRows(*w.window->identitiesPane(), selected);
    return grabShown(*w.window);
}

QImage identitiesDelete(const QList<int> &rows)
{
    if (!fillIdentities())
        return {};
    Window w(PreferencesWindow::Pane::identities);
    // The window is grabbed once, which draws it, before the rows are selected and the delete
    // question is raised.
    grabShown(*w.window);
    IdentitiesPreferencesPane *pane = w.window->identitiesPane();
    selectIdentityRows(*pane, rows);
    return grabModal([pane] { pane->deleteIdentities(); });
}

QImage identitiesEmpty()
{
    // Deletes every identity, so the pane shows its empty state; a later identity state would make
    // them again through fillIdentities.
    emptyIdentities();
    Window w(PreferencesWindow::Pane::identities);
    return grabShown(*w.window);
}

QImage advanced(bool withValues)
{
    auto &preferences = TarnPreferences::shared();
    // Empty strings leave both fields at their placeholders; with values, both fields are filled.
    preferences.setCustomAuthAgentUnixSock(withValues ? u"~/.gnupg/S.gpg-agent.ssh"_qs : QString());
    preferences.setCustomConfigFilePath(withValues ? u"~/.ssh/config.d/work"_qs : QString());
    // The session's agent as a desktop session names it, whatever the machine drawing the picture has.
    const QByteArray savedSock = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", "/run/user/1000/keyring/ssh");
    Window w(PreferencesWindow::Pane::advanced);
    const QImage picture = grabShown(*w.window);
    // A variable that was unset reads as a null array, so it is unset again rather than set to an
    // empty value.
    if (savedSock.isNull())
        qunsetenv("SSH_AUTH_SOCK");
    else
        qputenv("SSH_AUTH_SOCK", savedSock);
    // Both custom paths are cleared, whichever variant ran.
    preferences.setCustomAuthAgentUnixSock({});
    preferences.setCustomConfigFilePath({});
    return picture;
}

QImage about(bool allLines)
{
    const AboutTexts texts = allLines
        ? AboutTexts::of(Bundle({{QLatin1String(Bundle::shortVersionKey), u"6.2"_qs},
                                 {QLatin1String(Bundle::releaseDateKey), u"14 December 2026"_qs},
                                 {QLatin1String(Bundle::copyrightKey), u"© 2026 The Tarn Tunnel authors"_qs}}),
                         u"the OpenSSH developers, the Qt project, everyone who reported a bug"_qs, &localizedKey)
        : AboutTexts::application();
    AboutWindow window(texts);
    // Delete-on-close is off because the window is a local that is destroyed at return.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    return grabShown(window);
}

// The bezel over the main window, once fully faded in.
QImage bezel(BezelNotification::Location location)
{
    // The window is sized and drawn first, so the bezel is placed over a laid-out window.
    MainWindow window(ProfileStack::shared(), SessionContainer::shared());
    window.resize(1100, 640);
    grabShown(window);
    BezelNotification notice(&window, u"Connected to “Loopback sandbox”"_qs);
    notice.show(location, &window);
    // The grab waits until the fade-in reaches full opacity; the comparison is exact, so the
    // opacity must end at exactly 1.0.
    test::waitUntil([&] { return notice.opacity() == 1.0; });
    return grabShown(window);
}

} // namespace

// The sync and identity states change the shared preferences and identity container; each helper
// resets what it changed, except identitiesEmpty, which leaves the identity list empty.
std::vector<State> preferencesStates()
{
    return {
        {u"preferences-general"_qs, [](GalleryData &) { return general(true); }},
        {u"preferences-general-no-tray"_qs, [](GalleryData &) { return general(false); }},
        {u"preferences-sync-none"_qs, [](GalleryData &) { return syncNone(); }},
        {u"preferences-sync-folder"_qs, [](GalleryData &) { return syncFolderShown(); }},
        {u"preferences-sync-change-question"_qs,
         [](GalleryData &) {
             // A stored iCloud service changed to the folder service raises the change question.
             return syncQuestion(TarnPreferences::ServiceType::iCloud, ServiceType::folder);
         }},
        {u"preferences-sync-icloud-alert"_qs,
         // Offered only while it is stored (from the other platform's preferences): picked again, it says so.
         [](GalleryData &) { return syncQuestion(TarnPreferences::ServiceType::iCloud, ServiceType::iCloud); }},
        {u"preferences-sync-unusable-folder"_qs,
         [](GalleryData &) {
             // The chosen folder lies below /etc/hostname, which is normally a file, so the folder
             // fails its check.
             return syncQuestion(TarnPreferences::ServiceType::none, ServiceType::folder,
                                 u"/etc/hostname/Tarn Sync"_qs);
         }},
        {u"preferences-identities"_qs, [](GalleryData &) { return identities({1}); }},
        {u"preferences-identities-delete-single"_qs, [](GalleryData &) { return identitiesDelete({2}); }},
        {u"preferences-identities-delete-multiple"_qs, [](GalleryData &) { return identitiesDelete({0, 3, 4}); }},
        {u"preferences-identities-empty"_qs, [](GalleryData &) { return identitiesEmpty(); }},
        {u"preferences-advanced"_qs, [](GalleryData &) { return advanced(false); }},
        {u"preferences-advanced-values"_qs, [](GalleryData &) { return advanced(true); }},
        {u"about-window"_qs, [](GalleryData &) { return about(false); }},
        {u"about-window-all-lines"_qs, [](GalleryData &) { return about(true); }},
        {u"bezel-center"_qs, [](GalleryData &) { return bezel(BezelNotification::Location::center); }},
        {u"bezel-top-right"_qs, [](GalleryData &) { return bezel(BezelNotification::Location::topRight); }},
    };
}

} // namespace tarn::gallery

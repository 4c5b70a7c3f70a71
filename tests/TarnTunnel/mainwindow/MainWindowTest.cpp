// The main window on a real store: its menus and shortcuts, the titles and enabled states of the menu entries for
// each kind of selection, pinning, export and import with real files, the tag pane's collapse and the splitter's
// state kept in the settings, selecting a profile from outside, and where the window's commands go. Sessions run
// fake launchers; every question is answered by the scripted prompter.
#include "TarnTunnel/mainwindow/MainWindow.h"

#include "MiscWidgets/EditTarget.h"
#include "MiscWidgets/PasteboardTypes.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ImportingAlertDialog.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/ProfilesMime.h"
#include "TarnTunnel/mainwindow/TagListModel.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/mainwindow/WindowBackupPanels.h"
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/model/ScriptedImportingAlert.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/MenuKeys.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarn;

namespace {

// Three rounds of events, each followed by pending deferred deletes, since an event handled in one
// round can post more work for the next; widgets released with deleteLater are gone after this.
void processEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The file choosers answer with the test's files; the alerts are the window's own, through the prompter.
class ChosenFilePanels : public WindowBackupPanels
{
public:
    using WindowBackupPanels::WindowBackupPanels;

    // Ignores the suggested name and answers with the path the case has set.
    std::optional<QString> chooseExportFile(const QString &) override { return exportPath; }
    std::optional<QString> chooseImportFile() override { return importPath; }

    // Unset until a case sets it.
    std::optional<QString> exportPath;
    std::optional<QString> importPath;
};

// Fixture: each case stores its profiles, then builds the window with makeWindow. The prompter
// answers the window's alerts in the order they are queued, and the temporary folder holds the
// files that exports write and imports read.
class MainWindowTest : public tarn::testing::ProfileStoreTest
{
protected:
    // The split view's layout is shared through the preferences, so it is reset here, before any
    // window reads it.
    MainWindowTest()
    {
        // Every case starts from the default layout.
        TarnPreferences::setWindowLayout(QLatin1String(ManageProfilesWidget::splitViewStateKey), {});
    }
    // The clipboard outlives each case; what one case copies must not be pasted by the next.
    ~MainWindowTest() override { QGuiApplication::clipboard()->clear(); }

    // The session container is made once and kept when the window is rebuilt, so a second window
    // shows the same sessions and launch records. The panels are set before show, so every export
    // and import goes to the case's own paths.
    void makeWindow()
    {
        if (!container)
            container = std::make_unique<SessionContainer>(view(), test::fakeSessionFactory(records));
        window = std::make_unique<MainWindow>(stack(), *container);
        panels = std::make_shared<ChosenFilePanels>(window.get());
        window->manageProfiles()->setBackupPanels(panels);
        window->show();
        processEvents();
    }

    // The profiles area: the list, the tag pane, the detail pane and their actions.
    ManageProfilesWidget &manage() { return *window->manageProfiles(); }
    // The import or export that an action started, to its end.
    void awaitBackupRun()
    {
        // The run ends on the main loop, so this waits for it instead of checking once.
        EXPECT_TRUE(test::waitUntil([this] { return !manage().isRunningBackup(); }));
        processEvents();
    }
    ProfileListWidget &list() { return *manage().profileList(); }
    TagListWidget &tags() { return *manage().tagPane(); }
    HostSettingsViewController *editor() { return window->hostSettingsEditor(); }
    // Replaces the tag pane's selection with the one named tag.
    void selectTag(const QString &name)
    {
        tags().restoreTagSelection({Tag::named(name, &view())->uuid()}, 0);
    }
    // Opens the editor on the profile, as Settings… does.
    HostSettingsViewController *edit(const QString &name)
    {
        select({name});
        // Triggered with the list's selection in place, so the editor opens on exactly that
        // profile.
        manage().editAction()->trigger();
        return editor();
    }
    // A click on the row of `name`, as the user makes it.
    void clickRow(const QString &name)
    {
        // Clicks the row's centre in the viewport, so the view's own mouse handling runs,
        // including any question the open editor asks before the selection moves.
        const QRect rect = list().view()->visualRect(list().model()->indexOfProfile(uuidOf(name)));
        QTest::mouseClick(list().view()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Adds and saves at once, so the profile is in the store before the window reads it.
    Profile *saved(const QString &name, bool pinned = false)
    {
        Profile *profile = addProfile(name);
        profile->setPinned(pinned);
        view().save();
        return profile;
    }
    // Rows: Pinned cache, local (the default profile, always pinned); Unpinned api, db, web.
    void savePinnedMixWithTheDefaultProfile()
    {
        saved(QStringLiteral("cache"), true);
        for (const char *name : {"api", "db", "web"})
            saved(QLatin1String(name));
        Profile *local = saved(QStringLiteral("local"));
        // Made the default after it was saved unpinned; the pin test below still reads local as
        // pinned, so being the default is what pins it.
        local->setIsDefaultProfile(true);
        view().save();
    }
    QUuid uuidOf(const QString &name) { return Profile::named(name, &view())->uuid(); }
    // The window active with "web" selected in the list, which has the focus: a tunnel that is not running, so that
    // Disconnect is off.
    void showWithAStoppedTunnelSelected()
    {
        saved(QStringLiteral("web"));
        makeWindow();
        window->activateWindow();
        // The window must be active for its shortcuts and Alt keys to reach it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        select({QStringLiteral("web")});
        list().view()->setFocus(Qt::OtherFocusReason);
        // Refreshes the enabled states before the check on Disconnect.
        window->updateActions();
        ASSERT_FALSE(window->disconnectAction()->isEnabled());
    }
    // Launches summed over every fake session; zero means no key or menu entry started a tunnel.
    int launchCount() const
    {
        int count = 0;
        for (const auto &record : std::as_const(records))
            count += record->launches;
        return count;
    }
    void select(const QStringList &names)
    {
        QList<QUuid> ids;
        for (const auto &name : names)
            ids.append(uuidOf(name));
        list().restoreSelection(ids, 0);
    }
    // Names of the profiles selected in the list, as the list reports them.
    QStringList selected() const { return tarn::testing::namesOf(window->manageProfiles()->profileList()->selectedProfiles()); }

    // Opens the list's context menu on the row of `name`, as a right click does, and runs `during` while it is open.
    void rightClick(const QString &name, const std::function<void(QMenu &menu)> &during)
    {
        bool ran = false;
        // The runner replaces showing the menu: it emits aboutToShow itself, so the actions
        // refresh as they would for a real popup, and then runs during while the menu counts as
        // open.
        list().setContextMenuRunner([&](QMenu &menu) {
            ran = true;
            emit menu.aboutToShow();
            during(menu);
        });
        const QRect rect = list().view()->visualRect(list().model()->indexOfProfile(uuidOf(name)));
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(),
                                list().view()->viewport()->mapToGlobal(rect.center()));
        // Sent synchronously, so the runner has finished before this returns.
        QCoreApplication::sendEvent(list().view()->viewport(), &event);
        // Cleared, so that a later context menu event in the case does not run this runner.
        list().setContextMenuRunner({});
        // ran stays false when no menu was built for that row.
        EXPECT_TRUE(ran) << "no menu on " << qPrintable(name);
    }

    // An action as a menu shows it: its title (its key underlined), and "(off)" when it is disabled.
    static QString entry(const QAction *action)
    {
        // For example, a disabled "&Rename" reads "Rename (off)".
        return withoutMnemonic(action->text()) + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    QString entries(const std::vector<QAction *> &actions) const
    {
        QStringList texts;
        for (const QAction *action : actions)
            texts.append(entry(action));
        return texts.join(QStringLiteral(" | "));
    }
    // The entries whose state follows the selection, the tag pane and the editor.
    QString menuStates()
    {
        // Refreshes the actions first, so the states reflect the current selection, focus and
        // editor.
        window->updateActions();
        // The expected strings in the menu-state test list the entries in this order.
        return entries({manage().exportAction(), manage().pinAction(), manage().toggleSidebarAction(),
                        window->copyAction(), window->renameAction(), window->deleteAction(),
                        window->connectAction(), manage().editAction(), manage().duplicateAction(),
                        manage().newAction(), manage().newTagAction(), manage().exportAllAction(),
                        manage().importAction()});
    }

    QString file(const QString &name) const { return folder.filePath(name); }
    // Reads the names from the file's "profiles" array in file order; a file that cannot be opened
    // gives the single entry "(no file)", so the comparison fails with a readable message.
    QStringList exportedNames(const QString &path) const
    {
        QFile exported(path);
        if (!exported.open(QIODevice::ReadOnly))
            return {QStringLiteral("(no file)")};
        QStringList names;
        const auto profiles = QJsonDocument::fromJson(exported.readAll()).object().value(u"profiles").toArray();
        for (const auto &entry : profiles)
            names.append(entry.toObject().value(u"name").toString());
        return names;
    }

    test::ScriptedPrompter prompter;
    // Exports write their files here and imports read them from here; it is removed with the
    // fixture.
    QTemporaryDir folder;
    // Shared with the fake session factory: each profile's record, keyed by UUID, counts its
    // launches.
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    // Declared before window, so the window is destroyed first, while the sessions it shows still
    // exist.
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<MainWindow> window;
    // Shared with the window, which holds them for its backup runs; the test keeps its own
    // reference to set paths.
    std::shared_ptr<ChosenFilePanels> panels;
};

// --- menus ---

TEST_F(MainWindowTest, AtItsSmallestSizeNoPaneIsCutAtTheWindowsEdge)
{
    // A note on the forwarding gives the information pane more text to fit.
    Profile *web = addProfile(QStringLiteral("web"));
    addForwarding(web, 0)->setNote(QStringLiteral("the intranet's dashboard"));
    view().save();
    makeWindow();
    select({QStringLiteral("web")});
    // Smaller than any window can be: the window takes its minimum, which a small screen still holds.
    window->resize(1, 1);
    // Lets the window settle at the size it accepts before its width and height are read.
    processEvents();
    EXPECT_LE(window->width(), 640);
    EXPECT_LE(window->height(), 420);
    // Yet not so small that the panes show only the first letter of a row.
    EXPECT_EQ(window->size(), QSize(640, 420));
    // True when the widget lies horizontally inside area; only left and right are checked, because
    // the scroll area may scroll vertically.
    const auto wholeIn = [](QWidget *inside, QWidget *area) {
        const QRect shown(inside->mapTo(area, QPoint(0, 0)), inside->size());
        return shown.left() >= 0 && shown.right() < area->width();
    };
    // Runs once at the size the window settled at and once at an explicit 640x420.
    for (const QSize size : {window->size(), QSize(640, 420)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        processEvents();
        TunnelInfoWidget *info = manage().infoPane();
        auto *scroll = info->findChild<QScrollArea *>(QStringLiteral("tunnelInfoScroll"));
        ASSERT_NE(scroll, nullptr);
        // A scroll widget wider than its viewport would cut the pane on the right; the extra
        // output lists the minimum widths of the panes and the splitter sizes, to show which one
        // grew.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "nothing cut on the right" << scroll->widget()->minimumSizeHint().width() << " "  << info->minimumSizeHint().width() << " " << info->parentWidget()->minimumSizeHint().width() << " " << manage().sizes()[0] << " " << manage().sizes()[1] << " " << manage().sizes()[2] << " " << manage().minimumSizeHint().width() << " " << manage().profileList()->minimumSizeHint().width() << " " << manage().tagPane()->minimumSizeHint().width();
        for (const char *name : {"tunnelInfoConnect", "tunnelInfoLog", "tunnelInfoShell", "tunnelInfoAutoConnect"}) {
            auto *widget = info->findChild<QWidget *>(QLatin1String(name));
            ASSERT_NE(widget, nullptr) << name;
            // Each named control must lie fully inside the visible viewport.
            EXPECT_TRUE(wholeIn(widget, scroll->viewport())) << name;
        }
        // The pane itself lies within the window.
        EXPECT_LE(info->mapTo(window.get(), QPoint(info->width(), 0)).x(), window->width());
    }
}

TEST_F(MainWindowTest, AtTheDefaultSizeEveryColumnOfTheForwardingsShowsWithoutScrollingSideways)
{
    Profile *web = addProfile(QStringLiteral("web"));
    // Fourteen forwardings, so the table must scroll vertically at both sizes.
    for (int i = 0; i < 14; ++i)
        addForwarding(web, qint16(i))->setNote(QStringLiteral("the intranet's dashboard"));
    view().save();
    // The fonts of a plain Debian desktop, wider than the offscreen platform's.
    const QFont before = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // The font is restored even when an assertion returns early.
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    makeWindow();
    struct Case
    {
        QSize size;
        bool sideways;
    };
    // At 1000x640 every column fits; at the minimum 640x420 the table scrolls sideways rather than
    // squeezing its columns.
    for (const Case c : {Case{QSize(1000, 640), false}, Case{QSize(640, 420), true}}) {
        SCOPED_TRACE(c.size.width());
        window->resize(c.size);
        processEvents();
        // Opened again for each size, so the table is laid out fresh at that size.
        HostSettingsViewController *opened = edit(QStringLiteral("web"));
        ASSERT_NE(opened, nullptr);
        processEvents();
        ForwardingTableView &table = *opened->generalEditingViewController()->table();
        ASSERT_GT(table.verticalScrollBar()->maximum(), 0) << "the rows scroll inside the table";
        EXPECT_EQ(table.horizontalScrollBar()->maximum() > 0, c.sideways);
        int widths = 0;
        // Hidden columns add nothing, so widths is the total of the shown columns.
        for (int column = 0; column < ForwardingTableModel::columnCount_; ++column)
            widths += table.isColumnHidden(column) ? 0 : table.columnWidth(column);
        // The sum fits in the viewport exactly when the table does not scroll sideways.
        EXPECT_EQ(widths <= table.viewport()->width(), !c.sideways) << "the columns' widths: " << widths;
        // Closes the editor, so that the next size opens a new one.
        opened->cancelHost();
        processEvents();
    }
}

TEST_F(MainWindowTest, MenusHoldTheirEntriesAndOnlyTheyCarryShortcuts)
{
    makeWindow();
    // Each entry is its text and its shortcuts in portable form, and a separator is "|"; an entry
    // without a shortcut is trimmed to its text, for example "C&onnect".
    const auto entriesOf = [](QMenu *menu) {
        QStringList texts;
        for (const QAction *action : menu->actions()) {
            if (action->isSeparator())
                texts.append(QStringLiteral("|"));
            else
                texts.append(QStringList{action->text(),
                                         QKeySequence::listToString(action->shortcuts(), QKeySequence::PortableText)}
                                 .join(u' ')
                                 .trimmed());
        }
        return texts.join(u", ");
    };
    const QList<QAction *> bar = window->menuBar()->actions();
    QStringList titles;
    for (const QAction *action : bar)
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Tunnel", "&Help"}));
    // The second shortcut of an entry follows a semicolon, as with Ctrl+W; Ctrl+F4 for Close
    // Window.
    EXPECT_EQ(entriesOf(window->menu(MainWindow::Menu::file)),
              "&New Tunnel… Ctrl+N, New &Tag… Ctrl+Shift+N, |, &Import Tunnels… Ctrl+O, &Export… Ctrl+E, "
              "Export &All Tunnels… Ctrl+Shift+E, |, &Close Window Ctrl+W; Ctrl+F4");
    EXPECT_EQ(entriesOf(window->menu(MainWindow::Menu::edit)),
              "&Copy Ctrl+C; Ctrl+Ins, &Paste Ctrl+V; Shift+Ins, &Rename F2, &Delete Del, |, &Find Ctrl+F");
    EXPECT_EQ(entriesOf(window->menu(MainWindow::Menu::view)), "&Hide Tags Ctrl+Shift+T");
    EXPECT_EQ(entriesOf(window->menu(MainWindow::Menu::tunnel)),
              "&Toggle Connect Ctrl+Return, C&onnect, Disco&nnect, Connect A&ll, Dis&connect All, |, "
              "&Settings… Ctrl+I, D&uplicate Tunnel Ctrl+Shift+D, Unp&in, |, Connect In Tarn S&hell");
    EXPECT_EQ(entriesOf(window->menu(MainWindow::Menu::help)), "");

    // No action of the panes answers a key: one shortcut for one command.
    QList<QAction *> inMenus;
    // Every action that a menu of the bar holds.
    for (const QAction *menu : bar)
        inMenus.append(menu->menu()->actions());
    // Any action under the window that has a shortcut must belong to a menu, so a pane's action
    // cannot answer a key that no menu shows.
    for (const QAction *action : window->findChildren<QAction *>()) {
        if (!action->shortcut().isEmpty()) {
            EXPECT_TRUE(inMenus.contains(action)) << qPrintable(action->objectName()) << " has a shortcut";
        }
    }
}

TEST_F(MainWindowTest, TheListsContextMenuGivesEachEntryAKeyOfItsOwn)
{
    savePinnedMixWithTheDefaultProfile();
    makeWindow();
    // A profile that is not the default one: every entry shows.
    rightClick(QStringLiteral("web"), [](QMenu &menu) {
        // The right-clicked profile is not the default one, so all entries are present.
        EXPECT_GE(menu.actions().size(), 14);
        // An empty list from menuKeyProblems is what passes.
        EXPECT_EQ(test::menuKeyProblems(menu.actions()), QStringList());
    });
}

// A menu's letters run their own entries only: the letter of an entry that is off runs nothing, in any menu.
TEST_F(MainWindowTest, TheLetterOfAnEntryThatIsOffRunsNothing)
{
    // ASSERT_NO_FATAL_FAILURE stops the test when an ASSERT inside the helper fails, since such a
    // failure only returns from the helper.
    ASSERT_NO_FATAL_FAILURE(showWithAStoppedTunnelSelected());
    for (QAction *title : window->menuBar()->actions()) {
        SCOPED_TRACE(qPrintable(title->text()));
        // The point inside the window is passed to the helper, which tries the letters of each
        // menu's off entries.
        EXPECT_EQ(test::lettersOfOffEntriesThatRun(title->menu(), window->mapToGlobal(QPoint(20, 20))),
                  QStringList());
    }
    // Disconnect is off and the tunnel stopped, so a running letter would show here as a launch.
    EXPECT_EQ(launchCount(), 0) << "no tunnel started";
}

// In the Tunnel menu opened from the keyboard (its first entry highlighted), a letter that runs no entry of its own
// runs nothing at all: not the highlighted entry at the next Return, not another menu of the bar. Pin's own letter
// pins.
TEST_F(MainWindowTest, ALetterThatRunsNoEntryLeavesTheOpenMenuAndTheTunnelsAsTheyAre)
{
    ASSERT_NO_FATAL_FAILURE(showWithAStoppedTunnelSelected());
    QMenu *tunnel = window->menu(MainWindow::Menu::tunnel);
    QList<QAction *> ran;
    for (QAction *title : window->menuBar()->actions()) {
        for (QAction *action : title->menu()->actions())
            QObject::connect(action, &QAction::triggered, tunnel, [&ran, action] { ran.append(action); });
    }
    // Alt+T opens the Tunnel menu; opened from the keyboard it has its first entry active, which
    // the wait checks.
    const auto openTunnelMenu = [&] {
        QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier);
        return test::waitUntil([&] { return QApplication::activePopupWidget() == tunnel && tunnel->activeAction(); });
    };
    // The letter of an entry: the last character of its mnemonic, lowercased. An entry whose text
    // marks n gives Alt+N, so 'n'.
    const auto letterOf = [](const QAction *action) {
        return QKeySequence::mnemonic(action->text()).toString().right(1).toLower().at(0).toLatin1();
    };

    const struct
    {
        const char *what;
        char letter;
    } letters[] = {
        {"the letter of Disconnect, which is off", letterOf(window->disconnectAction())},
        {"the letter of the File menu on the bar", 'f'},
        {"a letter of no entry", 'z'},
    };
    for (const auto &c : letters) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(openTunnelMenu());
        ran.clear();
        // Sent to the open menu, as a letter typed while it has the keyboard.
        QTest::keyClick(tunnel, c.letter);
        test::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), tunnel) << "the menu stays open, no other opens";
        EXPECT_EQ(tunnel->activeAction(), nullptr) << "no entry stays highlighted";
        // Return highlights the first entry; it runs none.
        QTest::keyClick(tunnel, Qt::Key_Return);
        test::processEvents();
        EXPECT_TRUE(ran.isEmpty()) << qPrintable(ran.isEmpty() ? QString() : ran.front()->text());
        EXPECT_EQ(launchCount(), 0) << "a tunnel was connected";
        // Closes any popup that is still open, so the next letter starts from a freshly opened
        // menu.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        test::processEvents();
    }

    // Pin's own letter pins the selected tunnel.
    ASSERT_TRUE(openTunnelMenu());
    // Pin's own letter, taken from its current title.
    QTest::keyClick(tunnel, letterOf(manage().pinAction()));
    // Pinning goes through the store, so the test waits for the stored flag.
    EXPECT_TRUE(test::waitUntil([&] { return Profile::named(QStringLiteral("web"), &view())->pinned(); }));
    EXPECT_EQ(launchCount(), 0);
}

TEST_F(MainWindowTest, HomeEndAndThePageKeysLandOnProfileRowsNotOnHeaders)
{
    // Rows: the Pinned header, cache, local, the Unpinned header, api, db, web.
    savePinnedMixWithTheDefaultProfile();
    makeWindow();
    const struct
    {
        Qt::Key key;
        const char *from;
        const char *to;
    } moves[] = {
        {Qt::Key_Home, "web", "cache"},
        {Qt::Key_Home, "api", "cache"},
        {Qt::Key_End, "cache", "web"},
        {Qt::Key_PageUp, "db", "cache"},
        {Qt::Key_PageDown, "cache", "web"},
    };
    for (const auto &move : moves) {
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString() + " from " + move.from);
        select({QLatin1String(move.from)});
        // The current index is set as well, because these keys move from the current row rather
        // than from the selection.
        list().view()->setCurrentIndex(list().model()->indexOfProfile(uuidOf(QLatin1String(move.from))));
        list().view()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(list().view(), move.key);
        // Header rows are never selected: Home from web lands on cache, the first profile below
        // the Pinned header, and End lands on web, the last row.
        EXPECT_EQ(selected(), QStringList{QLatin1String(move.to)});
    }
}

// The first window's empty list says how to begin, in the words and shortcuts of the menus; it says nothing once a
// tunnel is there, nor when a search or a tag is what leaves the list empty.
TEST_F(MainWindowTest, AnEmptyListSaysHowToMakeTheFirstTunnel)
{
    makeWindow();
    QLabel *hint = list().emptyHint();
    // The hint label exists on a list that has never held a tunnel.
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    // The hint names the menu path and the shortcut of both ways to begin.
    for (const QString &part : {u"File ▸ New Tunnel (Ctrl+N)"_qs, u"File ▸ Import Tunnels (Ctrl+O)"_qs})
        EXPECT_TRUE(hint->text().contains(part)) << qPrintable(hint->text());

    list().setSearchText(u"web"_qs);
    processEvents();
    // An empty result from a search hides the hint, since profiles may exist that the search
    // hides.
    EXPECT_FALSE(hint->isVisible()) << "a search that finds nothing is no first use";
    list().setSearchText({});
    processEvents();
    EXPECT_TRUE(hint->isVisible());

    Profile *web = saved(u"web"_qs);
    processEvents();
    // One saved tunnel is enough to hide the hint, without selecting it.
    EXPECT_FALSE(hint->isVisible());
    // Deleting the only tunnel brings the hint back after the save.
    view().deleteObject(web);
    view().save();
    processEvents();
    EXPECT_TRUE(hint->isVisible()) << "the last tunnel deleted";
}

// Tab goes round every control of the window, the search field among them, and each one looks different while it
// has the keyboard: nothing takes a Tab stop without showing it.
TEST_F(MainWindowTest, TabReachesEveryControlAndEachShowsThatItHasTheKeyboard)
{
    savePinnedMixWithTheDefaultProfile();
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    select({QStringLiteral("web")});
    processEvents();
    // Starts at the tag pane with a Tab reason, as if Tab had just arrived there.
    manage().tagPane()->view()->setFocus(Qt::TabFocusReason);
    QList<QWidget *> stops;
    QList<QImage> focused;
    // Tabs on until a widget repeats, grabbing each one while it has focus; the bound of 40 makes
    // a focus loop that never returns fail instead of running forever.
    for (QWidget *focus = QApplication::focusWidget(); focus && !stops.contains(focus);
         focus = QApplication::focusWidget()) {
        stops.append(focus);
        focused.append(focus->grab().toImage());
        QTest::keyClick(focus, Qt::Key_Tab);
        ASSERT_LT(stops.size(), 40) << "Tab never comes round";
    }
    // Tab must close the loop on the starting widget, not on a later one.
    ASSERT_EQ(QApplication::focusWidget(), stops.front()) << "Tab comes back where it began";
    QStringList names;
    for (QWidget *stop : stops)
        names.append(QLatin1String(stop->metaObject()->className()) + u':' + stop->objectName());
    EXPECT_TRUE(stops.contains(list().searchField())) << qPrintable(names.join(u", "));
    EXPECT_TRUE(stops.contains(list().view())) << qPrintable(names.join(u", "));
    EXPECT_TRUE(stops.contains(manage().infoPane()->connectButton())) << qPrintable(names.join(u", "));

    // What a screen reader says for each stop: a word, also for a button that shows only an arrow or a glyph.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        // Only buttons are checked for a spoken name.
        if (!qobject_cast<QAbstractButton *>(stops.at(i)))
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stops.at(i));
        ASSERT_NE(accessible, nullptr);
        const QString name = accessible->text(QAccessible::Name);
        // The name must contain a letter, so a glyph or arrow alone does not pass.
        EXPECT_TRUE(std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); }))
            << qPrintable(names.at(i)) << " is called \"" << qPrintable(name) << '"';
    }

    // Each stop drawn again while a stop outside it and around it has the keyboard.
    for (qsizetype i = 0; i < stops.size(); ++i) {
        QWidget *stop = stops.at(i);
        // Focus goes to a stop that neither contains this one nor lies inside it, so the stop is
        // drawn without focus on itself, its parent or its child; its image must then differ from
        // the one taken with focus.
        const auto other = std::find_if(stops.cbegin(), stops.cend(), [stop](QWidget *candidate) {
            return candidate != stop && !candidate->isAncestorOf(stop) && !stop->isAncestorOf(candidate);
        });
        ASSERT_NE(other, stops.cend());
        (*other)->setFocus(Qt::TabFocusReason);
        EXPECT_NE(stop->grab().toImage(), focused.at(i)) << qPrintable(names.at(i)) << " shows no focus";
    }
}

TEST_F(MainWindowTest, F10OpensTheFirstMenuAndTheArrowsGoOn)
{
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list().view()->setFocus(Qt::OtherFocusReason);
    // F10 from the list, with no menu open, must open the first menu of the bar.
    QTest::keyClick(list().view(), Qt::Key_F10);
    EXPECT_EQ(QApplication::activePopupWidget(), window->menu(MainWindow::Menu::file));
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    // Right moves along the bar to the next menu.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::activePopupWidget(), window->menu(MainWindow::Menu::edit));
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // Closes anything still open, so nothing leaks into the fixture's teardown.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

TEST_F(MainWindowTest, MenuStatesFollowTheActionRowsTheTagPaneAndTheEditor)
{
    savePinnedMixWithTheDefaultProfile();
    makeWindow();
    // Export All and Import are enabled in every case, so they end every expected string.
    const QString always = QStringLiteral(" | Export All Tunnels… | Import Tunnels…");
    // Settings…, Duplicate Tunnel, New Tunnel…, New Tag…
    const QString single = QStringLiteral(" | Settings… | Duplicate Tunnel | New Tunnel… | New Tag…");
    // Settings and Duplicate need exactly one tunnel acted on; New Tunnel and New Tag stay
    // enabled.
    const QString notSingle = QStringLiteral(" | Settings… (off) | Duplicate Tunnel (off) | New Tunnel… | New Tag…");

    struct Case
    {
        const char *what;
        QStringList selection;
        QString rightClicked;
        QString states;
        bool single;
    };
    // A right click outside the selection makes the clicked row the one acted on, so "db" gives
    // single-row states although "web" is selected; inside the selection every selected row
    // counts. Pin reads Unpin only when all rows are pinned, and is off when the default profile
    // comes first but on when it comes later.
    const Case cases[] = {
        {"no row", {}, {}, "Export… (off) | Unpin (off) | Hide Tags | Copy (off) | Rename (off) | Delete (off) | Connect (off)", false},
        {"one row", {"web"}, {}, "Export “web”… | Pin | Hide Tags | Copy | Rename | Delete | Connect", true},
        {"three rows", {"api", "db", "web"}, {}, "Export 3 Tunnels… | Pin | Hide Tags | Copy | Rename (off) | Delete | Connect", false},
        {"right click outside the selection", {"web"}, "db", "Export “db”… | Pin | Hide Tags | Copy | Rename | Delete | Connect", true},
        {"right click inside the selection", {"api", "web"}, "web", "Export 2 Tunnels… | Pin | Hide Tags | Copy | Rename (off) | Delete | Connect", false},
        {"right click without a selection", {}, "db", "Export “db”… | Pin | Hide Tags | Copy | Rename | Delete | Connect", true},
        {"pinned and unpinned", {"cache", "api"}, {}, "Export 2 Tunnels… | Pin | Hide Tags | Copy | Rename (off) | Delete | Connect", false},
        {"only pinned", {"cache"}, {}, "Export “cache”… | Unpin | Hide Tags | Copy | Rename | Delete | Connect", true},
        {"the default profile first", {"local", "web"}, {}, "Export 2 Tunnels… | Pin (off) | Hide Tags | Copy | Rename (off) | Delete | Connect", false},
        {"the default profile elsewhere", {"cache", "local", "web"}, {}, "Export 3 Tunnels… | Pin | Hide Tags | Copy | Rename (off) | Delete | Connect", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        select(c.selection);
        QString states;
        // Without a right click the states follow the selection; with one they are read while its
        // menu is open, since the clicked row counts only then.
        if (c.rightClicked.isEmpty())
            states = menuStates();
        else
            rightClick(c.rightClicked, [&](QMenu &) { states = menuStates(); });
        EXPECT_EQ(states, c.states + (c.single ? single : notSingle) + always);
    }

    // Collapsed, the tag pane is offered back.
    select({QStringLiteral("web")});
    // Collapses the tag pane, so its toggle offers Show Tags.
    manage().toggleSidebarAction()->trigger();
    EXPECT_EQ(menuStates(), "Export “web”… | Pin | Show Tags | Copy | Rename | Delete | Connect" + single + always);

    // With an editor open, nothing opens another one, and the list's own edits wait.
    manage().editAction()->trigger();
    ASSERT_NE(window->hostSettingsEditor(), nullptr);
    // Focus is back on the list, so Copy, Rename and Delete are judged for the list while the
    // editor stays open.
    list().view()->setFocus();
    EXPECT_EQ(menuStates(), "Export “web”… | Pin | Show Tags | Copy (off) | Rename (off) | Delete (off) | Connect"
                            " | Settings… (off) | Duplicate Tunnel (off) | New Tunnel… (off) | New Tag… (off)"
                                + always);
}

TEST_F(MainWindowTest, MenuTitlesShowAmpersandsOfNames)
{
    saved(QStringLiteral("R&D"));
    makeWindow();
    select({QStringLiteral("R&D")});
    window->updateActions();
    // A single & in a name is doubled in the title, so it shows instead of marking a key, while
    // the title's own &E still marks Export's letter.
    EXPECT_EQ(manage().exportAction()->text(), QStringLiteral("&Export “R&&D”…"));
}

TEST_F(MainWindowTest, MenusRecomputeTheirStatesBeforeTheyShow)
{
    saved(QStringLiteral("web"));
    makeWindow();
    select({QStringLiteral("web")});
    // A change that reaches the window only on the next turn of the main loop.
    Profile::named(QStringLiteral("web"), &view())->setPinned(true);
    view().save();
    // Emitting aboutToShow stands in for opening the menu; the pin title must be recomputed then
    // from the stored state, giving Unpin.
    emit window->menu(MainWindow::Menu::tunnel)->aboutToShow();
    EXPECT_EQ(manage().pinAction()->text(), QStringLiteral("Unp&in"));
}

// --- pin and unpin ---

TEST_F(MainWindowTest, PinAndUnpinTheActionRows)
{
    savePinnedMixWithTheDefaultProfile();
    makeWindow();
    // Checks the names in a fixed order, so the comparisons do not depend on the list's order.
    const auto pinned = [this] {
        QStringList names;
        for (const char *name : {"cache", "api", "db", "local", "web"}) {
            if (Profile::named(QLatin1String(name), &view())->pinned())
                names.append(QLatin1String(name));
        }
        return names;
    };
    ASSERT_EQ(pinned(), (QStringList{"cache", "local"}));

    struct Case
    {
        const char *what;
        QStringList selection;
        QStringList pinnedAfter;
    };
    // Any unpinned row in the selection pins them all; an all-pinned selection unpins all but the
    // default profile; with the default profile first nothing changes.
    const Case cases[] = {
        {"a mix pins all", {"cache", "api", "db"}, {"cache", "api", "db", "local"}},
        {"all pinned unpins all but the default profile", {"cache", "api", "db", "local"}, {"local"}},
        {"the default profile first changes nothing", {"local", "web"}, {"local"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        select(c.selection);
        // Acts on the current selection, as the Pin entry does.
        manage().pinUnpinItems();
        EXPECT_EQ(pinned(), c.pinnedAfter);
        // What the view context says is what is stored.
        EXPECT_FALSE(view().hasChanges());
    }

    // The row right-clicked outside the selection is the one pinned.
    select({QStringLiteral("web")});
    // With "web" selected, a right click on "api" makes api the row that Pin acts on.
    rightClick(QStringLiteral("api"), [&](QMenu &menu) {
        ASSERT_TRUE(menu.actions().contains(manage().pinAction()));
        EXPECT_EQ(manage().pinAction()->text(), QStringLiteral("P&in"));
        manage().pinAction()->trigger();
    });
    // Only api is added to the pinned set; web, the selection, stays unpinned.
    EXPECT_EQ(pinned(), (QStringList{"api", "local"}));
}

TEST_F(MainWindowTest, APinShowsTheNewPinnedSectionWithItsHeader)
{
    // Forty profiles named p01 to p40, so the list scrolls at 640x420.
    for (int i = 1; i <= 40; ++i)
        saved(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')));
    makeWindow();
    window->resize(640, 420);
    processEvents();
    QListView &rows = *list().view();
    // A row counts as shown when it lies wholly inside the viewport.
    const auto shown = [&](int row) {
        const QRect rect = rows.visualRect(list().model()->index(row));
        return rect.isValid() && rect.top() >= 0 && rect.bottom() < rows.viewport()->height();
    };
    struct Case
    {
        const char *what;
        int scroll; // the list's scroll bar before the pin, as a part of its range
        QString chosen;
    };
    const Case cases[] = {
        {"from the top of the list", 0, QStringLiteral("p03")},
        {"from the bottom of the list", 1, QStringLiteral("p39")},
        {"from the middle of the list", 2, QStringLiteral("p20")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with the Pinned header hidden, so the pin creates that section.
        ASSERT_EQ(list().model()->kind(0), ProfileListModel::RowKind::hiddenHeader) << "nothing pinned yet";
        select({c.chosen});
        QScrollBar &bar = *rows.verticalScrollBar();
        // scroll 0 is the top, 1 gives maximum/1 (the bottom), and 2 gives half the range.
        bar.setValue(c.scroll == 0 ? 0 : bar.maximum() / c.scroll);
        // The chosen row is scrolled into view before the pin, so its position depends on the
        // starting scroll.
        rows.scrollTo(list().model()->indexOfProfile(uuidOf(c.chosen)));
        processEvents();
        ASSERT_GT(bar.maximum(), 0) << "the list scrolls";

        // After the pin, both the moved row and the new header at row 0 must be on screen.
        manage().pinUnpinItems();
        processEvents();

        // The row where the profile now sits, in the new Pinned section; value() fails the case if
        // the profile is not listed.
        const int pinned = list().rowOfProfile(uuidOf(c.chosen)).value();
        EXPECT_TRUE(shown(pinned)) << "the pinned row";
        EXPECT_EQ(list().model()->kind(0), ProfileListModel::RowKind::pinnedHeader);
        EXPECT_TRUE(shown(0)) << "the Pinned header";

        // Unpinned again, so the next case starts with nothing pinned.
        Profile::named(c.chosen, &view())->setPinned(false);
        view().save();
        processEvents();
    }
}

TEST_F(MainWindowTest, AFailedPinIsShownAndRolledBack)
{
    saved(QStringLiteral("web"));
    makeWindow();
    select({QStringLiteral("web")});
    // Every save now throws a store error; its text is what the alert must show.
    stack().store().setSaveHook([](sqlite3 *, const ostore::SaveNotification &) {
        throw ostore::StoreError(ostore::StoreError::SaveFailed, QStringLiteral("The disk is full."));
    });
    // Answers the error alert, so the pin call does not wait for it.
    prompter.answer(0);
    manage().pinUnpinItems();
    // The hook is removed before the checks, so later saves succeed.
    stack().store().setSaveHook({});
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().front().alert.style, Alert::Style::critical);
    EXPECT_EQ(prompter.questions().front().alert.message, QStringLiteral("The disk is full."));
    // The failed pin is rolled back in memory as well: the profile reads unpinned and the context
    // has no pending changes.
    EXPECT_FALSE(Profile::named(QStringLiteral("web"), &view())->pinned());
    EXPECT_FALSE(view().hasChanges());
}

// --- export and import ---

TEST_F(MainWindowTest, ExportWritesTheActionRowsAndExportAllEveryTunnel)
{
    for (const char *name : {"A", "B", "C"})
        saved(QLatin1String(name));
    // A local shell profile; the export of all tunnels leaves it out, as the expected A, B, C
    // shows.
    Profile *shell = addProfile(QStringLiteral("Local Shell"), QLatin1String(Profile::localShellAddress));
    Q_UNUSED(shell);
    view().save();
    makeWindow();

    select({QStringLiteral("A")});
    panels->exportPath = file(QStringLiteral("b.tarnssh"));
    // With A selected, the right click on B makes B alone the exported row.
    rightClick(QStringLiteral("B"), [&](QMenu &menu) {
        ASSERT_TRUE(menu.actions().contains(manage().exportAction()));
        EXPECT_EQ(manage().exportAction()->text(), QStringLiteral("&Export “B”…"));
        manage().exportAction()->trigger();
    });
    awaitBackupRun();
    // The export runs on its own, so the file is read only after the run ends.
    EXPECT_EQ(exportedNames(file(QStringLiteral("b.tarnssh"))), QStringList{"B"});

    select({QStringLiteral("C"), QStringLiteral("A")});
    panels->exportPath = file(QStringLiteral("selection.tarnssh"));
    manage().exportAction()->trigger();
    awaitBackupRun();
    // Written as A, C although C was selected first, so the file follows list order.
    EXPECT_EQ(exportedNames(file(QStringLiteral("selection.tarnssh"))), (QStringList{"A", "C"}));

    panels->exportPath = file(QStringLiteral("all.tarnssh"));
    manage().exportAllAction()->trigger();
    awaitBackupRun();
    EXPECT_EQ(exportedNames(file(QStringLiteral("all.tarnssh"))), (QStringList{"A", "B", "C"}));
}

// Selecting every row takes the section headers along; the menu counts the profiles that go out, and the pane the
// tunnels selected.
TEST_F(MainWindowTest, ExportCountsTheSelectedProfilesNotTheRows)
{
    saved(QStringLiteral("A"), true);
    saved(QStringLiteral("B"));
    saved(QStringLiteral("C"));
    makeWindow();

    // Selecting all rows selects the section headers too.
    list().view()->selectAll();
    window->updateActions();

    EXPECT_EQ(manage().exportAction()->text(), QStringLiteral("&Export 3 Tunnels…"));
    // Three profiles, though more rows than that are selected.
    EXPECT_EQ(manage().infoPane()->placeholder()->text(), QStringLiteral("3 Tunnels Selected"));
}

TEST_F(MainWindowTest, ImportingAStoredProfileAsksOnTheWindowAndReportsTheOutcome)
{
    Profile *web = saved(QStringLiteral("web"));
    web->setUser(QStringLiteral("old"));
    view().save();
    const QUuid uuid = web->uuid();
    // Two entries: the first keeps web's UUID and brings a new user, so it is a duplicate that
    // asks; the second gets a new UUID and the name db, so it is added.
    QJsonObject entry = exportJSON(*web);
    entry.insert(QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces));
    entry.insert(QStringLiteral("user"), QStringLiteral("new"));
    QJsonObject other = entry;
    other.insert(QStringLiteral("name"), QStringLiteral("db"));
    other.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString path = file(QStringLiteral("import.json"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(QJsonArray{entry, other}).toJson());
    }
    makeWindow();
    panels->importPath = path;

    QString question;
    QWidget *questionWindow = nullptr;
    // A profile saved elsewhere while the question is open is no part of the import.
    test::whenModalShows([&](QDialog &dialog) {
        auto *alert = qobject_cast<ImportingAlertDialog *>(&dialog);
        ASSERT_NE(alert, nullptr);
        // A second context saves a profile while the question is open; the selection check below
        // shows that the import left it out.
        auto elsewhere = stack().newContext();
        addProfile(QStringLiteral("0 elsewhere"), QStringLiteral("example.org"), elsewhere.get());
        elsewhere->save();
        processEvents();
        question = alert->questionLabel()->text();
        questionWindow = alert->parentWidget() ? alert->parentWidget()->window() : nullptr;
        // Apply-to-all and Replace answer the one duplicate question.
        alert->applyToAllBox()->setChecked(true);
        QTest::mouseClick(alert->replaceButton(), Qt::LeftButton);
    });
    // Answers the import's closing report.
    prompter.answer(0);
    manage().importAction()->trigger();
    awaitBackupRun();

    // Only the profile the import added becomes the selection; the replaced web is not added, and
    // the profile saved elsewhere is not selected.
    EXPECT_EQ(selected(), QStringList{"db"}) << "what the import added is the selection";
    EXPECT_EQ(question, formatted(localized("profile.import.replace-alert.message"), {QStringLiteral("web")}));
    EXPECT_EQ(questionWindow, window.get());
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().front().alert.message, localized("profile.import.succeed.message"));
    // The report counts db as added and web as replaced.
    EXPECT_EQ(prompter.questions().front().alert.informativeText,
              QStringLiteral("1 item was added, 1 item was replaced."));
    EXPECT_EQ(prompter.questions().front().window, window.get());
    EXPECT_EQ(Profile::withUUID(uuid, &view())->user(), QStringLiteral("new"));
    EXPECT_NE(Profile::named(QStringLiteral("db"), &view()), nullptr);
}

// While an import runs (here: its file is a pipe that the test fills only once it has sent its keys), the window takes
// no command, also before the progress window shows: Ctrl+E, Delete and Return do nothing, and what the import added
// becomes the selection all the same. Without an import the same keys export, ask to delete and edit.
TEST_F(MainWindowTest, AnImportUnderWayKeepsTheWindowsCommandsAndSelectsWhatItAdded)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    select({QStringLiteral("web")});
    const auto sendKeys = [this] {
        QTest::keyClick(list().view(), Qt::Key_E, Qt::ControlModifier);
        QTest::keyClick(list().view(), Qt::Key_Delete);
        QTest::keyClick(list().view(), Qt::Key_Return);
    };

    // The keys act on a window with no import under way (the export's own run over before the next key).
    panels->exportPath = file(QStringLiteral("keys.tarnssh"));
    prompter.answer(1); // the delete question: Cancel
    // Each key is sent on its own; Ctrl+E starts an export whose run must end before the next key.
    QTest::keyClick(list().view(), Qt::Key_E, Qt::ControlModifier);
    awaitBackupRun();
    QTest::keyClick(list().view(), Qt::Key_Delete);
    QTest::keyClick(list().view(), Qt::Key_Return);
    EXPECT_EQ(exportedNames(file(QStringLiteral("keys.tarnssh"))), QStringList{"web"});
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().front().alert.message,
              formatted(localized("profile.delete-single.alert.message"), {QStringLiteral("web")}));
    ASSERT_NE(editor(), nullptr);
    editor()->cancelHost();
    processEvents();
    ASSERT_EQ(editor(), nullptr);

    QJsonObject entry = exportJSON(*Profile::named(QStringLiteral("web"), &view()));
    entry.insert(QStringLiteral("name"), QStringLiteral("imported"));
    entry.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString pipe = file(QStringLiteral("slow.json"));
    // A FIFO: the import's read blocks until a writer opens it, which holds the import under way
    // while the keys go in.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    panels->importPath = pipe;
    panels->exportPath = file(QStringLiteral("during.tarnssh"));
    bool sent = false;
    // From the main loop, whoever runs it once the import has begun; the import's worker waits for the pipe.
    QTimer::singleShot(0, window.get(), [&] {
        sendKeys();
        sent = true;
        // Opening for writing releases the blocked reader, and the content then lets the import
        // finish.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const QByteArray content = QJsonDocument(QJsonArray{entry}).toJson();
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    });
    // Questions so far, so that the count below picks up only the import's closing alert.
    const size_t asked = prompter.questions().size();
    prompter.answer(0); // the import's closing alert
    manage().importAction()->trigger();
    awaitBackupRun();

    EXPECT_TRUE(sent);
    // No file means Ctrl+E ran no export during the import.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("during.tarnssh")))) << "Ctrl+E exported";
    ASSERT_EQ(prompter.questions().size(), asked + 1) << "Delete asked";
    EXPECT_EQ(prompter.questions().back().alert.message, localized("profile.import.succeed.message"));
    EXPECT_EQ(editor(), nullptr) << "Return edited";
    EXPECT_NE(Profile::named(QStringLiteral("web"), &view()), nullptr);
    // The import still selects what it added, although the keys arrived while it ran.
    EXPECT_EQ(selected(), QStringList{"imported"});
}

// An import may replace the profile being edited: the editor is asked first, as when the user leaves it.
TEST_F(MainWindowTest, ImportWithTheEditorOpenAsksTheEditorFirst)
{
    Profile *web = saved(QStringLiteral("web"));
    Forwarding *forwarding = addForwarding(web, 0);
    forwarding->setTargetAddress(QStringLiteral("localhost"));
    forwarding->setTargetPort(80);
    view().save();
    const QUuid uuid = web->uuid();
    QJsonObject entry = exportJSON(*web);
    entry.insert(QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces));
    entry.insert(QStringLiteral("user"), QStringLiteral("new"));
    // The imported copy's first forwarding binds 8080, so port 8080 shows a replace, 7070 the
    // editor's typing and 2000 the stored value.
    QJsonArray forwardings = entry.value(QStringLiteral("forwardings")).toArray();
    QJsonObject imported = forwardings.at(0).toObject();
    imported.insert(QStringLiteral("bindPort"), 8080);
    forwardings.replace(0, imported);
    entry.insert(QStringLiteral("forwardings"), forwardings);
    const QString path = file(QStringLiteral("import.json"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(QJsonArray{entry}).toJson());
    }
    makeWindow();
    panels->importPath = path;
    tarn::testing::ScriptedImportingAlerts alerts;

    // Marks a case in which that question is not asked.
    constexpr int none = -1;
    struct Case
    {
        const char *what;
        bool typed;       // a forwarding's port typed in the editor, not saved
        int editorAnswer; // 0 Save, 1 Cancel, 2 Don't Save
        int importAnswer; // the question about the stored profile
        bool editorStays;
        QString storedUser;
        qint32 storedPort;
    };
    // Save stores 7070 first; the stored profile then differs from the import, which asks and is
    // skipped, so 7070 stays.
    const Case cases[] = {
        {"Cancel keeps the editor with its edits and imports nothing", true, 1, none, true, "old", 2000},
        {"Don't Save drops the edits, then the import replaces", true, 2, ImportingAlert::replace, false, "new", 8080},
        {"Save stores the edits, then the import asks", true, 0, ImportingAlert::skip, false, "old", 7070},
        {"an editor without edits closes without a question", false, none, ImportingAlert::replace, false, "new", 8080},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case restores user "old" and port 2000 and saves, so the cases do not depend on one
        // another.
        Profile *stored = Profile::withUUID(uuid, &view());
        ASSERT_NE(stored, nullptr);
        stored->setUser(QStringLiteral("old"));
        stored->sortedForwardings(false).front()->setBindPort(2000);
        view().save();
        HostSettingsViewController *opened = edit(QStringLiteral("web"));
        ASSERT_NE(opened, nullptr);
        if (c.typed) {
            ForwardingTableModel &model = *opened->generalEditingViewController()->forwardingModel();
            // Typed through the model without saving, which gives the editor unsaved edits.
            ASSERT_TRUE(model.setData(model.index(0, ForwardingTableModel::bindPortColumn), QStringLiteral("7070"),
                                      Qt::EditRole));
        }
        const size_t asked = prompter.questions().size();
        const qsizetype importQuestions = alerts.questions().size();
        if (c.editorAnswer != none)
            prompter.answer(c.editorAnswer);
        // Answers are queued before the import starts, since the questions come while it runs.
        if (c.importAnswer != none) {
            alerts.answer(c.importAnswer);
            prompter.answer(0); // the import's closing alert
        }
        manage().importAction()->trigger();
        awaitBackupRun();
        processEvents();

        if (c.editorAnswer != none) {
            ASSERT_GT(prompter.questions().size(), asked);
            // The first new question is the editor's unsaved-changes question.
            EXPECT_EQ(prompter.questions()[asked].alert.message, localized("profile.cancel.alert.message"));
        }
        EXPECT_EQ(prompter.unusedAnswers(), 0u);
        // Only the cases that reach the duplicate question ask it.
        EXPECT_EQ(alerts.questions().size(), importQuestions + (c.importAnswer != none ? 1 : 0));
        EXPECT_EQ(editor() != nullptr, c.editorStays);
        stored = Profile::withUUID(uuid, &view());
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->user(), c.storedUser);
        EXPECT_EQ(stored->sortedForwardings(false).front()->bindPort(), c.storedPort);
        // An editor that stays still holds the typed 7070.
        if (editor()) {
            EXPECT_EQ(editor()->profile()->sortedForwardings(false).front()->bindPort(), 7070);
            editor()->cancelHost();
        }
        processEvents();
    }
}

// --- the tag pane and the splitter ---

TEST_F(MainWindowTest, HidingAndShowingTheTagPaneTellsThePanesFirst)
{
    makeWindow();
    QList<std::pair<bool, int>> heard; // the collapse told, and the tag pane's width then
    // Records, at each signal, whether the pane is collapsing and the tag pane's width at that
    // moment.
    QObject::connect(&manage().events(), &AppEvents::tagPaneCollapsed, [&](bool collapsed) {
        heard.append({collapsed, manage().sizes().value(ManageProfilesWidget::tagPaneItem)});
    });
    const QList<int> before = manage().sizes();
    const int width = before.value(ManageProfilesWidget::tagPaneItem);
    ASSERT_GT(width, 0);
    manage().toggleSidebarAction()->trigger();
    EXPECT_TRUE(manage().isTagPaneCollapsed());
    // The list keeps its width; the detail pane takes the tag pane's.
    EXPECT_EQ(manage().sizes(), (QList<int>{0, before[1], before[2] + width}));
    manage().toggleSidebarAction()->trigger();
    EXPECT_FALSE(manage().isTagPaneCollapsed());
    EXPECT_EQ(manage().sizes(), before);
    // The signal comes before the sizes change: collapsing hears the old width and expanding hears
    // 0.
    EXPECT_EQ(heard, (QList<std::pair<bool, int>>{{true, width}, {false, 0}}));
}

TEST_F(MainWindowTest, ASecondWindowRestoresTheSizesAndTheCollapsedTagPane)
{
    makeWindow();
    QList<int> sizes = manage().sizes();
    // Moves 40 pixels from the detail pane to the list, leaving the total unchanged.
    sizes[ManageProfilesWidget::listItem] += 40;
    sizes[ManageProfilesWidget::detailItem] -= 40;
    manage().setSizes(sizes);
    // The next window must open with these sizes, read back from what the first one kept.
    window.reset();
    makeWindow();
    EXPECT_EQ(manage().sizes(), sizes);
    EXPECT_FALSE(manage().isTagPaneCollapsed());

    manage().setTagPaneCollapsed(true);
    window.reset();
    makeWindow();
    EXPECT_TRUE(manage().isTagPaneCollapsed());
    EXPECT_EQ(manage().toggleSidebarAction()->text(), QStringLiteral("&Show Tags"));
    // Collapsed means a width of 0 in the splitter.
    EXPECT_EQ(manage().sizes().value(ManageProfilesWidget::tagPaneItem), 0);
    // It comes back at the width it had.
    manage().setTagPaneCollapsed(false);
    // Expanded again, it takes the width it had before the collapse.
    EXPECT_EQ(manage().sizes().value(ManageProfilesWidget::tagPaneItem), sizes.value(ManageProfilesWidget::tagPaneItem));
}

// --- selecting from outside ---

TEST_F(MainWindowTest, SelectProfileSelectsAListedProfileAndChangesNothingElse)
{
    // Sixty profiles added without a save; the save inside saved() below stores them together.
    for (int i = 0; i < 60; ++i)
        addProfile(QStringLiteral("host %1").arg(i, 2, 10, QLatin1Char('0')));
    saved(QStringLiteral("staging web"));
    makeWindow();
    // Scrolled to the top, so that selecting "host 59" has to scroll the list.
    list().view()->scrollToTop();

    window->selectProfile(uuidOf(QStringLiteral("host 59")));
    EXPECT_EQ(selected(), QStringList{"host 59"});
    const QRect row = list().view()->visualRect(list().model()->indexOfProfile(uuidOf(QStringLiteral("host 59"))));
    // The whole row lies inside the viewport.
    EXPECT_TRUE(list().view()->viewport()->rect().contains(row)) << "scrolled to it";

    // Hidden by the search, or unknown: the search and the selection stay.
    list().setSearchText(QStringLiteral("staging"));
    processEvents();
    select({QStringLiteral("staging web")});
    // Neither a profile hidden by the search nor an unknown UUID changes the search or the
    // selection.
    window->selectProfile(uuidOf(QStringLiteral("host 03")));
    window->selectProfile(QUuid::createUuid());
    EXPECT_EQ(list().searchText(), QStringLiteral("staging"));
    EXPECT_EQ(selected(), QStringList{"staging web"});
}

// --- the window ---

TEST_F(MainWindowTest, CloseWindowHidesIt)
{
    makeWindow();
    ASSERT_TRUE(window->isVisible());
    window->closeWindowAction()->trigger();
    // Closing hides the window and does not destroy it.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, EditCommandsGoToTheListWhenItHoldsTheFocus)
{
    for (const char *name : {"api", "web"})
        saved(QLatin1String(name));
    makeWindow();
    list().view()->setFocus();
    select({QStringLiteral("web")});
    window->updateActions();
    ASSERT_TRUE(window->deleteAction()->isEnabled());
    // Cancel, so the profile survives for the copy below.
    prompter.answer(1);
    window->deleteAction()->trigger();
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().front().alert.message,
              formatted(localized("profile.delete-single.alert.message"), {QStringLiteral("web")}));

    window->copyAction()->trigger();
    window->updateActions();
    EXPECT_TRUE(window->pasteAction()->isEnabled());
    // Pasting a profile adds a copy named with " Copy".
    window->pasteAction()->trigger();
    EXPECT_NE(Profile::named(QStringLiteral("web Copy"), &view()), nullptr);

    // Ctrl+Return connects the selected profile.
    select({QStringLiteral("api")});
    window->updateActions();
    // Toggle Connect acts on the selected profile, so only api launches.
    window->toggleConnectAction()->trigger();
    EXPECT_EQ(records.value(uuidOf(QStringLiteral("api")))->launches, 1);
}

// --- the editor in the detail pane ---

TEST_F(MainWindowTest, TheListIsInEditingExactlyWhileTheEditorShowsWithItsSaveInTheFileMenu)
{
    saved(QStringLiteral("web"));
    makeWindow();
    ASSERT_EQ(manage().detailPane()->currentWidget(), manage().infoPane());
    EXPECT_FALSE(list().isParentInEditing());

    QPointer<HostSettingsViewController> opened = edit(QStringLiteral("web"));
    ASSERT_NE(opened, nullptr);
    // Opened from the list, the editor edits the selected profile.
    EXPECT_EQ(opened->mode(), HostSettingsViewController::Mode::editing);
    EXPECT_EQ(opened->profile()->name(), QStringLiteral("web"));
    EXPECT_EQ(manage().detailPane()->currentWidget(), opened.data());
    EXPECT_TRUE(list().isParentInEditing());
    EXPECT_TRUE(tags().isParentInEditing());
    QMenu *file = window->menu(MainWindow::Menu::file);
    // The editor's Save is added to the File menu while it is open.
    ASSERT_TRUE(file->actions().contains(opened->saveAction()));
    // One key, one command: nothing else in the window answers a key that an action there answers.
    QHash<QString, QString> keys;
    // Collects every shortcut of every action under the window and fails on any key that two
    // actions share.
    for (const QAction *action : window->findChildren<QAction *>()) {
        for (const QKeySequence &key : action->shortcuts()) {
            const QString text = key.toString(QKeySequence::PortableText);
            EXPECT_FALSE(keys.contains(text)) << qPrintable(text) << ": " << qPrintable(keys.value(text)) << " and "
                                              << qPrintable(action->objectName());
            keys.insert(text, action->objectName());
        }
    }
    // Ctrl+S belongs to the editor's save action.
    EXPECT_EQ(keys.value(QStringLiteral("Ctrl+S")), QStringLiteral("saveAction"));

    QTest::mouseClick(opened->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(manage().detailPane()->currentWidget(), manage().infoPane());
    EXPECT_EQ(editor(), nullptr);
    EXPECT_FALSE(list().isParentInEditing());
    EXPECT_FALSE(tags().isParentInEditing());
    // Closing removes Save from the File menu again.
    EXPECT_FALSE(file->actions().contains(opened->saveAction()));
    processEvents();
    // The editor is deleted later, once the events have run, not at the click.
    EXPECT_EQ(opened, nullptr) << "deleted once it has finished";
}

TEST_F(MainWindowTest, AClickOnAnotherProfileAsksTheEditorWithUnsavedChanges)
{
    for (const char *name : {"api", "web"})
        saved(QLatin1String(name));
    makeWindow();

    struct Case
    {
        const char *what;
        QString typedName;
        int answer; // 0 Save, 1 Cancel, 2 Don't Save
        bool editorStays;
        QString storedName;
    };
    // A blank name makes Save fail, so the editor stays as it does after Cancel.
    const Case cases[] = {
        {"Cancel keeps the editor and the selection", "web 2", 1, true, "web"},
        {"Don't Save closes it and the selection moves", "web 2", 2, false, "web"},
        {"Save of a valid profile saves and moves", "web 2", 0, false, "web 2"},
        {"Save with a blank name keeps the editor and the selection", "", 0, true, "web"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Profile *edited = Profile::named(QStringLiteral("web"), &view());
        const QUuid uuid = edited->uuid();
        HostSettingsViewController *opened = edit(QStringLiteral("web"));
        ASSERT_NE(opened, nullptr);
        opened->nameField()->selectAll();
        // Backspace over the selected text empties the name field.
        if (c.typedName.isEmpty())
            QTest::keyClick(opened->nameField(), Qt::Key_Backspace);
        else
            QTest::keyClicks(opened->nameField(), c.typedName);
        const size_t asked = prompter.questions().size();
        prompter.answer(c.answer);
        // A real click on another row is what makes the editor ask.
        clickRow(QStringLiteral("api"));
        processEvents();
        ASSERT_EQ(prompter.questions().size(), asked + 1);
        EXPECT_EQ(prompter.questions().back().alert.message, localized("profile.cancel.alert.message"));
        EXPECT_EQ(prompter.questions().back().alert.buttons.front().text, localized("common.action.save"));
        EXPECT_EQ(editor() != nullptr, c.editorStays);
        EXPECT_EQ(list().isParentInEditing(), c.editorStays);
        // When the editor stays, the selection remains on the edited profile under its stored
        // name; otherwise it moves to api.
        EXPECT_EQ(selected(), QStringList{c.editorStays ? Profile::withUUID(uuid, &view())->name() : "api"});
        EXPECT_EQ(Profile::withUUID(uuid, &view())->name(), c.storedName);
        if (editor())
            editor()->cancelHost();
        // The next case edits "web" again.
        if (c.storedName != u"web") {
            // Restores the name "web" after a saved rename.
            Profile::withUUID(uuid, &view())->setName(QStringLiteral("web"));
            view().save();
        }
        processEvents();
    }
}

TEST_F(MainWindowTest, TheInformationPaneShowsAProfileExactlyWhenOneRowIsSelected)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    TunnelInfoWidget &pane = *manage().infoPane();
    // Checks the placeholder and that every way to connect or change auto-connect is off and does
    // nothing.
    const auto showsNoTunnel = [&](const QString &placeholder) {
        EXPECT_EQ(pane.profile(), nullptr);
        EXPECT_EQ(pane.placeholder()->text(), placeholder);
        EXPECT_TRUE(pane.placeholder()->isVisible());
        EXPECT_FALSE(pane.connectButton()->isVisible());
        EXPECT_FALSE(pane.connectButton()->isEnabled());
        EXPECT_FALSE(pane.autoConnectBox()->isEnabled());
        EXPECT_FALSE(pane.connectAction()->isEnabled());
        // Clicked or toggled anyway, nothing starts and nothing is saved.
        pane.connectButton()->click();
        pane.toggleConnect();
        pane.autoConnectBox()->click();
        for (const auto &record : std::as_const(records))
            EXPECT_EQ(record->launches, 0);
        // The auto-connect click saved nothing on either profile.
        EXPECT_FALSE(Profile::named(QStringLiteral("web"), &view())->autoConnect());
        EXPECT_FALSE(Profile::named(QStringLiteral("db"), &view())->autoConnect());
    };
    {
        SCOPED_TRACE("at start");
        EXPECT_TRUE(selected().isEmpty());
        showsNoTunnel(localized("tunnel.info.no-selection"));
    }
    select({QStringLiteral("web")});
    processEvents();
    EXPECT_EQ(pane.profile()->name(), u"web");
    EXPECT_FALSE(pane.placeholder()->isVisible());
    EXPECT_TRUE(pane.connectButton()->isEnabled());
    // Listed and shown in the pane, no idle session has made its log: that waits for the log to open.
    for (const auto &session : container->sessions())
        EXPECT_FALSE(session->hasConnectionLog()) << session->config().name.toStdString();
    {
        SCOPED_TRACE("two rows");
        select({QStringLiteral("web"), QStringLiteral("db")});
        processEvents();
        // The placeholder text is formatted with the count of selected rows, here 2.
        showsNoTunnel(formatted(localized("tunnel.info.several-selected"), {2}));
    }
    {
        SCOPED_TRACE("a search that leaves no row");
        select({QStringLiteral("web")});
        // The search hides the selected row, so nothing is selected and the pane shows the
        // no-selection text.
        list().setSearchText(QStringLiteral("zzz"));
        processEvents();
        showsNoTunnel(localized("tunnel.info.no-selection"));
    }
}

TEST_F(MainWindowTest, NewTunnelClearsTheSearchAndCreatesWithTheSelectedTag)
{
    Profile *web = saved(QStringLiteral("web"));
    web->setTags({QStringLiteral("work")}, &view());
    view().save();
    saved(QStringLiteral("db"));
    makeWindow();
    // The search leaves no row, and the tag pane selects "work"; New Tunnel must clear the search
    // but keep the tag.
    selectTag(QStringLiteral("work"));
    list().setSearchText(QStringLiteral("zzz"));
    processEvents();

    manage().newAction()->trigger();
    processEvents();
    EXPECT_EQ(list().searchText(), QString());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->mode(), HostSettingsViewController::Mode::creating);
    // The new profile starts with the selected tag.
    EXPECT_EQ(editor()->profile()->tagNames(), QStringList{"work"});
}

TEST_F(MainWindowTest, DuplicateClearsTheSearchThenOpensTheCopy)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    list().setSearchText(QStringLiteral("web"));
    processEvents();
    select({QStringLiteral("web")});

    manage().duplicateAction()->trigger();
    processEvents();
    EXPECT_EQ(list().searchText(), QString());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->mode(), HostSettingsViewController::Mode::duplicating);
    // The copy's name is the original's with " Copy" added.
    EXPECT_EQ(editor()->nameField()->text(), QStringLiteral("web Copy"));
}

TEST_F(MainWindowTest, ReturnAndADoubleClickOnARowOpenTheEditor)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    select({QStringLiteral("web")});
    QTest::keyClick(list().view(), Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->profile()->name(), QStringLiteral("web"));
    editor()->cancelHost();

    const QRect rect = list().view()->visualRect(list().model()->indexOfProfile(uuidOf(QStringLiteral("db"))));
    // A click first makes db the selection; the double click then opens the editor on it.
    QTest::mouseClick(list().view()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list().view()->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->profile()->name(), QStringLiteral("db"));
}

// F2, a name, Return: the name is saved (or refused with its notice), and that Return opens no editor.
TEST_F(MainWindowTest, TheReturnThatEndsARenameOnlyCommitsIt)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    struct Case
    {
        const char *what;
        QString typed;
        QString storedName;
        bool refused;
    };
    // The second case runs on the profile already renamed "web 2" by the first; "db" belongs to
    // another profile and is refused, so the name stays "web 2".
    const Case cases[] = {
        {"an accepted name is saved", "web 2", "web 2", false},
        {"a name another profile has is refused", "db", "web 2", true},
    };
    const QUuid uuid = uuidOf(QStringLiteral("web"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        list().restoreSelection({uuid}, 0);
        // The list must be in the active window for the rename's keys to reach it.
        QApplication::setActiveWindow(window.get());
        list().view()->setFocus();
        window->renameAction()->trigger();
        // The inline name editor inside the list.
        auto *field = list().view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
        ASSERT_NE(field, nullptr);
        field->setText(c.typed);
        const size_t asked = prompter.questions().size();
        // Answers the refusal notice.
        if (c.refused)
            prompter.answer(0);
        QTest::keyClick(field, Qt::Key_Return);
        processEvents();

        EXPECT_EQ(editor(), nullptr) << "the Return opened the editor";
        EXPECT_EQ(manage().detailPane()->currentWidget(), manage().infoPane());
        // Exactly one question for a refused name, and none for an accepted one.
        EXPECT_EQ(prompter.questions().size(), asked + (c.refused ? 1 : 0));
        EXPECT_EQ(Profile::withUUID(uuid, &view())->name(), c.storedName);
        EXPECT_EQ(selected(), QStringList{c.storedName});
        ASSERT_NE(manage().infoPane()->profile(), nullptr);
        EXPECT_EQ(manage().infoPane()->profile()->name(), c.storedName);
        if (c.refused) {
            // The refused text comes back in the name editor; Escape leaves it.
            field = list().view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), c.typed);
            // Escape ends the reopened rename without opening the editor.
            QTest::keyClick(field, Qt::Key_Escape);
            processEvents();
            EXPECT_EQ(editor(), nullptr);
        }
    }
}

// A right click on a row outside a multi-selection: its menu acts on that row, and the selection stays for the
// commands that follow.
TEST_F(MainWindowTest, ARightClickOutsideTheSelectionLeavesIt)
{
    for (const char *name : {"api", "db", "web"})
        saved(QLatin1String(name));
    makeWindow();
    select({QStringLiteral("api"), QStringLiteral("web")});
    const QPoint db = list().view()->visualRect(list().model()->indexOfProfile(uuidOf(QStringLiteral("db")))).center();
    // A real right press and release on db first: the mouse alone must not replace the selection.
    QTest::mousePress(list().view()->viewport(), Qt::RightButton, {}, db);
    QTest::mouseRelease(list().view()->viewport(), Qt::RightButton, {}, db);
    // Copy from that row's menu copies db alone.
    rightClick(QStringLiteral("db"), [&](QMenu &) { window->copyAction()->trigger(); });
    EXPECT_EQ(ProfilesMime::profileUUIDs(*QGuiApplication::clipboard()->mimeData()),
              QList<QUuid>{uuidOf(QStringLiteral("db"))});
    EXPECT_EQ(selected(), (QStringList{"api", "web"}));

    window->updateActions();
    // Outside the menu, Copy acts on the selection again.
    window->copyAction()->trigger();
    EXPECT_EQ(ProfilesMime::profileUUIDs(*QGuiApplication::clipboard()->mimeData()),
              (QList<QUuid>{uuidOf(QStringLiteral("api")), uuidOf(QStringLiteral("web"))}));
}

// A duplicate saved in the editor is the user's own: it becomes the selection and the pane's profile.
TEST_F(MainWindowTest, ASavedDuplicateBecomesTheSelection)
{
    saved(QStringLiteral("web"));
    saved(QStringLiteral("db"));
    makeWindow();
    select({QStringLiteral("web")});
    manage().duplicateAction()->trigger();
    processEvents();
    ASSERT_NE(editor(), nullptr);
    // Saving the duplicate closes the editor and selects the copy.
    ASSERT_TRUE(editor()->saveDocument());
    processEvents();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(selected(), QStringList{"web Copy"});
    ASSERT_NE(manage().infoPane()->profile(), nullptr);
    EXPECT_EQ(manage().infoPane()->profile()->name(), QStringLiteral("web Copy"));
}

TEST_F(MainWindowTest, NewTagExpandsTheCollapsedTagPaneAndEditsTheNewTag)
{
    makeWindow();
    manage().setTagPaneCollapsed(true);
    manage().newTagAction()->trigger();
    processEvents();
    EXPECT_FALSE(manage().isTagPaneCollapsed());
    // The new tag takes the localized unnamed-tag name.
    Tag *made = Tag::named(localized("tag.unnamed-tag"), &view());
    ASSERT_NE(made, nullptr);
    const auto *nameEditor = tags().view()->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(nameEditor, nullptr) << "the new tag's name is being edited";
    EXPECT_TRUE(nameEditor->isVisible());
    EXPECT_EQ(nameEditor->text(), localized("tag.unnamed-tag"));
    EXPECT_EQ(tags().selectedTag(), made);
}

// --- where the commands go ---

TEST_F(MainWindowTest, DeleteGoesToThePaneThatHoldsTheFocus)
{
    Profile *web = saved(QStringLiteral("web"));
    web->setTags({QStringLiteral("work")}, &view());
    view().save();
    makeWindow();
    select({QStringLiteral("web")});
    // Answers Cancel each time, so nothing is deleted, and returns the last question's text, or an
    // empty string if none came.
    const auto askedOn = [this](QWidget *focus) {
        focus->setFocus();
        window->updateActions();
        EXPECT_TRUE(window->deleteAction()->isEnabled());
        prompter.answer(1);
        window->deleteAction()->trigger();
        return prompter.questions().empty() ? QString() : prompter.questions().back().alert.message;
    };
    const QString profileQuestion = deleteProfilesQuestion(1, QStringLiteral("web")).message;
    EXPECT_EQ(askedOn(list().view()), profileQuestion);
    EXPECT_EQ(askedOn(manage().infoPane()->autoConnectBox()), profileQuestion) << "the shown profile, by the list";
    selectTag(QStringLiteral("work"));
    // With the tag pane focused, Delete asks about the selected tag instead.
    EXPECT_EQ(askedOn(tags().view()), deleteTagQuestion(QStringLiteral("work")).message);
    // Every question was cancelled, so the profile is still there.
    EXPECT_NE(Profile::named(QStringLiteral("web"), &view()), nullptr);
}

TEST_F(MainWindowTest, ConnectGoesToTheInformationPaneAndConnectAllToTheTagPaneWhenTheyHoldTheFocus)
{
    for (const char *name : {"api", "web"}) {
        // Tagged and saved one at a time.
        saved(QLatin1String(name))->setTags({QStringLiteral("work")}, &view());
        view().save();
    }
    saved(QStringLiteral("db"));
    makeWindow();
    // Launches of the named profile's fake session.
    const auto launches = [this](const char *name) { return records.value(uuidOf(QLatin1String(name)))->launches; };

    // The information pane shows the selected profile; its Connect connects that one.
    select({QStringLiteral("web")});
    manage().infoPane()->autoConnectBox()->setFocus();
    window->updateActions();
    ASSERT_TRUE(window->connectAction()->isEnabled());
    window->connectAction()->trigger();
    EXPECT_EQ(launches("web"), 1);

    // The tag pane's Connect All connects the profiles of its tag only (web is connecting already).
    selectTag(QStringLiteral("work"));
    tags().view()->setFocus();
    window->updateActions();
    ASSERT_TRUE(window->connectAllAction()->isEnabled());
    window->connectAllAction()->trigger();
    // api launches, web stays at one launch and db, which is untagged, at none.
    EXPECT_EQ(launches("api"), 1);
    EXPECT_EQ(launches("web"), 1);
    EXPECT_EQ(launches("db"), 0);
}

} // namespace


// --- from the search field to the list ---

TEST_F(MainWindowTest, DownAndReturnInTheSearchFieldMoveIntoTheListWithTheFirstMatchSelected)
{
    for (const char *name : {"api", "db", "web"})
        saved(QLatin1String(name));
    makeWindow();
    struct Case
    {
        const char *what;
        Qt::Key key;
        const char *selectedBefore; // none: nothing selected
        QStringList selectedAfter;
    };
    // "b" matches db and web; with nothing selected the first match, db, is chosen, and a selected
    // match is kept.
    const Case cases[] = {
        {"Down", Qt::Key_Down, nullptr, {QStringLiteral("db")}},
        {"Return", Qt::Key_Return, nullptr, {QStringLiteral("db")}},
        {"Down keeps a selected match", Qt::Key_Down, "web", {QStringLiteral("web")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        list().searchField()->clear();
        processEvents();
        list().searchField()->setFocus();
        // "b" finds db and web.
        QTest::keyClicks(list().searchField(), QStringLiteral("b"));
        processEvents();
        // The selection is set after typing, because the search changes the listed rows.
        if (c.selectedBefore)
            select({QLatin1String(c.selectedBefore)});
        else
            list().selectionModel()->clearSelection();
        QTest::keyClick(list().searchField(), c.key);
        processEvents();
        EXPECT_TRUE(list().view()->hasFocus());
        EXPECT_EQ(selected(), c.selectedAfter);
        // Return moves focus into the list and does not open the editor.
        EXPECT_EQ(editor(), nullptr) << "Return in the search field opens no editor";
    }
}

TEST_F(MainWindowTest, TabIntoTheListSelectsItsCurrentRowSoThatReturnAndDeleteAct)
{
    for (const char *name : {"api", "db", "web"})
        saved(QLatin1String(name));
    makeWindow();
    list().searchField()->setFocus();
    QTest::keyClicks(list().searchField(), QStringLiteral("b"));
    processEvents();
    // No selection, so any row selected later comes from Tab.
    list().selectionModel()->clearSelection();
    ASSERT_TRUE(selected().isEmpty());
    // Tab into the list selects its current row.
    QTest::keyClick(list().searchField(), Qt::Key_Tab);
    processEvents();
    ASSERT_TRUE(list().view()->hasFocus());
    const QModelIndex current = list().view()->currentIndex();
    ASSERT_TRUE(current.isValid());
    ASSERT_NE(list().model()->profileAt(current.row()), nullptr);
    const QString name = list().model()->profileAt(current.row())->name();
    EXPECT_EQ(selected(), QStringList{name});
    // Cancel, so the profile survives for the Return that follows.
    prompter.answer(1);
    QTest::keyClick(list().view(), Qt::Key_Delete);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions().back().alert.message, deleteProfilesQuestion(1, name).message);
    QTest::keyClick(list().view(), Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->profile()->name(), name);
}

TEST_F(MainWindowTest, TheEditCommandsActOnTheSelectedRowsFromTheSearchFieldUnlessItsTextNeedsThem)
{
    for (const char *name : {"api", "web"})
        saved(QLatin1String(name));
    makeWindow();
    select({QStringLiteral("web")});
    QLineEdit *search = list().searchField();
    search->setFocus();
    processEvents();
    ASSERT_TRUE(search->hasFocus());
    window->updateActions();
    // With focus in the search field and no text selected, Copy, Rename and Delete stay enabled
    // and act on the list.
    EXPECT_EQ(entries({window->copyAction(), window->renameAction(), window->deleteAction()}),
              withoutMnemonic(localized("common.action.copy")) + u" | "_qs +
                  withoutMnemonic(localized("common.action.rename")) + u" | "_qs +
                  withoutMnemonic(localized("common.action.delete")));

    // Ctrl+C with no text selected copies the profile; with text selected, the text.
    QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // The clipboard holds profiles, not the field's text.
    EXPECT_TRUE(copied->hasFormat(PasteboardType::profiles));
    // Ctrl+V with profiles on the clipboard pastes them into the list, not their text into the field.
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    processEvents();
    EXPECT_NE(Profile::named(QStringLiteral("web Copy"), &view()), nullptr);
    // The profiles are pasted into the list, and the field stays empty.
    EXPECT_TRUE(search->text().isEmpty());

    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("we"));
    processEvents();
    search->selectAll();
    QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("we"));
    // With text selected, Copy copies only that text.
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(PasteboardType::profiles));
    // Plain text on the clipboard goes into the field.
    search->end(false);
    QTest::keyClick(search, Qt::Key_V, Qt::ControlModifier);
    // With the cursor at the end, pasting "we" after "we" gives "wewe".
    EXPECT_EQ(search->text(), QStringLiteral("wewe"));

    // Delete from the menu asks about the selected profile.
    search->clear();
    processEvents();
    select({QStringLiteral("web")});
    search->setFocus();
    window->updateActions();
    ASSERT_TRUE(window->deleteAction()->isEnabled());
    prompter.answer(1);
    window->deleteAction()->trigger();
    ASSERT_EQ(prompter.questions().size(), 1u);
    // The menu's Delete asks about the selected profile even while the search field has focus.
    EXPECT_EQ(prompter.questions().back().alert.message, deleteProfilesQuestion(1, QStringLiteral("web")).message);
}

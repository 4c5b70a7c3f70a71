// Keys that only show what they do on a real X display, pressed for real (xdotool) on a private X server: Escape on
// an open list of the preferences closes only the list, and a menu's letter of an entry that is off, or of none, runs
// nothing, then or at the next Return.
#include "PreferencesFixture.h"

#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/PreferencesWindow.h"
#include "TarnTunnel/model/Profile.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDisplay.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

using namespace tarn;

namespace {

bool key(const QString &keys)
{
    return test::mainDisplay().xdotool({QStringLiteral("key"), keys});
}

void settle()
{
    for (int i = 0; i < 5; ++i) {
        test::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class PreferencesKeysOnX : public tarn::testing::PreferencesFixture
{
protected:
    ~PreferencesKeysOnX() override
    {
        delete PreferencesWindow::shared();
        settle();
    }
};

TEST_F(PreferencesKeysOnX, EscapeOnAnOpenListClosesOnlyTheList)
{
    QPointer<PreferencesWindow> window =
        PreferencesWindow::showShared({&preferences, sync.get(), &container, [] { return true; }});
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->selectPane(PreferencesWindow::Pane::sync);
    QComboBox *services = window->findChild<QComboBox *>(QStringLiteral("syncServiceType"));
    ASSERT_NE(services, nullptr);
    services->setFocus(Qt::OtherFocusReason);
    settle();
    ASSERT_TRUE(key(QStringLiteral("alt+Down")));
    ASSERT_TRUE(test::waitUntil([services] { return services->view()->isVisible(); })) << "the list opens";
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    ASSERT_TRUE(test::waitUntil([services] { return !services->view()->isVisible(); })) << "the list closes";
    settle();
    ASSERT_FALSE(window.isNull()) << "the window closed with the list";
    EXPECT_TRUE(window->isVisible());

    // With the list closed, Escape closes the window.
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    EXPECT_TRUE(test::waitUntil([&window] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    }));
}

class MenuKeysOnX : public tarn::testing::PreferencesFixture
{
protected:
    MenuKeysOnX()
    {
        auto *profile = stack.viewContext().insert<Profile>();
        profile->setName(QStringLiteral("web"));
        stack.viewContext().save();
        uuid = profile->uuid();
        container = std::make_unique<SessionContainer>(stack.viewContext(), test::fakeSessionFactory(records));
        window = std::make_unique<MainWindow>(stack, *container);
    }
    ~MenuKeysOnX() override
    {
        window.reset();
        settle();
    }

    int launches() const
    {
        int count = 0;
        for (const auto &record : records)
            count += record->launches;
        return count;
    }

    QUuid uuid;
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MenuKeysOnX, TheLetterOfAnEntryThatIsOffRunsNothing)
{
    window->resize(1000, 640);
    window->move(40, 40);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->selectProfile(uuid);
    window->manageProfiles()->profileList()->view()->setFocus(Qt::OtherFocusReason);
    settle();
    window->updateActions();
    ASSERT_FALSE(window->disconnectAction()->isEnabled()) << "the tunnel is not running";
    QMenu *tunnel = window->menu(MainWindow::Menu::tunnel);

    // Alt+T opens the Tunnel menu with its first entry (Toggle Connect) highlighted. The letter of Disconnect, which
    // is off, and a letter of no entry each run nothing, and leave nothing highlighted for the Return after them.
    const QString disconnectLetter =
        QKeySequence::mnemonic(window->disconnectAction()->text()).toString().right(1).toLower();
    for (const QString &letter : {disconnectLetter, QStringLiteral("z")}) {
        SCOPED_TRACE(qPrintable(letter));
        ASSERT_TRUE(key(QStringLiteral("alt+t")));
        ASSERT_TRUE(test::waitUntil([tunnel] { return QApplication::activePopupWidget() == tunnel; }));
        ASSERT_TRUE(key(letter));
        ASSERT_TRUE(key(QStringLiteral("Return")));
        settle();
        QTest::qWait(200);
        settle();
        EXPECT_EQ(QApplication::activePopupWidget(), tunnel) << "the menu closed or another opened";
        ASSERT_TRUE(key(QStringLiteral("Escape")));
        ASSERT_TRUE(test::waitUntil([] { return !QApplication::activePopupWidget(); }));
        settle();
    }
    EXPECT_EQ(launches(), 0) << "a tunnel was connected";
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    settle();
}

} // namespace

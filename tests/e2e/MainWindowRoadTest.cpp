// The main window over a tunnel connected through the whole road (the real helper, ssh wrapper and ssh against
// Debian's sshd on loopback): Ctrl+Return on the selected profile connects it (its row shows the connected dot, the
// information pane offers Disconnect and its log shows the run), and pressed again ends the run and its processes.
#include "TunnelRoad.h"

#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/StatusImages.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;

namespace {

using MainWindowRoad = TunnelRoad;

TEST_F(MainWindowRoad, CtrlReturnConnectsTheSelectedProfileAndEndsItsRun)
{
    makeContainer();
    Profile *profile = addProfile(QStringLiteral("Window Road"));
    addProfile(QStringLiteral("Another"));
    view().save();
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));
    MainWindow window(*stack, *container);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ProfileListWidget &list = *window.manageProfiles()->profileList();
    const QUuid uuid = profile->uuid();
    const auto dotOf = [&] {
        const QModelIndex index = list.model()->indexOfProfile(uuid);
        return qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).cacheKey();
    };

    window.selectProfile(uuid);
    list.view()->setFocus();
    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    TunnelSession &tunnel = *container->session(*profile);
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_TRUE(waitUntil([&] { return dotOf() == statusAvailableImage().cacheKey(); }));
    TunnelInfoWidget &info = *window.manageProfiles()->infoPane();
    EXPECT_TRUE(waitUntil([&] { return info.connectButton()->text() == localized("common.action.disconnect"); }));
    ConnectionLogPopup *popup = info.openLog();
    ASSERT_NE(popup, nullptr);
    QPointer<ConnectionLogView> log = popup->view();
    EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("## Window Road ##")));
    // The run's own log, ssh's lines after the header.
    EXPECT_EQ(log->toPlainText(), logOf(tunnel));
    EXPECT_GT(log->toPlainText().count(u'\n'), 2);
    popup->close();
    const QList<pid_t> running = leftovers();
    ASSERT_GE(running.size(), 2) << "ssh and its wrapper";

    // The menu entries follow the session.
    ASSERT_TRUE(waitUntil([&] { return window.disconnectAction()->isEnabled(); }));
    EXPECT_FALSE(window.connectAction()->isEnabled());

    QTest::keyClick(&window, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(reached(tunnel, S::disconnected));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(running.begin(), running.end(), processIsGone); }))
        << "left running: " << leftovers().size();
    EXPECT_TRUE(waitUntil([&] { return dotOf() != statusAvailableImage().cacheKey(); }));
}

} // namespace

// The profile list over a tunnel connected through the whole road (the real helper, ssh wrapper and ssh against
// Debian's sshd on loopback): the row shows the connected dot, and Disconnect from the row's menu ends the run and
// its processes.
#include "TunnelRoad.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/session/StatusImages.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>

#include <algorithm>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;

namespace {

using ProfileListRoad = TunnelRoad;

TEST_F(ProfileListRoad, TheConnectedRowShowsItsDotAndDisconnectFromItsMenuEndsTheRun)
{
    makeContainer();
    Profile *profile = addProfile(QStringLiteral("List Road"));
    view().save();
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));
    AppEvents events;
    ProfileListWidget list(*stack, *container, events);
    list.resize(320, 400);
    list.show();
    const QUuid uuid = profile->uuid();
    const auto dotOf = [&] {
        const QModelIndex index = list.model()->indexOfProfile(uuid);
        return qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).cacheKey();
    };
    EXPECT_EQ(dotOf(), statusNoneImage().cacheKey());

    list.restoreSelection({uuid}, 0);
    ASSERT_TRUE(list.connectAction()->isEnabled());
    list.connectAction()->trigger();
    TunnelSession &tunnel = *container->session(*profile);
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_TRUE(waitUntil([&] { return dotOf() == statusAvailableImage().cacheKey(); }));
    const QList<pid_t> running = leftovers();
    ASSERT_GE(running.size(), 2) << "ssh and its wrapper";

    // The row's menu, as a right click opens it, and its Disconnect.
    const QRect row = list.view()->visualRect(list.model()->indexOfProfile(uuid));
    bool disconnectEnabled = false;
    list.setContextMenuRunner([&](QMenu &menu) {
        ASSERT_TRUE(menu.actions().contains(list.disconnectAction()));
        disconnectEnabled = list.disconnectAction()->isEnabled();
        list.disconnectAction()->trigger();
    });
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), list.view()->viewport()->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(list.view()->viewport(), &click);
    EXPECT_TRUE(disconnectEnabled);
    ASSERT_TRUE(reached(tunnel, S::disconnected));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(running.begin(), running.end(), processIsGone); }))
        << "left running: " << leftovers().size();
    EXPECT_TRUE(waitUntil([&] { return dotOf() != statusAvailableImage().cacheKey(); }));
}

} // namespace

// The tunnel information pane and the connection log over a tunnel connected through the whole road (the real
// helper, ssh wrapper and ssh against Debian's sshd on loopback): the pane shows what ssh reported of the key
// exchange and the command it ran, its Disconnect ends the run and its processes, and the log view shows the run's
// lines and stays readable after the profile, and with it the session, is deleted.
#include "TunnelRoad.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/mainwindow/SpaceWrappedLabel.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/model/Localized.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;

namespace {

using InfoPaneRoad = TunnelRoad;

TEST_F(InfoPaneRoad, ThePaneShowsTheRunAndItsLogOutlivesTheProfile)
{
    makeContainer();
    Profile *profile = addProfile(QStringLiteral("Pane Road"));
    // ssh's diagnostics on its standard error reach the log too.
    profile->setLogLevel(LogLevel::debug1);
    view().save();
    ASSERT_TRUE(waitUntil([&] { return container->session(*profile) != nullptr; }));
    AppEvents events;
    ProfileListWidget list(*stack, *container, events);
    TunnelInfoWidget pane(*stack, *container, events);
    pane.resize(560, 700);
    pane.show();
    const QUuid uuid = profile->uuid();
    list.restoreSelection({uuid}, 0);
    ASSERT_EQ(pane.profile(), profile);
    TunnelSession &tunnel = *container->session(*profile);
    EXPECT_EQ(pane.commandText()->fullText(), tunnel.equivalentCommand());
    EXPECT_TRUE(pane.commandText()->fullText().contains(server->host()));

    ASSERT_EQ(pane.connectButton()->text(), localized("common.action.connect"));
    pane.connectButton()->click();
    ASSERT_TRUE(reached(tunnel, S::connected));
    EXPECT_EQ(pane.connectButton()->text(), localized("common.action.disconnect"));
    EXPECT_EQ(pane.keyExchangeFact("hostKey"), server->hostKeyType() + u' ' + server->hostKeyFingerprint());
    EXPECT_EQ(pane.keyExchangeFact("authMethods"), u"publickey");
    EXPECT_FALSE(pane.keyExchangeFact("cipherCtoS").isEmpty());
    const QList<pid_t> running = leftovers();
    ASSERT_GE(running.size(), 2) << "ssh and its wrapper";

    // The log: the run's opening line and ssh's own output, at the bottom.
    ConnectionLogPopup *popup = pane.openLog();
    ASSERT_TRUE(popup);
    QPointer<ConnectionLogView> log = popup->view();
    ASSERT_TRUE(log);
    const QString opening = QStringLiteral("## Pane Road ##");
    EXPECT_EQ(log->toPlainText().section(u'\n', 0, 0), opening);
    const QString diagnostics = QStringLiteral("Connecting to %1 [%1] port %2.").arg(server->host()).arg(server->port());
    EXPECT_TRUE(waitUntil([&] { return log->toPlainText().contains(diagnostics); })) << qPrintable(log->toPlainText());
    EXPECT_TRUE(waitUntil([&] { return log->verticalScrollBar()->value() == log->verticalScrollBar()->maximum(); }))
        << "the view follows the end";

    pane.connectButton()->click();
    ASSERT_TRUE(reached(tunnel, S::disconnected));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(running.begin(), running.end(), processIsGone); }))
        << "left running: " << leftovers().size();
    EXPECT_EQ(pane.connectButton()->text(), localized("common.action.connect"));

    // The profile goes, and its session with it; the open log stays readable.
    const QString text = log->toPlainText();
    view().deleteObject(profile);
    view().save();
    ASSERT_TRUE(waitUntil([&] { return !container->sessions().contains(uuid); }));
    EXPECT_EQ(pane.profile(), nullptr);
    ASSERT_TRUE(log);
    EXPECT_TRUE(waitUntil([&] { return log->session() == nullptr; })) << "the log view kept the session";
    EXPECT_EQ(log->toPlainText(), text);
    EXPECT_FALSE(log->grab().isNull());
    popup->close();
}

} // namespace

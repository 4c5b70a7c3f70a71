// The tray of the built application as a desktop's tray host sees it: a status-notifier item on a private bus
// (with a fake watcher standing in for the host) under a private X display, driven the way a host drives it, over a
// store whose tunnels connect through the real helper, ssh wrapper and sshd.
#include "AppOutside.h"
#include "AppRun.h"

#include "FakeStatusNotifierWatcher.h"
#include "SshServer.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QRegularExpression>
#include <QSet>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

class TrayRoad : public test::AppRun
{
protected:
    void SetUp() override
    {
        AppRun::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        ASSERT_TRUE(watcher.isRegistered());
        const QString key = test::useServer(server);
        ASSERT_FALSE(key.isEmpty());

        // "Loopback" (tagged "work") reaches the server; "Refused" knocks on a port nobody listens on and retries.
        ProfileStack stack(ProfileStack::storeURL());
        ostore::Context &view = stack.viewContext();
        auto *work = view.insert<Tag>();
        work->setName(u"work"_qs);
        const auto addProfile = [&](const QString &name, quint16 port) {
            auto *profile = view.insert<Profile>();
            profile->setName(name);
            profile->setAddress(server.host());
            profile->setPort(port);
            profile->setUser(server.userName());
            profile->setPrivateKeyName(key);
            return profile;
        };
        auto *loopback = addProfile(u"Loopback"_qs, server.port());
        loopback->addTagsObject(work);
        loopbackUuid = loopback->uuid().toString(QUuid::WithoutBraces);
        addProfile(u"Refused"_qs, refusedPort.port())->setRetryAttempts(50);
        view.save();
    }

    // `gdbus call` on the session bus; its printed reply.
    QString call(const QString &service, const QString &path, const QString &method, const QStringList &arguments = {})
    {
        QProcess gdbus;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_qs, bus.address());
        gdbus.setProcessEnvironment(environment);
        gdbus.start(u"gdbus"_qs, QStringList{u"call"_qs, u"--session"_qs, u"--dest"_qs, service, u"--object-path"_qs,
                                            path, u"--method"_qs, method, u"--"_qs}
                                     + arguments);
        if (!gdbus.waitForFinished(20000) || gdbus.exitCode() != 0) {
            ADD_FAILURE() << qPrintable(method) << ": " << gdbus.readAllStandardError().constData();
            return {};
        }
        return QString::fromUtf8(gdbus.readAllStandardOutput());
    }

    // The item's bus name, once it has registered.
    QString item()
    {
        if (!test::waitUntil([this] { return !watcher.registeredItems().isEmpty(); }, 30s))
            return {};
        return watcher.registeredItems().first().section(u'/', 0, 0);
    }
    QString layout(const QString &item)
    {
        return call(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.GetLayout"_qs, {u"0"_qs, u"-1"_qs, u"@as []"_qs});
    }
    // The labels of the menu's items in order, and the id of each.
    static QList<std::pair<int, QString>> items(const QString &layout)
    {
        QList<std::pair<int, QString>> found;
        static const QRegularExpression entry(u"\\((\\d+), \\{[^}]*'label': <'([^']*)'>"_qs);
        for (auto match = entry.globalMatch(layout); match.hasNext();) {
            const auto m = match.next();
            found.append({m.captured(1).toInt(), m.captured(2)});
        }
        return found;
    }
    static int idOf(const QString &layout, const QString &label)
    {
        for (const auto &[id, text] : items(layout)) {
            if (text == label)
                return id;
        }
        return -1;
    }
    // A submenu about to show, as a host opens it: its items are listed from then on.
    void open(const QString &item, int id)
    {
        call(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.AboutToShow"_qs, {QString::number(id)});
    }
    void click(const QString &item, int id)
    {
        call(item, u"/MenuBar"_qs, u"com.canonical.dbusmenu.Event"_qs,
             {QString::number(id), u"clicked"_qs, u"<0>"_qs, u"0"_qs});
    }
    QString iconPixmap(const QString &item)
    {
        return call(item, u"/StatusNotifierItem"_qs, u"org.freedesktop.DBus.Properties.Get"_qs,
                    {u"org.kde.StatusNotifierItem"_qs, u"IconPixmap"_qs});
    }
    // The text a host shows when the pointer rests on the item.
    QString toolTip(const QString &item)
    {
        return call(item, u"/StatusNotifierItem"_qs, u"org.freedesktop.DBus.Properties.Get"_qs,
                    {u"org.kde.StatusNotifierItem"_qs, u"ToolTip"_qs});
    }

    test::FakeStatusNotifierWatcher watcher{bus.connection()};
    test::SshServer server;
    test::ReservedPort refusedPort;
    QString loopbackUuid;
};

TEST_F(TrayRoad, TheHostSeesTheMenuAndDrivesTunnelsTheWindowAndQuit)
{
    QProcess &app = start();
    const QString tray = item();
    ASSERT_FALSE(tray.isEmpty()) << app.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s));
    EXPECT_FALSE(display.isWindowShown(u"Tarn Tunnel"_qs));

    // The menu as the host reads it with its submenus opened: the head, the tag with its tunnel, the untagged
    // tunnel, the tail.
    for (const QString &submenu : {u"work"_qs, u"Untagged"_qs})
        open(tray, idOf(layout(tray), submenu));
    const QString menu = layout(tray);
    QStringList labels;
    for (const auto &entry : items(menu))
        labels.append(entry.second);
    // The keys of the entries are marked as the host reads them, with "_".
    EXPECT_EQ(labels, (QStringList{u"Connect A_ll"_qs, u"Dis_connect All"_qs, u"work"_qs, u"Connect A_ll"_qs,
                                   u"Dis_connect All"_qs, u"Loopback"_qs, u"Untagged"_qs, u"Refused"_qs,
                                   u"_Open Tarn Tunnel"_qs, u"_Preferences…"_qs, u"_About Tarn Tunnel"_qs,
                                   u"_Quit Tarn Tunnel"_qs}))
        << qPrintable(menu);
    const QString idle = iconPixmap(tray);

    // A click on a tunnel connects it through the real road. Once the tunnel is Connected on the bus, the tray's
    // summary follows (a moment later, in one turn that sets the icon and the count in the tooltip): the icon is then
    // another picture than the idle one, and no frame of the roll (the animator's own test shows the roll stopped).
    click(tray, idOf(menu, u"Loopback"_qs));
    ASSERT_TRUE(test::waitUntil([&] { return !test::processesWithArgument(server.clientConfigPath()).isEmpty(); }, 30s));
    const QString loopback = loopbackUuid.toLower();
    EXPECT_TRUE(test::waitUntil([&] { return test::tunnelStates(bus.connection())[loopback] == u"Connected"_qs; }, 30s))
        << qPrintable(test::tunnelStates(bus.connection())[loopback]);
    ASSERT_TRUE(test::waitUntil([&] { return toolTip(tray).contains(u"1 tunnel connected"_qs); }, 30s))
        << qPrintable(toolTip(tray));
    const QString connectedIcon = iconPixmap(tray);
    ASSERT_NE(connectedIcon, idle);
    const QSet<QString> connected{connectedIcon};

    // A tunnel that keeps retrying keeps the icon rolling through its three frames, none of them the connected
    // picture. Each look is a process of its own: on a busy machine looks come a second or more apart and may meet
    // the same frame of the roll's round, so they go on until the third frame shows.
    click(tray, idOf(layout(tray), u"Refused"_qs));
    QSet<QString> frames;
    EXPECT_TRUE(test::waitUntil([&] {
        if (const QString icon = iconPixmap(tray); !connected.contains(icon))
            frames.insert(icon);
        return frames.size() == 3;
    }, 60s)) << "the icon does not roll through three frames other than the connected one: " << frames.size();

    // Activating the item shows the window.
    call(tray, u"/StatusNotifierItem"_qs, u"org.kde.StatusNotifierItem.Activate"_qs, {u"0"_qs, u"0"_qs});
    EXPECT_TRUE(test::waitUntil([this] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 20s));

    // Quit ends the program, its tunnels and the helper.
    const auto helperAtStart = helperPid();
    ASSERT_TRUE(helperAtStart);
    click(tray, idOf(layout(tray), u"_Quit Tarn Tunnel"_qs));
    ASSERT_TRUE(ended(app));
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(test::processIsGone(*helperAtStart));
    EXPECT_TRUE(test::waitUntil([&] { return test::processesWithArgument(server.clientConfigPath()).isEmpty(); }, 20s));
}

} // namespace

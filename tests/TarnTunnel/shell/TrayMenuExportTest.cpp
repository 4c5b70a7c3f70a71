// The tray menu as a desktop's tray host sees it over the status-notifier protocol: the application's status item
// runs in a probe under a private X display (the xcb platform, as on a desktop), with a watcher on a private bus
// standing in for the host, which reads the menu's layout and listens for its changes.
#include "FakeStatusNotifierWatcher.h"
#include "SessionBus.h"
#include "TestSupport.h"
#include "XDisplay.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// Records the LayoutUpdated signals of one menu: the revision of each.
class LayoutUpdates : public QObject
{
    Q_OBJECT

public:
    QList<uint> revisions;

public Q_SLOTS:
    void record(uint revision, int) { revisions.append(revision); }
};

// A GetLayout reply's items, depth first: each label with the id of its item.
void collectItems(const QDBusArgument &argument, QList<std::pair<QString, int>> &items)
{
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    argument.beginStructure();
    argument >> id >> properties >> children;
    argument.endStructure();
    if (properties.contains(u"label"_qs))
        items.append({properties.value(u"label"_qs).toString(), id});
    for (QVariant child : std::as_const(children)) {
        if (child.userType() == qMetaTypeId<QDBusVariant>())
            child = child.value<QDBusVariant>().variant();
        collectItems(child.value<QDBusArgument>(), items);
    }
}

// An a(iiay) of pictures: the width, the height and the number of bytes of each.
QList<std::tuple<int, int, qsizetype>> readPixmaps(const QDBusArgument &argument)
{
    QList<std::tuple<int, int, qsizetype>> pixmaps;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        pixmaps.append({width, height, data.size()});
    }
    argument.endArray();
    return pixmaps;
}

// The probe's status item under a private X display, on a private bus whose watcher stands in for the host; the
// host's side of the menu's export.
class TrayMenuExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.isRunning()) << qPrintable(display.errorString());
        ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
        watcher.emplace(bus.connection());
        ASSERT_TRUE(watcher->isRegistered());
        ASSERT_TRUE(root.isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        environment.insert(u"XDG_CONFIG_HOME"_qs, root.filePath(u"config"_qs));
        environment.insert(u"XDG_DATA_HOME"_qs, root.filePath(u"data"_qs));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(TRAY_MENU_PROBE), {root.filePath(u"TarnSSH.sqlite"_qs)});
        ASSERT_TRUE(probe.waitForStarted()) << qPrintable(probe.errorString());

        ASSERT_TRUE(test::waitUntil([&] { return !watcher->registeredItems().isEmpty(); }, 30s))
            << probe.readAllStandardError().constData();
        item = watcher->registeredItems().first().section(u'/', 0, 0);
        ASSERT_TRUE(host().connect(item, menuPath, menuInterface, u"LayoutUpdated"_qs, &updates,
                                   SLOT(record(uint, int))));
    }

    void TearDown() override
    {
        if (probe.state() == QProcess::NotRunning)
            return;
        // The end of its input ends the probe; one that stays is killed.
        probe.closeWriteChannel();
        EXPECT_TRUE(test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 20s));
        if (probe.state() != QProcess::NotRunning) {
            ::kill(pid_t(probe.processId()), SIGKILL);
            probe.waitForFinished(10000);
        }
    }

    QDBusConnection host() { return bus.connection(); }

    // The revisions the host was told after it read the layout of `revision` (the announcement of an earlier change
    // may reach it after it read).
    QList<uint> toldAfter(uint revision) const
    {
        QList<uint> later;
        for (const uint told : updates.revisions) {
            if (told > revision)
                later.append(told);
        }
        return later;
    }

    // The layout as a host reads it: its revision and its items.
    uint layout(QList<std::pair<QString, int>> &items)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(item, menuPath, menuInterface, u"GetLayout"_qs);
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = host().call(call);
        items.clear();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << qPrintable(reply.errorMessage());
            return 0;
        }
        collectItems(reply.arguments().at(1).value<QDBusArgument>(), items);
        return reply.arguments().at(0).toUInt();
    }
    QStringList labels()
    {
        QList<std::pair<QString, int>> items;
        layout(items);
        QStringList labels;
        for (const auto &[label, id] : std::as_const(items))
            labels.append(label);
        return labels;
    }

    // Sends the probe a command and waits for its "saved".
    void command(const QByteArray &line)
    {
        probe.write(line + '\n');
        ASSERT_TRUE(test::waitUntil([&] { return probe.canReadLine() || probe.state() != QProcess::Running; }, 20s));
        ASSERT_EQ(probe.readLine(), QByteArray("saved\n")) << probe.readAllStandardError().constData();
    }

    const QString menuPath = u"/MenuBar"_qs;
    const QString menuInterface = u"com.canonical.dbusmenu"_qs;
    test::XDisplay display;
    test::SessionBus bus;
    std::optional<test::FakeStatusNotifierWatcher> watcher;
    QTemporaryDir root;
    QProcess probe;
    QString item;
    LayoutUpdates updates;
};

TEST_F(TrayMenuExport, ARenameReachesTheHostAsALayoutUpdateWithTheNewName)
{
    QList<std::pair<QString, int>> items;
    const uint revisionBefore = layout(items);
    ASSERT_TRUE(labels().contains(u"before"_qs)) << qPrintable(labels().join(u", "_qs));

    command("rename after");

    // The host is told once, with a newer revision than the layout it read, and reads the new name under the
    // revision it was told.
    ASSERT_TRUE(test::waitUntil([&] { return !toldAfter(revisionBefore).isEmpty(); }, 20s)) << "no LayoutUpdated";
    const uint revisionAfter = layout(items);
    EXPECT_EQ(toldAfter(revisionBefore), QList<uint>{revisionAfter});
    const QStringList after = labels();
    EXPECT_TRUE(after.contains(u"after"_qs)) << qPrintable(after.join(u", "_qs));
    EXPECT_FALSE(after.contains(u"before"_qs)) << qPrintable(after.join(u", "_qs));
}

// A rename while the host has a submenu open rebuilds the menu with the submenu's tunnels: the host is told once
// for all of it. (The probe's signals reach the host in the order they were sent, so a call answered after the
// first LayoutUpdated comes after any other of the same rebuild.)
TEST_F(TrayMenuExport, ARenameWhileASubmenuIsOpenIsOneLayoutUpdate)
{
    command("tag work");
    QList<std::pair<QString, int>> items;
    int work = -1;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            layout(items);
            for (const auto &[label, id] : std::as_const(items)) {
                if (label == u"work"_qs)
                    work = id;
            }
            return work >= 0;
        },
        20s));
    QDBusMessage open = QDBusMessage::createMethodCall(item, menuPath, menuInterface, u"AboutToShow"_qs);
    open << work;
    ASSERT_EQ(host().call(open).type(), QDBusMessage::ReplyMessage);
    // Once the host has been told of the layout it reads, the tunnel under the tag among it.
    ASSERT_TRUE(test::waitUntil([&] { return !updates.revisions.isEmpty() && updates.revisions.last() == layout(items); },
                                20s));
    ASSERT_TRUE(labels().contains(u"before"_qs)) << qPrintable(labels().join(u", "_qs));
    const uint revisionBefore = layout(items);

    command("rename after");
    ASSERT_TRUE(test::waitUntil([&] { return !toldAfter(revisionBefore).isEmpty(); }, 20s)) << "no LayoutUpdated";
    const uint revision = layout(items);
    EXPECT_EQ(toldAfter(revisionBefore), QList<uint>{revision});
    EXPECT_TRUE(labels().contains(u"after"_qs)) << qPrintable(labels().join(u", "_qs));
}

// An import of many tunnels, which the window's context takes in parts, is one LayoutUpdated once all is in.
TEST_F(TrayMenuExport, AnImportOfManyTunnelsIsOneLayoutUpdate)
{
    QList<std::pair<QString, int>> items;
    const uint revisionBefore = layout(items);
    command("import 1000");
    ASSERT_TRUE(test::waitUntil([&] { return !toldAfter(revisionBefore).isEmpty(); }, 60s)) << "no LayoutUpdated";
    const uint revision = layout(items);
    EXPECT_EQ(toldAfter(revisionBefore), QList<uint>{revision});
    EXPECT_EQ(labels().filter(u"imported "_qs).size(), 1000);
}

// What a host shows of the item: the application's name as its title and in its tooltip, with how many tunnels are
// connected; the desktop entry's name as its lasting id.
TEST_F(TrayMenuExport, TheItemNamesTheApplication)
{
    const auto property = [&](const QString &name) {
        QDBusMessage get = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_qs,
                                                          u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs);
        get << u"org.kde.StatusNotifierItem"_qs << name;
        const QDBusMessage reply = host().call(get);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(name + u": "_qs + reply.errorMessage());
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    EXPECT_EQ(property(u"Title"_qs).toString(), u"Tarn Tunnel"_qs);
    EXPECT_EQ(property(u"Id"_qs).toString(), u"io.tarnssh.tunnel"_qs);
    EXPECT_EQ(property(u"Menu"_qs).value<QDBusObjectPath>().path(), menuPath);

    // (sa(iiay)ss): icon name, icon, title, text.
    const QDBusArgument toolTip = property(u"ToolTip"_qs).value<QDBusArgument>();
    QString iconName;
    QString title;
    QString text;
    toolTip.beginStructure();
    toolTip >> iconName;
    readPixmaps(toolTip);
    toolTip >> title >> text;
    toolTip.endStructure();
    EXPECT_EQ(title, u"Tarn Tunnel"_qs);
    EXPECT_EQ(text, u"No tunnels connected"_qs);

    // The icon comes in the sizes panels use, each whole.
    QList<int> sizes;
    for (const auto &[width, height, bytes] : readPixmaps(property(u"IconPixmap"_qs).value<QDBusArgument>())) {
        EXPECT_EQ(bytes, width * height * 4);
        sizes.append(width);
    }
    EXPECT_TRUE(sizes.contains(22)) << sizes.size();
}

// The host's click on an item runs it, after the click has its answer: the probe's Quit ends it.
TEST_F(TrayMenuExport, AClickOverTheMenuRunsTheItem)
{
    QList<std::pair<QString, int>> items;
    layout(items);
    const auto quit = std::find_if(items.cbegin(), items.cend(), [](const auto &item) { return item.first == u"Quit"_qs; });
    ASSERT_NE(quit, items.cend());
    QDBusMessage click = QDBusMessage::createMethodCall(item, menuPath, menuInterface, u"Event"_qs);
    click << quit->second << u"clicked"_qs << QVariant::fromValue(QDBusVariant(0)) << uint(0);
    ASSERT_EQ(host().call(click).type(), QDBusMessage::ReplyMessage);
    // The probe's Quit ends it.
    EXPECT_TRUE(test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(probe.exitCode(), 0);
}

// The tunnels of a tag reach the host when it opens the tag's submenu (AboutToShow of its item), not before.
TEST_F(TrayMenuExport, ATagsSubmenuIsListedWhenTheHostOpensIt)
{
    command("tag work");
    QList<std::pair<QString, int>> items;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            layout(items);
            return std::any_of(items.cbegin(), items.cend(), [](const auto &item) { return item.first == u"work"_qs; });
        },
        20s));
    EXPECT_FALSE(labels().contains(u"before"_qs)) << qPrintable(labels().join(u", "_qs));
    const int work = std::find_if(items.cbegin(), items.cend(), [](const auto &item) { return item.first == u"work"_qs; })
                         ->second;

    const uint revisionBefore = layout(items);
    QDBusMessage open = QDBusMessage::createMethodCall(item, menuPath, menuInterface, u"AboutToShow"_qs);
    open << work;
    const QDBusMessage reply = host().call(open);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    // The host is told that the layout changed, and reads the tunnel under the tag.
    ASSERT_TRUE(test::waitUntil([&] { return !toldAfter(revisionBefore).isEmpty(); }, 20s)) << "no LayoutUpdated";
    ASSERT_TRUE(test::waitUntil([&] { return labels().contains(u"before"_qs); }, 20s))
        << qPrintable(labels().join(u", "_qs));
}

} // namespace

#include "TrayMenuExportTest.moc"

// The tray menu as a desktop's tray host sees it over the status-notifier protocol: the application's status item
// runs in a probe under a private X display (the xcb platform, as on a desktop), with a watcher on a private bus
// standing in for the host, which reads the menu's layout and listens for its changes.
#include "FakeStatusNotifierWatcher.h"
#include "SessionBus.h"
#include "TestSupport.h"
#include "XDisplay.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>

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

// The labels of a GetLayout reply's items, depth first.
void collectLabels(const QDBusArgument &argument, QStringList &labels)
{
    int id = 0;
    QVariantMap properties;
    QVariantList children;
    argument.beginStructure();
    argument >> id >> properties >> children;
    argument.endStructure();
    if (properties.contains(u"label"_qs))
        labels.append(properties.value(u"label"_qs).toString());
    for (QVariant child : std::as_const(children)) {
        if (child.userType() == qMetaTypeId<QDBusVariant>())
            child = child.value<QDBusVariant>().variant();
        collectLabels(child.value<QDBusArgument>(), labels);
    }
}

TEST(TrayMenuExport, ARenameReachesTheHostAsALayoutUpdateWithTheNewName)
{
    test::XDisplay display;
    ASSERT_TRUE(display.isRunning()) << qPrintable(display.errorString());
    test::SessionBus bus;
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    test::FakeStatusNotifierWatcher watcher(bus.connection());
    ASSERT_TRUE(watcher.isRegistered());
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
    environment.insert(u"XDG_CONFIG_HOME"_qs, root.filePath(u"config"_qs));
    environment.insert(u"XDG_DATA_HOME"_qs, root.filePath(u"data"_qs));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(TRAY_MENU_PROBE), {root.filePath(u"TarnSSH.sqlite"_qs)});
    ASSERT_TRUE(probe.waitForStarted()) << qPrintable(probe.errorString());
    const auto end = qScopeGuard([&probe] {
        if (probe.state() != QProcess::NotRunning) {
            ::kill(pid_t(probe.processId()), SIGKILL);
            probe.waitForFinished(10000);
        }
    });

    ASSERT_TRUE(test::waitUntil([&] { return !watcher.registeredItems().isEmpty(); }, 30s))
        << probe.readAllStandardError().constData();
    const QString item = watcher.registeredItems().first().section(u'/', 0, 0);
    const QString menuPath = u"/MenuBar"_qs;
    const QString menuInterface = u"com.canonical.dbusmenu"_qs;
    QDBusConnection host = bus.connection();
    LayoutUpdates updates;
    ASSERT_TRUE(host.connect(item, menuPath, menuInterface, u"LayoutUpdated"_qs, &updates, SLOT(record(uint, int))));

    // The layout as a host reads it: its revision and its labels.
    const auto layout = [&](QStringList &labels) -> uint {
        QDBusMessage call = QDBusMessage::createMethodCall(item, menuPath, menuInterface, u"GetLayout"_qs);
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = host.call(call);
        labels.clear();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << qPrintable(reply.errorMessage());
            return 0;
        }
        collectLabels(reply.arguments().at(1).value<QDBusArgument>(), labels);
        return reply.arguments().at(0).toUInt();
    };
    QStringList labels;
    const uint revisionBefore = layout(labels);
    ASSERT_TRUE(labels.contains(u"before"_qs)) << qPrintable(labels.join(u", "_qs));

    probe.write("rename after\n");
    ASSERT_TRUE(test::waitUntil([&] { return probe.canReadLine() || probe.state() != QProcess::Running; }, 20s));
    ASSERT_EQ(probe.readLine(), QByteArray("saved\n")) << probe.readAllStandardError().constData();

    // The host is told, with a newer revision than the layout it read (Qt's GetLayout always answers 1), and reads
    // the new name.
    ASSERT_TRUE(test::waitUntil([&] { return !updates.revisions.isEmpty(); }, 20s)) << "no LayoutUpdated";
    EXPECT_GT(updates.revisions.front(), revisionBefore);
    layout(labels);
    EXPECT_TRUE(labels.contains(u"after"_qs)) << qPrintable(labels.join(u", "_qs));
    EXPECT_FALSE(labels.contains(u"before"_qs)) << qPrintable(labels.join(u", "_qs));

    probe.closeWriteChannel();
    EXPECT_TRUE(test::waitUntil([&] { return probe.state() == QProcess::NotRunning; }, 20s));
}

} // namespace

#include "TrayMenuExportTest.moc"

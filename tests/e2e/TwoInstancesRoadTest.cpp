// Two installs of the built application on one sync folder, each as its user starts it: its own data, settings
// and runtime folders, its own helper and its own session bus. What one holds reaches the other through the folder,
// and a script on the other's bus connects it through the real helper, ssh wrapper and sshd.
#include "HelperProcess.h"
#include "SessionBus.h"
#include "SshServer.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

const QString busName = QStringLiteral("io.tarnssh.TarnTunnel");

// One install: its folders under a root of its own, its helper's service folder, its bus, and its running program.
struct Install
{
    explicit Install(const QString &name)
        : busConnectionName(QStringLiteral("two-instances-") + name)
    {
    }

    // Writes the settings (the sync folder, the test server's ssh configuration and key) into the install's
    // folders, and the profiles `seed` makes into its store.
    void prepare(const test::SshServer &server, const QString &syncFolder,
                 const std::function<void(ostore::Context &, const QString &key)> &seed = {})
    {
        ASSERT_TRUE(root.isValid());
        Paths::setOverrideRoot(root.path());
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            TarnPreferences preferences;
            preferences.setAppIconMode(TarnPreferences::AppIconMode::menuBar);
            preferences.setCustomConfigFilePath(server.clientConfigPath());
            preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(syncFolder));
            preferences.setSyncServiceType(TarnPreferences::ServiceType::folder);
        }
        AppGroupContainer container;
        QString error;
        const auto keys = container.importIdentityFiles(
            AppGroupContainer::IdentityKind::privateKey, {server.clientKeyPath(test::SshServer::ClientKey::Plain)},
            &error);
        ASSERT_EQ(keys.size(), 1) << qPrintable(error);
        const QString key = keys.first().value(QLatin1String(AppGroupContainer::nameKey)).toString();
        ProfileStack stack(ProfileStack::storeURL());
        if (seed) {
            seed(stack.viewContext(), key);
            stack.viewContext().save();
        }
    }

    // Starts the program on the install's folders, helper folder and bus; true once it serves on its bus.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("TARN_IPC_DIR"), helper.serviceFolder());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("TARN_HELPER_PATH"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), {});
        if (!app.waitForStarted())
            return false;
        return test::waitUntil(
            [this] {
                const auto names = connection().interface();
                return names && names->isServiceRegistered(busName).value();
            },
            60s);
    }

    void stop()
    {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(20000)) {
                ::kill(pid_t(app.processId()), SIGKILL);
                app.waitForFinished(10000);
            }
        }
        // Ends the helper the program started, and whatever else carries the install's helper folder.
        helper.stop();
    }

    QDBusConnection connection() const { return bus.connection(busConnectionName); }

    // A call of the program's scripting interface; the reply (an error reply when it failed).
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(busName, path, interface, method);
        message.setArguments(arguments);
        return connection().call(message, QDBus::Block, 30000);
    }
    // The tunnel's State as a script reads it with gdbus ("(<'Connected'>,)"); empty when the call failed.
    QString state(const QUuid &uuid) const
    {
        QProcess gdbus;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        gdbus.setProcessEnvironment(environment);
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), busName,
                     QStringLiteral("--object-path"), ScriptingService::pathOf(uuid), QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Get"), QStringLiteral("--"),
                     QLatin1String(ScriptingService::tunnelInterfaceName), QStringLiteral("State")});
        if (!gdbus.waitForFinished(30000) || gdbus.exitCode() != 0)
            return {};
        return QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
    }

    const QString busConnectionName;
    QTemporaryDir root;
    test::HelperProcess helper;
    test::SessionBus bus;
    QProcess app;
};

class TwoInstancesRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir().mkpath(syncFolder()));
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        for (Install *install : {&first, &second}) {
            ASSERT_TRUE(install->bus.isRunning()) << qPrintable(install->bus.errorString());
            ASSERT_TRUE(install->helper.useServiceFolder()) << qPrintable(install->helper.error());
        }
    }
    void TearDown() override
    {
        second.stop();
        first.stop();
    }

    QString syncFolder() const { return work.filePath(QStringLiteral("sync")); }
    // The files of the stores' changes in the sync folder.
    QStringList events() const
    {
        return QDir(syncFolder() + u'/' + TarnSync::ensembleIdentifier + QStringLiteral("/events"))
            .entryList(QDir::Files);
    }

    QTemporaryDir work;
    test::SshServer server;
    Install first{QStringLiteral("first")};
    Install second{QStringLiteral("second")};
};

// A fresh install that joins the folder receives the first install's profile and can connect it at once: the
// script's Connect finds its session, and the tunnel comes up.
TEST_F(TwoInstancesRoad, AProfileThatArrivesThroughTheFolderConnectsWithoutARestart)
{
    QUuid uuid;
    first.prepare(server, syncFolder(), [&](ostore::Context &view, const QString &key) {
        auto *profile = view.insert<Profile>();
        profile->setName(QStringLiteral("shared"));
        profile->setAddress(server.host());
        profile->setPort(server.port());
        profile->setUser(server.userName());
        profile->setPrivateKeyName(key);
        uuid = profile->uuid();
    });
    ASSERT_FALSE(HasFatalFailure());
    second.prepare(server, syncFolder());
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(first.start());
    ASSERT_TRUE(test::waitUntil([this] { return !events().isEmpty(); }, 60s)) << "the first install sent nothing";
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QDBusMessage reply = second.call(QLatin1String(ScriptingService::objectPath),
                                                   QLatin1String(ScriptingService::interfaceName),
                                                   QStringLiteral("ListTunnels"));
            return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1;
        },
        60s));
    ASSERT_TRUE(test::waitUntil([&] { return second.state(uuid) == u"(<'Not Connected'>,)"; }, 60s))
        << "the profile did not arrive: " << qPrintable(second.state(uuid));

    const QDBusMessage reply = second.call(QLatin1String(ScriptingService::objectPath),
                                           QLatin1String(ScriptingService::interfaceName), QStringLiteral("Connect"),
                                           {QStringLiteral("shared")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorName() + u' ' + reply.errorMessage());
    EXPECT_TRUE(test::waitUntil([&] { return second.state(uuid) == u"(<'Connected'>,)"; }, 60s))
        << qPrintable(second.state(uuid));
    EXPECT_EQ(first.state(uuid), u"(<'Not Connected'>,)") << "only the second install connected it";
}

} // namespace

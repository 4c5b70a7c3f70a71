// Scripting the built application as a user's script does, with gdbus on a private session bus that starts the
// application from the build tree's service file: the first call starts it, what introspection shows is the
// interface description of the repository, and a Connect by name brings a real tunnel up through the real helper,
// ssh wrapper and sshd.
#include "AppRun.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/shell/BusDescription.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

const QString busName = QStringLiteral("io.tarnssh.TarnTunnel");

class ScriptRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        Paths::setOverrideRoot(root.path());
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(helper.useServiceFolder()) << qPrintable(helper.error());
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        seed();

        // The bus starts the application in its own environment: the private folders, no display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("TARN_HELPER_PATH"));
        // The bus names itself to what it starts.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        bus.emplace(test::SessionBus::Activation{test::buildBinDir(), environment});
        ASSERT_TRUE(bus->isRunning()) << qPrintable(bus->errorString());
    }

    void TearDown() override
    {
        // The started application is the bus's child, and may outlive it: it is ended by its pid, first.
        if (appPid > 0) {
            ::kill(appPid, SIGTERM);
            if (!test::waitUntil([this] { return !isAlive(appPid); }, 20s)) {
                ::kill(appPid, SIGKILL);
                test::waitUntil([this] { return !isAlive(appPid); }, 10s);
            }
        }
        bus.reset();
        helper.stop();
    }

    // "e2e" reaches the server; "other" is never connected.
    void seed()
    {
        const QString key = test::useServer(server);
        ASSERT_FALSE(key.isEmpty());
        ProfileStack stack(ProfileStack::storeURL());
        ostore::Context &view = stack.viewContext();
        const auto add = [&](const QString &name, qint16 priority) {
            auto *profile = view.insert<Profile>();
            profile->setName(name);
            profile->setAddress(server.host());
            profile->setPort(server.port());
            profile->setUser(server.userName());
            profile->setPrivateKeyName(key);
            profile->setPriority(priority);
            return profile->globalIdentifier();
        };
        e2e = add(QStringLiteral("e2e"), 5);
        other = add(QStringLiteral("other"), 0);
        view.save();
    }

    // A gdbus command on the private bus; its output, or nothing (with a failure) when it failed.
    QString gdbus(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("gdbus"), arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            ADD_FAILURE() << qPrintable(arguments.join(u' ')) << ": " << process.readAllStandardError().constData();
            return {};
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    QString call(const QString &path, const QString &method, const QStringList &arguments = {})
    {
        return gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), busName,
                                 QStringLiteral("--object-path"), path, QStringLiteral("--method"), method,
                                 QStringLiteral("--")}
                     + arguments);
    }
    QString introspect(const QString &path)
    {
        return gdbus({QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--dest"), busName,
                      QStringLiteral("--object-path"), path, QStringLiteral("--xml")});
    }
    QString state(const QString &uuid)
    {
        return call(ScriptingService::pathOf(QUuid::fromString(uuid)),
                    QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                    {QLatin1String(ScriptingService::tunnelInterfaceName), QStringLiteral("State")})
            .trimmed();
    }

    // The process that owns the name now (the bus daemon knows it).
    std::optional<pid_t> namePid()
    {
        const auto names = bus->connection().interface();
        const auto reply = names->servicePid(busName);
        return reply.isValid() ? std::optional<pid_t>(pid_t(reply.value())) : std::nullopt;
    }
    static bool isAlive(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // A zombie has ended; its parent reaps it.
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
    }

    QTemporaryDir root;
    test::HelperProcess helper;
    test::SshServer server;
    std::optional<test::SessionBus> bus;
    QString e2e;
    QString other;
    pid_t appPid = -1;
};

TEST_F(ScriptRoad, AScriptStartsTheApplicationReadsItsTunnelsAndConnectsOne)
{
    ASSERT_FALSE(namePid());
    // The first call starts the application and is answered by it.
    const QString listed = call(QLatin1String(ScriptingService::objectPath),
                                QStringLiteral("io.tarnssh.TarnTunnel1.ListTunnels"));
    const auto pid = namePid();
    ASSERT_TRUE(pid);
    appPid = *pid;
    const QString e2ePath = ScriptingService::pathOf(QUuid::fromString(e2e));
    EXPECT_EQ(listed.trimmed().toStdString(),
              QStringLiteral("([(objectpath '%1', '%2'), ('%3', '%4')],)")
                  .arg(e2ePath, e2e, ScriptingService::pathOf(QUuid::fromString(other)), other)
                  .toStdString());

    // What the application shows of itself is the description in the repository.
    const test::InterfaceShapes described = test::interfaceShapes(test::repositoryInterfaceXml());
    const QString rootInterface = QLatin1String(ScriptingService::interfaceName);
    const QString tunnelInterface = QLatin1String(ScriptingService::tunnelInterfaceName);
    EXPECT_EQ(test::interfaceShapes(introspect(QLatin1String(ScriptingService::objectPath))).value(rootInterface),
              described.value(rootInterface));
    EXPECT_EQ(test::interfaceShapes(introspect(e2ePath)).value(tunnelInterface), described.value(tunnelInterface));

    EXPECT_EQ(state(e2e).toStdString(), "(<'Not Connected'>,)");
    call(QLatin1String(ScriptingService::objectPath), QStringLiteral("io.tarnssh.TarnTunnel1.Connect"),
         {QStringLiteral("e2e")});
    EXPECT_TRUE(test::waitUntil([&] { return state(e2e) == QStringLiteral("(<'Connected'>,)"); }, 60s))
        << qPrintable(state(e2e));
    EXPECT_EQ(state(other).toStdString(), "(<'Not Connected'>,)");
    EXPECT_EQ(namePid(), pid) << "one application answered every call";
}

} // namespace

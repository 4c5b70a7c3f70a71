// Two instances of the built application, each on its own folders, session bus, X display and helper, that share
// one sync folder: a profile that one makes arrives in the other, and there leaves the list's selection where that
// instance's user put it. Keys go in with xdotool; the tunnels' states are read on each instance's bus.
#include "AppOutside.h"
#include "HelperProcess.h"
#include "SessionBus.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TestSupport.h"
#include "XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <signal.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

const QString busName = QStringLiteral("io.tarnssh.TarnTunnel");

// One instance's private ground: folders, bus, display and helper service folder. The bus, the display and the
// helper each point this process's environment at themselves while they live, so every command here names its
// instance's own explicitly.
struct Instance
{
    explicit Instance(QString name)
        : name(std::move(name))
    {
    }

    QString name;
    QTemporaryDir root;
    test::SessionBus bus;
    test::XDisplay display;
    test::HelperProcess helper;
    QProcess app;

    QDBusConnection connection() const { return bus.connection(QStringLiteral("tarn-test-") + name); }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("TARN_IPC_DIR"), helper.serviceFolder());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("TARN_HELPER_PATH"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }
    bool isServing() const
    {
        const auto names = connection().interface();
        return names && names->isServiceRegistered(busName).value();
    }
    std::map<QString, QString> states() const { return test::tunnelStates(connection()); }
    bool type(const QStringList &keys) const { return test::typeKeys(environment(), keys); }
};

class SyncListRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (Instance *instance : {&a, &b}) {
            ASSERT_TRUE(instance->root.isValid());
            ASSERT_TRUE(instance->bus.isRunning()) << qPrintable(instance->bus.errorString());
            ASSERT_TRUE(instance->display.isRunning()) << qPrintable(instance->display.errorString());
            ASSERT_TRUE(instance->helper.useServiceFolder()) << qPrintable(instance->helper.error());
            const QString runtime = instance->root.filePath(QStringLiteral("runtime"));
            ASSERT_TRUE(QDir().mkpath(runtime));
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // Its preferences: the window shows, and the profiles sync through the shared folder.
            Paths::setOverrideRoot(instance->root.path());
            TarnPreferences preferences;
            preferences.setAppIconMode(TarnPreferences::AppIconMode::dock);
            preferences.setSyncServiceType(TarnPreferences::ServiceType::folder);
            preferences.setSyncServiceFolderURL(QUrl::fromLocalFile(folder.path()));
        }
        // "web" is made in A; B gets it through the folder. Its port refuses at once, so a connect shows in its
        // state without a server.
        Paths::setOverrideRoot(a.root.path());
        ProfileStack stack(ProfileStack::storeURL());
        auto *web = stack.viewContext().insert<Profile>();
        web->setName(QStringLiteral("web"));
        web->setAddress(QStringLiteral("127.0.0.1"));
        web->setPort(1);
        stack.viewContext().save();
        webUUID = web->uuid().toString(QUuid::WithoutBraces).toLower();
    }

    void TearDown() override
    {
        for (Instance *instance : {&b, &a}) {
            // What the instance logged tells why a step had no effect.
            if (HasFailure())
                fprintf(stderr, "%s:\n%s\n", qPrintable(instance->name), instance->app.readAllStandardError().constData());
            if (instance->app.state() != QProcess::NotRunning) {
                ::kill(pid_t(instance->app.processId()), SIGTERM);
                if (!instance->app.waitForFinished(20000)) {
                    ::kill(pid_t(instance->app.processId()), SIGKILL);
                    instance->app.waitForFinished(10000);
                }
            }
            // Ends the helper the instance started, and anything else of its service folder.
            instance->helper.stop();
        }
    }

    void start(Instance &instance)
    {
        instance.app.setProcessEnvironment(instance.environment());
        instance.app.setProcessChannelMode(QProcess::SeparateChannels);
        instance.app.start(test::buildBinDir() + QStringLiteral("/tarn-tunnel"), {});
        ASSERT_TRUE(instance.app.waitForStarted()) << qPrintable(instance.app.errorString());
        ASSERT_TRUE(test::waitUntil([&] { return instance.isServing(); }, 60s))
            << qPrintable(instance.name) << ": " << instance.app.readAllStandardError().constData();
        ASSERT_TRUE(test::waitUntil([&] { return instance.display.isWindowShown(QStringLiteral("Tarn Tunnel")); }, 30s))
            << qPrintable(instance.name) << ": no window";
    }

    QTemporaryDir folder;
    Instance a{QStringLiteral("a")};
    Instance b{QStringLiteral("b")};
    QString webUUID;
};

// A's user selects "web"; B pastes a copy of it; when the copy arrives in A, Ctrl+Return there connects "web" and
// nothing else.
TEST_F(SyncListRoad, AProfileArrivingFromTheOtherInstanceLeavesTheSelection)
{
    start(a);
    start(b);
    // Hang guards: the folder is looked at every few seconds.
    ASSERT_TRUE(test::waitUntil([&] { return b.states().count(webUUID) == 1; }, 90s)) << "web never reached B";

    // A: the first letter selects "web".
    ASSERT_TRUE(a.type({QStringLiteral("w")}));
    // B: select "web", copy, paste; the copy is saved in B and goes out through the folder. The bus may list "web"
    // a moment before B's window does: then nothing was selected, and the user does it again.
    bool copied = false;
    for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
        ASSERT_TRUE(b.type({QStringLiteral("w"), QStringLiteral("ctrl+c"), QStringLiteral("ctrl+v")}));
        copied = test::waitUntil([&] { return b.states().size() == 2; }, 10s);
    }
    ASSERT_TRUE(copied) << "B made no copy";
    ASSERT_TRUE(test::waitUntil([&] { return a.states().size() == 2; }, 90s)) << "the copy never reached A";

    ASSERT_TRUE(a.type({QStringLiteral("ctrl+Return")}));
    EXPECT_TRUE(test::waitUntil([&] { return test::isStarted(a.states()[webUUID]); }, 30s))
        << "Ctrl+Return did not connect web";
    for (const auto &[uuid, state] : a.states()) {
        if (uuid != webUUID) {
            EXPECT_FALSE(test::isStarted(state)) << "the arrived copy was connected";
        }
    }
}

} // namespace

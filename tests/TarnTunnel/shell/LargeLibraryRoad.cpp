// The built application over a library of 10,000 profiles under a hard limit of 1,024 open files, with the real
// helper, ssh wrapper and sshd: it starts with its window, holds few descriptors while idle, connects any of its
// tunnels, and lives on when more tunnels run at once than the limit lets it hold.
#include "AppRun.h"

#include "SshServer.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/shell/ScriptingService.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>

#include <filesystem>
#include <system_error>

#include <sys/resource.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

constexpr int libraryCount = 10000;
// Tagged "busy", at a port nobody listens on: connected together they want more descriptors than the limit allows.
constexpr int busyCount = 300;
constexpr rlim_t fileLimit = 1024;
// Well above what the program holds for itself, well below a few descriptors per profile.
constexpr long idleDescriptors = 100;
#if defined(__SANITIZE_ADDRESS__)
// The undefined-behaviour sanitizer checks the object of a virtual call by probing its type table through a pipe:
// with no descriptor left the probe fails, and a sound call is reported as one on a wrong type, which ends the
// program. A sanitized build leaves out running out of descriptors.
constexpr bool runOutOfDescriptors = false;
#else
constexpr bool runOutOfDescriptors = true;
#endif

long openDescriptors(qint64 pid)
{
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error))
        ++count;
    return count;
}

class LargeLibraryRoad : public test::AppRun
{
protected:
    void SetUp() override
    {
        AppRun::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        const QString key = test::useServer(server);
        ASSERT_FALSE(key.isEmpty());
        TarnPreferences().setAppIconMode(TarnPreferences::AppIconMode::dock);

        ProfileStack stack(ProfileStack::storeURL());
        ostore::Context &view = stack.viewContext();
        auto *busy = view.insert<Tag>();
        busy->setName(u"busy"_qs);
        for (int i = 0; i < libraryCount; ++i) {
            auto *profile = view.insert<Profile>();
            profile->setName(QStringLiteral("tunnel %1").arg(i, 5, 10, QLatin1Char('0')));
            profile->setAddress(server.host());
            profile->setUser(server.userName());
            profile->setPrivateKeyName(key);
            if (i < busyCount) {
                profile->setPort(refusedPort.port());
                profile->setRetryAttempts(0);
                profile->addTagsObject(busy);
                busyTunnels.append(profile->uuid());
            } else {
                profile->setPort(server.port());
            }
            if (i == busyCount || (i > busyCount && i % 2500 == 1) || i == libraryCount - 1)
                sample.append(profile->uuid());
        }
        view.save();
    }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(busName), path, interface, method);
        message.setArguments(arguments);
        return bus.connection().call(message, QDBus::Block, 60000);
    }
    QString state(const QUuid &uuid)
    {
        const QDBusMessage reply =
            call(ScriptingService::pathOf(uuid), u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs,
                 {QLatin1String(ScriptingService::tunnelInterfaceName), u"State"_qs});
        return reply.arguments().isEmpty() ? reply.errorMessage()
                                           : reply.arguments().first().value<QDBusVariant>().variant().toString();
    }
    // How many of `tunnels` are in each state.
    QString census(const QList<QUuid> &tunnels)
    {
        QMap<QString, int> counts;
        for (const QUuid &uuid : tunnels)
            ++counts[state(uuid)];
        QStringList parts;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            parts.append(it.key() + u": " + QString::number(it.value()));
        return parts.join(u", ");
    }
    bool allIn(const QList<QUuid> &tunnels, const QStringList &states)
    {
        for (const QUuid &uuid : tunnels) {
            if (!states.contains(state(uuid)))
                return false;
        }
        return true;
    }

    test::SshServer server;
    test::ReservedPort refusedPort;
    QList<QUuid> busyTunnels;
    QList<QUuid> sample;
};

TEST_F(LargeLibraryRoad, TenThousandProfilesUnderALowFileLimitStartConnectAndSurviveRunningOutOfDescriptors)
{
    QProcess &app = start({}, [] {
        const rlimit limit{fileLimit, fileLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 150s)) << app.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([this] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 60s));
    const qint64 pid = app.processId();
    const long idle = openDescriptors(pid);
    RecordProperty("idle_descriptors", int(idle));
    EXPECT_LT(idle, idleDescriptors);

    // Tunnels from anywhere in the list connect.
    for (const QUuid &uuid : std::as_const(sample)) {
        const QDBusMessage reply =
            call(ScriptingService::pathOf(uuid), QLatin1String(ScriptingService::tunnelInterfaceName), u"Connect"_qs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }
    ASSERT_TRUE(test::waitUntil([this] { return allIn(sample, {u"Connected"_qs}); }, 90s))
        << qPrintable(census(sample));

    // More at once than the limit lets run: those without descriptors fail at once, the others are refused by the
    // port. Nothing else changes.
    if (runOutOfDescriptors) {
        const QDBusMessage many = call(QLatin1String(ScriptingService::objectPath),
                                       QLatin1String(ScriptingService::interfaceName), u"ConnectTag"_qs, {u"busy"_qs});
        EXPECT_EQ(many.type(), QDBusMessage::ReplyMessage) << qPrintable(many.errorMessage());
        EXPECT_TRUE(test::waitUntil([this] { return allIn(busyTunnels, {u"Abnormal Disconnect"_qs}); }, 120s))
            << qPrintable(census(busyTunnels));
        EXPECT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().constData();
        EXPECT_TRUE(isServing());
        EXPECT_TRUE(allIn(sample, {u"Connected"_qs}));
    }

    // Descriptors follow the runs: with every tunnel down, the process is back to its idle few.
    call(QLatin1String(ScriptingService::objectPath), QLatin1String(ScriptingService::interfaceName),
         u"DisconnectAll"_qs);
    EXPECT_TRUE(test::waitUntil([this] { return allIn(sample, {u"Disconnected"_qs}); }, 60s));
    EXPECT_TRUE(test::waitUntil([pid] { return openDescriptors(pid) < idleDescriptors; }, 30s))
        << openDescriptors(pid);

    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    ASSERT_TRUE(ended(app, 60s));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace

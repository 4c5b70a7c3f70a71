// Goals, 10,000 tunnel profiles, a script on a second bus connection: ListTunnels round trip < 50 ms; Introspect of
// the tunnel subtree < 100 ms; Connect(name) < 5 ms; exporting the tunnels at start < 5 ms (no registration per
// tunnel); a state change's PropertiesChanged sent within the event-loop turn of the change (measured here up to
// its arrival at the script).
// ListTunnels, 16 Dec 2026, at load 11-12: 47-82 ms (the tree before: 50-53 ms). The list itself is kept between
// calls; what remains is the bus library writing and checking 10,000 paths and texts on both ends.
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "bench/support/LibraryStore.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/SessionBus.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <memory>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;
// Sessions hold pipes: a hundred of the profiles get one, the others none.
constexpr int kSessions = 100;

class PropertyChanges : public QObject
{
    Q_OBJECT

public:
    int count = 0;

public Q_SLOTS:
    void changed(const QDBusMessage &) { ++count; }
};

struct Library : bench::LibraryStore
{
    Library()
        : LibraryStore(kProfiles, 20, 20, [made = 0](Profile &profile) mutable -> std::shared_ptr<TunnelSession> {
            if (made++ >= kSessions)
                return nullptr;
            return dispatch::MainQueue::makeShared<TunnelSession>(
                profile, std::make_unique<test::FakeLauncher>(),
                [](const QString &, const QUuid &, const QUuid &, const QString &) {});
        })
    {
        service = std::make_unique<ScriptingService>(stack->viewContext(), *sessions);
        service->registerOn(bus.connection(QStringLiteral("service")));
        session = sessions->sessions().begin().value();
    }

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            bus.connection(QStringLiteral("service")).baseService(), path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(bus.connection(QStringLiteral("script")).asyncCall(message));
        while (!watcher.isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return watcher.reply();
    }

    test::SessionBus bus;
    std::unique_ptr<ScriptingService> service;
    std::shared_ptr<TunnelSession> session;
};

Library &library()
{
    static Library shared;
    return shared;
}

void BM_ListTunnels(benchmark::State &state)
{
    Library &lib = library();
    for (auto _ : state) {
        const QDBusMessage reply = lib.call(QLatin1String(ScriptingService::objectPath),
                                            QLatin1String(ScriptingService::interfaceName),
                                            QStringLiteral("ListTunnels"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            state.SkipWithError("ListTunnels failed");
    }
    state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_ListTunnels)->Unit(benchmark::kMillisecond);

void BM_IntrospectTunnels(benchmark::State &state)
{
    Library &lib = library();
    for (auto _ : state) {
        const QDBusMessage reply = lib.call(QLatin1String(ScriptingService::tunnelPath),
                                            QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                            QStringLiteral("Introspect"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            state.SkipWithError("Introspect failed");
    }
}
BENCHMARK(BM_IntrospectTunnels)->Unit(benchmark::kMillisecond);

// A rename moves a profile in the list order, so the first call after it rebuilds the list of tunnels.
void afterEachRename(benchmark::State &state, const QString &path, const QString &interface, const QString &method)
{
    Library &lib = library();
    ostore::Context &context = lib.stack->viewContext();
    Profile *profile = Profile::named(QStringLiteral("Profile 5001 Zo\u00eb"), &context);
    bool early = false;
    for (auto _ : state) {
        state.PauseTiming();
        early = !early;
        profile->setName(early ? QStringLiteral("A first") : QStringLiteral("Profile 5001 Zo\u00eb"));
        context.processPendingChanges();
        state.ResumeTiming();
        if (lib.call(path, interface, method).type() != QDBusMessage::ReplyMessage)
            state.SkipWithError("the call failed");
    }
    context.rollback();
}

void BM_ListTunnelsAfterARename(benchmark::State &state)
{
    afterEachRename(state, QLatin1String(ScriptingService::objectPath), QLatin1String(ScriptingService::interfaceName),
                    QStringLiteral("ListTunnels"));
}
BENCHMARK(BM_ListTunnelsAfterARename)->Unit(benchmark::kMillisecond);

void BM_IntrospectTunnelsAfterARename(benchmark::State &state)
{
    afterEachRename(state, QLatin1String(ScriptingService::tunnelPath),
                    QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
}
BENCHMARK(BM_IntrospectTunnelsAfterARename)->Unit(benchmark::kMillisecond);

void BM_ConnectByName(benchmark::State &state)
{
    Library &lib = library();
    const QString name = lib.session->config().name;
    for (auto _ : state) {
        const QDBusMessage reply = lib.call(QLatin1String(ScriptingService::objectPath),
                                            QLatin1String(ScriptingService::interfaceName), QStringLiteral("Connect"),
                                            {name});
        state.PauseTiming();
        if (reply.type() != QDBusMessage::ReplyMessage || lib.session->lastState() != SessionState::connecting)
            state.SkipWithError("Connect failed");
        lib.session->disconnect();
        lib.session->runDidEnd();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectByName)->Unit(benchmark::kMillisecond);

void BM_ExportAtStart(benchmark::State &state)
{
    Library &lib = library();
    lib.service.reset();
    QDBusConnection connection = lib.bus.connection(QStringLiteral("service"));
    for (auto _ : state) {
        auto service = std::make_unique<ScriptingService>(lib.stack->viewContext(), *lib.sessions);
        if (!service->registerOn(connection))
            state.SkipWithError("registration failed");
        state.PauseTiming();
        service.reset(); // taken off the bus, outside the measure
        state.ResumeTiming();
    }
    lib.service = std::make_unique<ScriptingService>(lib.stack->viewContext(), *lib.sessions);
    lib.service->registerOn(connection);
}
BENCHMARK(BM_ExportAtStart)->Unit(benchmark::kMillisecond);

void BM_StateChangeToPropertiesChanged(benchmark::State &state)
{
    Library &lib = library();
    PropertyChanges changes;
    QDBusConnection script = lib.bus.connection(QStringLiteral("script"));
    script.connect(lib.bus.connection(QStringLiteral("service")).baseService(), QString(),
                   QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), &changes,
                   SLOT(changed(QDBusMessage)));
    // The match rule is in place once a call has made the round.
    lib.call(QLatin1String(ScriptingService::objectPath), QStringLiteral("org.freedesktop.DBus.Peer"),
             QStringLiteral("Ping"));
    for (auto _ : state) {
        const int before = changes.count;
        lib.session->connect();
        while (changes.count == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        lib.session->disconnect();
        lib.session->runDidEnd();
        // The service's signals reach the script before its answer to this call.
        lib.call(QLatin1String(ScriptingService::objectPath), QStringLiteral("org.freedesktop.DBus.Peer"),
                 QStringLiteral("Ping"));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StateChangeToPropertiesChanged)->Unit(benchmark::kMillisecond);

} // namespace

#include "ScriptingBench.moc"

// Goals, 1,000 profiles in 50 tags: the start to the main window's first paint < 500 ms, of which the helper turned
// off and on again < 200 ms; a status-menu rebuild < 20 ms, and one rebuild for 1,000 changes saved in one batch;
// an interactive quit without a synchronisation service < 300 ms plus the helper's stop; idle with 20 connected
// tunnels and the tray shown: no timer of the shell wakes the program.
#include "Misc/BundleConstants.h"
#include "Platform/IPC/Socket.h"
#include "Platform/LoginItem/LoginItem.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/AppShell.h"
#include "TarnTunnel/shell/StatusItem.h"
#include "TarnTunnel/shell/StatusMenu.h"
#include "bench/support/EventCounter.h"
#include "bench/support/LibraryStore.h"
#include "bench/support/ProfileLibrary.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QAction>
#include <QEvent>
#include <QTemporaryDir>

#include <memory>

using namespace tarn;

namespace {

constexpr int kProfiles = 1000;
constexpr int kTags = 50;

struct Library : bench::BenchStore
{
    Library()
    {
        bench::fillProfileLibrary(stack->viewContext(), kProfiles, 20, kTags);
        sessions = std::make_unique<SessionContainer>(stack->viewContext(), test::fakeSessionFactory(records), nullptr,
                                                      [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    }

    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> sessions;
};

Library &library()
{
    static Library shared;
    return shared;
}

void StatusMenuRebuild(benchmark::State &state)
{
    Library &lib = library();
    StatusMenu menu(lib.stack->viewContext(), *lib.sessions, {}, true);
    for (auto _ : state) {
        menu.rebuild();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(StatusMenuRebuild)->Unit(benchmark::kMillisecond);

// Every profile renamed and saved at once: the rebuilds that follow.
void StatusMenuRebuildsForOneBatch(benchmark::State &state)
{
    Library &lib = library();
    StatusMenu menu(lib.stack->viewContext(), *lib.sessions, {}, true);
    int round = 0;
    for (auto _ : state) {
        const int before = menu.rebuildCount();
        ++round;
        const auto tunnels = Profile::allTunnels(&lib.stack->viewContext());
        for (Profile *profile : tunnels.value_or(std::vector<Profile *>{}))
            profile->setNote(QStringLiteral("round %1").arg(round));
        lib.stack->viewContext().save();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.counters["rebuilds"] = menu.rebuildCount() - before;
    }
}
BENCHMARK(StatusMenuRebuildsForOneBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

// The helper's service folder of the run, and the built helper.
void useBuiltHelper()
{
    static QTemporaryDir folder;
    qputenv(ipc::socket::directoryOverrideVariable, folder.path().toLocal8Bit());
    qputenv("TARN_HELPER_PATH",
            (QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/tarn-tunnel-helper")).toLocal8Bit());
}

// The real helper of the build on a private service folder, turned off and on as at every start.
void HelperOffOn(benchmark::State &state)
{
    useBuiltHelper();
    const QString helper = QLatin1String(bundle::helperIdentifier);
    QString error;
    if (!loginitem::setEnabled(helper, true, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        loginitem::setEnabled(helper, false);
        if (!loginitem::setEnabled(helper, true, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    loginitem::setEnabled(helper, false);
}
BENCHMARK(HelperOffOn)->Unit(benchmark::kMillisecond)->Iterations(10);

class SilentTray final : public TrayAdapter
{
public:
    void setIcon(const QIcon &) override {}
    void setToolTip(const QString &, const QString &) override {}
    void setMenu(QMenu *) override {}
    void show() override {}
    bool usesStatusNotifier() const override { return true; }
};

void IdleWithConnectedTunnels(benchmark::State &state)
{
    Library &lib = library();
    StatusItem item(std::make_unique<SilentTray>(), lib.stack->viewContext(), *lib.sessions, {});
    const auto tunnels = Profile::allTunnels(&lib.stack->viewContext()).value_or(std::vector<Profile *>{});
    for (int i = 0; i < 20; ++i) {
        auto session = lib.sessions->session(*tunnels[std::size_t(i)]);
        session->connect();
        session->reportConnected();
    }
    // The summary settles first.
    QDeadlineTimer settle(1500);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    bench::EventCounter counter(QEvent::Timer);
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        QDeadlineTimer idle(1000);
        while (!idle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    qApp->removeEventFilter(&counter);
    state.counters["timer_events"] = counter.count;
    state.counters["rolling"] = item.animator().isRolling();
    for (int i = 0; i < 20; ++i)
        lib.sessions->session(*tunnels[std::size_t(i)])->disconnect();
}
BENCHMARK(IdleWithConnectedTunnels)->Unit(benchmark::kMillisecond)->Iterations(1);

AppShell::Parts shellParts()
{
    Library &lib = library();
    AppShell::Parts parts;
    parts.stack = lib.stack.get();
    parts.sessions = lib.sessions.get();
    parts.trayHostAvailable = [] { return false; };
    parts.programFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return parts;
}

// From the shell's start (the helper's restart included) to the main window's first paint.
void StartToFirstPaint(benchmark::State &state)
{
    useBuiltHelper();
    library();
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto shell = std::make_unique<AppShell>(shellParts());
        shell->launch();
        bench::EventCounter painted(QEvent::Paint);
        shell->mainWindow()->installEventFilter(&painted);
        while (painted.count == 0)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        shell->mainWindow()->removeEventFilter(&painted);
        shell->requestQuit(false);
        QCoreApplication::processEvents();
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From Quit (no editor, no synchronisation service) to the end, the helper's stop included.
void InteractiveQuit(benchmark::State &state)
{
    useBuiltHelper();
    library();
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    for (auto _ : state) {
        state.PauseTiming();
        auto shell = std::make_unique<AppShell>(shellParts());
        shell->launch();
        QCoreApplication::processEvents();
        bool finished = false;
        QObject::connect(shell.get(), &AppShell::finished, [&finished] { finished = true; });
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        shell->quitAction()->trigger();
        while (!finished)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(InteractiveQuit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

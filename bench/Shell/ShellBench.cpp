// Goals, 1,000 profiles in 50 tags: the start to the main window's first paint < 500 ms, of which the helper turned
// off and on again < 200 ms; a status-menu rebuild < 20 ms, and one rebuild for 1,000 changes saved in one batch;
// an interactive quit without a synchronisation service < 300 ms plus the helper's stop; idle with 20 connected
// tunnels and the tray shown: no timer of the shell wakes the program. Side by side, alternating in one run: an empty
// store's start to first paint within 2x of a minimal Qt Widgets window's (a main window with a menu bar and a
// list), and 10,000 profiles' within 1.5x of the empty store's.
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
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>

#include <algorithm>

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

AppShell::Parts shellParts(ProfileStack &stack, SessionContainer &sessions)
{
    AppShell::Parts parts;
    parts.stack = &stack;
    parts.sessions = &sessions;
    parts.trayHostAvailable = [] { return false; };
    parts.programFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return parts;
}

AppShell::Parts shellParts()
{
    Library &lib = library();
    return shellParts(*lib.stack, *lib.sessions);
}

// From the shell's start to the main window's first paint; the check of the install's programs and the helper's
// restart come after it. Under a private bus at load 15-16, three runs each, alternating: 84-87 ms while both came
// before the paint, 40-50 ms since.
double shellStart(ProfileStack &stack, SessionContainer &sessions);

void StartToFirstPaint(benchmark::State &state)
{
    useBuiltHelper();
    Library &lib = library();
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    for (auto _ : state)
        state.SetIterationTime(shellStart(*lib.stack, *lib.sessions) / 1e3);
}
BENCHMARK(StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Milliseconds from `start` to the first paint of the window it returns (kept until the time is taken).
template <typename Start>
double msToFirstPaint(Start start)
{
    QElapsedTimer clock;
    clock.start();
    auto made = start();
    QWidget *window = made.first;
    bench::EventCounter painted(QEvent::Paint);
    window->installEventFilter(&painted);
    while (painted.count == 0)
        QCoreApplication::processEvents();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    window->removeEventFilter(&painted);
    made.second();
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The shell's start over `stack` to its window's first paint, ended and gone afterwards.
double shellStart(ProfileStack &stack, SessionContainer &sessions)
{
    const AppShell::Parts parts = shellParts(stack, sessions);
    std::unique_ptr<AppShell> shell;
    return msToFirstPaint([&] {
        shell = std::make_unique<AppShell>(parts);
        shell->launch();
        return std::pair<QWidget *, std::function<void()>>(shell->mainWindow(), [&shell] {
            // What the start leaves for after the paint (the install's check, the helper) is done before the next.
            while (!shell->installCheckHasAnswered())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            shell->requestQuit(false);
            QCoreApplication::processEvents();
            shell.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    });
}

// A minimal program's window: a main window with a menu bar and a list, on the same platform and style.
double minimalStart()
{
    std::unique_ptr<QMainWindow> window;
    return msToFirstPaint([&] {
        window = std::make_unique<QMainWindow>();
        window->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
        window->setCentralWidget(new QListWidget);
        window->show();
        return std::pair<QWidget *, std::function<void()>>(window.get(), [&window] {
            window.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
    });
}

// The three starts in turn, each iteration: the minimal window, the empty store, 10,000 profiles. In one process,
// after the first: the toolkit's own start (QApplication, the libraries, the platform plugin, the fonts) is common
// to both and is not in these figures. Measured at load 13-16 (medians of 7, two runs): minimal 1.8-4.2 ms, empty
// store 14.7-21.6 ms (5.1-8.2x), 10,000 profiles 80-116 ms (5.4x of the empty store). Where ours goes (timed by
// hand in the steps of the start, medians): the main window's making 7.1 ms empty and 52.5 ms at 10,000 (the list,
// the tag pane and their fetches), its show 1.3 and 2.6 ms, the preferences, identities and synchronisation 0.2 ms,
// the rest the first paint itself; the automatic connections and the bus names (0.7 and 5.5 ms), the check of our
// programs and the helper's restart (about 40 ms) now come after the paint.
void StartBesideAMinimalWindow(benchmark::State &state)
{
    useBuiltHelper();
    TarnPreferences::shared().setAppIconMode(TarnPreferences::AppIconMode::dock);
    bench::LibraryStore empty(0, 0);
    bench::LibraryStore large(10000, 50);
    std::vector<double> minimal, emptyStore, largeStore;
    for (auto _ : state) {
        minimal.push_back(minimalStart());
        emptyStore.push_back(shellStart(*empty.stack, *empty.sessions));
        largeStore.push_back(shellStart(*large.stack, *large.sessions));
        state.SetIterationTime(emptyStore.back() / 1e3);
    }
    state.counters["minimal_ms"] = median(minimal);
    state.counters["empty_ms"] = median(emptyStore);
    state.counters["10k_ms"] = median(largeStore);
    state.counters["empty_per_minimal"] = median(emptyStore) / median(minimal);
    state.counters["empty_per_minimal_goal"] = 2.0;
    state.counters["10k_per_empty"] = median(largeStore) / median(emptyStore);
    state.counters["10k_per_empty_goal"] = 1.5;
}
BENCHMARK(StartBesideAMinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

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
        // The helper starts once the install's check has answered, after the first paint.
        while (!shell->installCheckHasAnswered())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

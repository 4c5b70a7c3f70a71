// Goals, import files of profiles with one forwarding and one of 20 tags each:
// - BM_ImportEntries: 10,000 imported and saved into a store < 0.5 s, the first import of the process included
//   (run it alone, or first: first_s is the process's first import). It runs the user's import (read, imported
//   and saved on a worker, the view context taking the save) since 16 Dec 2026: 0.99 s (three at load 13), where the
//   figures below were taken of a direct import on the main thread;
// - BM_WindowImport: into a store shown in the main window, with the tag pane, the tray menu and scripting live,
//   from the file chosen to the list painted with every row: 10,000 < 2 s, 100,000 < 20 s; the process's resident
//   size grows by < 150 MB at 10,000 over the window on an empty store, and stays < 1 GiB after 100,000 (run each
//   size alone for the resident figures: --benchmark_filter=BM_WindowImport/100000/1);
// - tray_open_ms: the tray menu opened over the imported library (rebuilt, shown, the largest submenu shown)
//   < 200 ms at 10,000.
// BM_WindowImport's second argument 0 runs the same with a registry that makes no sessions: what the window, the
// tag pane, the tray menu and scripting cost apart from the sessions' own objects (run it alone too: after a row
// with sessions it reuses what the allocator kept). heap_growth_MiB is the heap in use; rss_growth_trimmed_MiB the
// resident growth once the allocator has handed back its free pages.
// Each row prints the measured value next to its goal.
//
// Measured 15 Dec, each row alone in its own process, "before" (sessions with their log, handler and logger made
// with them, the ssh settings read per session, the tray's head fetching every tunnel at each rebuild) side by side
// with "now", alternately; load 10-13 (8 cores, other builds running); medians of 3 at 10,000, 1 run at 100,000:
//                          seconds (goal)   main thread CPU   rss growth MiB (goal)   heap growth   trimmed   tray ms
//   10,000 before          3.71   (2)       1.52 s            199.4 (150)             -             -          37
//   10,000 now             2.81   (2)       0.87 s            153.5 (150)             70.7          106.1       7
//   10,000 no sessions     2.59             0.38 s            122.3                   45.9           80.9       3
//   100,000 before         72.9   (20)      33.2 s            2,199 (rss 2,394; goal 1,024)                    827
//   100,000 now            40.3   (20)      12.1 s            1,581 (rss 1,776)       696            1,004      56
//   100,000 no sessions    37.3             10.5 s            1,410 (rss 1,606)       447              774      26
// At load 5, before the tray change, 10,000 took 2.10 s (1.92-2.14) against 2.54 s before, 1.57 s without sessions.
//
// Measured 15 Dec 2026, later, each row alone in its own process, "before" (each object's values copied three times:
// the store's row, the save's note, the window context's object; each session's ssh arguments and command built with
// it; each imported dictionary a copy of its own; the allocator keeping the pages of the import's transient peak)
// side by side with "now" (one shared set of values, arguments built at a session's first launch, equal dictionaries
// shared, malloc_trim once an import's save is done), alternately; load 7-27 (8 cores, other builds running), so the
// seconds say little; memory figures are the same from run to run within 0.5 MiB:
//                          heap growth MiB   rss growth MiB (goal)   rss MiB (goal)   trimmed growth   seconds
//   10,000 before           70.7              123.0 (150)             175.5             96.5            1.36, 1.12
//   10,000 now              42.1               60.3 (150)             112.6             57.7            1.32, 1.62
//   10,000 no sessions      27.6 (45.9)        43.7 (93.5)             96.2 (145.8)      42.1 (77.5)
//   100,000 before         696               1,147                   1,342 (1,024)     915              20.7
//   100,000 now            412                 532                     727 (1,024)     516              20.7
//   100,000 no sessions    267 (448)           377 (849)               572 (1,044)     358 (734)
// ("no sessions" rows: now, and before in brackets; measured with the pages handed back at the import's end.) The
// trimmed column now differs little from the resident growth: the import hands its transient pages back itself, on
// its worker thread once its save is done (malloc_trim: 65-135 ms at 10,000, 1.1-1.4 s at 100,000; done at the
// import's end on the main thread instead, it left 2-8 MiB less and held the main thread as long). What a profile
// with one forwarding and a tag holds now (heaptrack at 10,000, after the import): its values once, 1.2 KB (shared
// by the store and the window context's objects); its two objects, 0.6 KB; its session, 1.4 KB with the fake
// launcher, nearly all of it the session object itself (992 bytes); its texts and dictionaries 0.15 KB; the list,
// its sort keys and the store's index 0.3 KB.
//
// Where BM_WindowImport/100000/1 spent its time (15 Dec, a run timed phase by phase, load 7, 20.3 s in all): on the
// worker, reading the file 2.2 s, importing the entries 4.1 s, the save 3.5 s, its reset 0.5 s, the main thread idle
// meanwhile; then on the main thread the merge into the window: its first batch 2.8 s, the other 100 batches 1.5 s and
// 6.1 s between them. The first batch ran a whole fetch in every profile controller (the sessions', the list's),
// which listed all 100,000 saved profiles at once, the batches still waiting included, and made every session in that
// one turn; between batches the window's actions counted the selection through selectedRows() (a search of the
// selection's ranges per row, 40 ms a turn) and the tray menu was rebuilt over the whole library. The wall time
// beyond the main thread's CPU was the worker's, and its share grows with the load: at load 12-16 the same run
// took 37-41 s, the worker's phases 20 s. Now the selection is counted from its ranges and the tray menu is built
// once the last batch is in; the worker's phases and the first batch's whole fetch are left as they were.
// Side by side with the tree before, alternately, each row alone in its own process, load 10-17 (8 cores, other
// builds running):                  seconds: runs (median)             main thread CPU s (median)
//   100,000 before                  31.7 24.7 20.5 22.6 26.5 23.2 (23.9)  12.4 10.1 10.4 10.9 14.3 10.9 (10.9)
//   100,000 now                     19.7 19.5                              7.0 7.7
//   100,000 no sessions, before     21.6 17.6                              9.8 8.8
//   10,000 before                   1.20 1.61 1.71 (1.61)                 0.44 0.66 0.52 (0.52)
// The first four "before" runs sat beside a tree that also placed each batch of the merge one by one in the lists
// (no whole fetch at the first batch): 19.1 27.3 19.8 18.3 s, 7.6 9.5 7.6 6.8 s of main thread CPU, no sessions
// 14.8 15.8 s, 10,000 1.13 1.96 1.90 s. That tree was left: with the names of the file in an order of their own
// (i * 7919 % count, so that each part's rows scatter over the list) it took 39.8 s and 29.6 s of CPU against 24.6 s
// and 13.4 s with the whole fetch (21.9 s, 13.6 s in a later run), the list inserting run by run, each run moving
// every row after it and every persistent index. At 10,000 the wall times differ by no more than the noise.
//
// All of the above together (15 Dec 2026, one run each, alone in its own process, load 11): BM_WindowImport/10000/1
// 1.29 and 1.64 s, rss growth 59 MiB, tray open 7-26 ms; BM_WindowImport/100000/1 16.4 s (4.1 s of main thread CPU),
// rss 706 MiB (growth 511); BM_ImportEntries/10000 first_s 0.35 s, mean of three 0.43 s.
//
// Measured 15 Dec 2026, BM_ImportEntries/10000, this tree beside the one before the change, side by side: at load
// average 10 (8 cores), six pairs: first_s median 0.85 s (before 1.13 s), mean of the three iterations 0.53 s (before
// 0.78 s), so 0.37 s repeated (before 0.60 s); at load 5: first_s 0.42-0.60 s, median 0.52 s, repeated 0.26 s. The
// first import's extra is the heap growing: the allocator's search for room and the page faults of fresh memory,
// for the three copies of each object's values (the object, the store's row, the save's note).
// Measured again once those share one set of values (and equal dictionaries one copy), four pairs alternately at load
// 15-17: first_s 0.34-0.43 s, median 0.375 s (before 0.50-0.84 s, median 0.59 s); mean of the three iterations, median
// 0.37 s (before 0.40 s).
//
// The main loop during BM_WindowImport: longest_turn_ms is the longest time the main loop went without coming round
// (a 5 ms timer's longest gap, so a turn plus at most 5 ms), turns_over_100ms how many gaps passed 100 ms; goal: none
// (goal_turn_ms). Measured 16 Dec 2026, one run each, alone in its own process, with `uptime`'s load beside it
// (8 cores, other builds running):
//                               longest turn ms   turns > 100 ms   seconds   load
//   10,000 before                  254              1               1.73      12.0
//   10,000 now                      63-87           0               1.31-1.76  8-11
//   100,000 before               1,969              2              19.7       11.5-12.0
//   100,000 now                    290-297         32              17.6-22.4   6-7
// "Before": the first part of the save merged into the window fetched whole, listing (and making the objects and
// sessions of) all 100,000 saved profiles in one turn. Now a followed fetch lists only what the window's context
// has taken, so the list fills part by part, and the window's actions are held while the import runs (each part
// otherwise walked a selection of the whole import). Left over 100 ms at 100,000: each part of 2,000 still costs
// 100-300 ms at the end of a large list (placing the part in each of the controllers, the list's run-by-run
// insertion and its layout of every row); parts of 500 gave 5 turns over 100 ms (longest 383) but took 35 s.
// Measured again 16 Dec 2026 (perf over a run showed what each part's turn spent late in the list: the joined
// selection rebuilt from every selected row, the list's runs each moving every row after them, the row index made
// again for each part's new sessions, two layouts of every row, the first parts fetched whole over the store's
// 100,000 keys, and a walk of every session for "can any disconnect"), this tree beside the one before, alternately,
// each run alone in its own process, load 8-10 (8 cores, other builds running):
//                               longest turn ms   turns > 100 ms   seconds        rss MiB
//   100,000 before                 410, 469         37, 50          25.0, 24.4     767, 767
//   100,000 now                    230, 235          6,  3          14.2, 18.0     774, 771
//   10,000 before                   95,  96          0,  0           1.65, 1.93    118, 118
//   10,000 now                      85,  85          0,  0           1.70, 1.63    119, 119
// Now a part's turn holds one layout of the rows (the view's, O(rows) with a size asked per row: the section headers
// are lower than the items) and otherwise work in proportion to the part: late in the list, of a part's main thread
// time about a fifth each is that layout, placing the part in the two controllers and making its 2,000 sessions.
// Left over 100 ms at 100,000: the last parts' turns at this load, and the tray menu's build over the library once
// the last part is in (a fetch of the untagged profiles among all 100,000, 100-150 ms a build).
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/ScriptingService.h"
#include "TarnTunnel/shell/StatusMenu.h"
#include "bench/support/EventCounter.h"
#include "bench/support/ImportFile.h"
#include "bench/support/MainLoopStalls.h"
#include "bench/support/ProcessFigures.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/SessionBus.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>

#include <memory>

#include <malloc.h>

using namespace tarn;

namespace {

constexpr int kTags = 20;

// The heap the process holds in use now, in MiB: apart from what the allocator keeps after the import's transient
// peak, which the resident size counts.
double heapInUseMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

QTemporaryDir &files()
{
    static QTemporaryDir folder;
    return folder;
}

std::shared_ptr<TunnelSession> fakeSession(Profile &profile)
{
    return dispatch::MainQueue::makeShared<TunnelSession>(profile, std::make_unique<test::FakeLauncher>(),
                                                          [](const QString &, const QUuid &, const QUuid &,
                                                             const QString &) {});
}

// The user's import of the file into a fresh store (read, imported and saved on a worker, the store's view context
// taking the save), without a window.
void BM_ImportEntries(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString path = bench::importFile(files().path(), count, kTags);
    if (path.isEmpty()) {
        state.SkipWithError("no import file");
        return;
    }
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        Paths::setOverrideRoot(root.path());
        auto stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("library.sqlite")));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const auto outcome = test::importFile(stack->viewContext(), path);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        if (outcome.imported != count)
            state.SkipWithError("not every entry was imported");
        if (first)
            state.counters["first_s"] = seconds;
        first = false;
        stack.reset();
        state.ResumeTiming();
    }
    state.counters["goal_s"] = 0.5;
}
BENCHMARK(BM_ImportEntries)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WindowImport(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool withSessions = state.range(1) != 0;
    const QString path = bench::importFile(files().path(), count, kTags);
    if (path.isEmpty()) {
        state.SkipWithError("no import file");
        return;
    }
    test::SessionBus bus;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        Paths::setOverrideRoot(root.path());
        auto stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("library.sqlite")));
        ostore::Context &context = stack->viewContext();
        SessionContainer::SessionFactory factory = &fakeSession;
        if (!withSessions)
            factory = [](Profile &) { return nullptr; };
        auto sessions = std::make_unique<SessionContainer>(context, std::move(factory), nullptr,
                                                           [](const QString &, const QUuid &, const QUuid &,
                                                              const QString &) {});
        QAction quit(QStringLiteral("Quit"));
        auto menu = std::make_unique<StatusMenu>(context, *sessions, QList<QAction *>{&quit}, true);
        auto scripting = std::make_unique<ScriptingService>(context, *sessions);
        scripting->registerOn(bus.connection(QStringLiteral("service")));
        scripting->ListTunnels(); // its index follows the store from now on
        auto window = std::make_unique<MainWindow>(*stack, *sessions);
        window->show();
        window->repaint();
        QCoreApplication::processEvents();
        const double before = bench::residentMegabytes();
        const double heapBefore = heapInUseMegabytes();
        auto panels = std::make_shared<test::FilePanels>(path);
        window->manageProfiles()->setBackupPanels(panels);
        ProfileListWidget *list = window->findChild<ProfileListWidget *>();
        bench::EventCounter painted(QEvent::Paint);
        list->view()->viewport()->installEventFilter(&painted);
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        // Until every row is listed and the list has been painted since. The import runs the event loop itself
        // until it ends, so the moment the last row comes is caught as it happens.
        int paintsWhenListed = -1;
        // The rows counted first: listing the profiles at each insertion cost the bench more than the list's own
        // work once the rows came in many runs.
        const auto noteListed = [&] {
            if (paintsWhenListed < 0 && list->model()->rowCount() >= count
                && int(list->model()->profiles().size()) >= count)
                paintsWhenListed = painted.count;
        };
        const QMetaObject::Connection listed =
            QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, noteListed);
        bench::MainLoopStalls stalls;
        window->manageProfiles()->importAction()->trigger();
        while (painted.count <= paintsWhenListed || paintsWhenListed < 0) {
            noteListed();
            if (panels->error)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        QObject::disconnect(listed);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double longestTurn = stalls.longestMs();
        const int stalled = stalls.overBound();

        state.PauseTiming();
        state.counters["longest_turn_ms"] = longestTurn;
        state.counters["turns_over_100ms"] = stalled;
        state.counters["goal_turn_ms"] = 100;
        if (panels->error)
            state.SkipWithError(qPrintable(*panels->error));
        QCoreApplication::processEvents();
        const double after = bench::residentMegabytes();
        state.counters["heap_growth_MiB"] = heapInUseMegabytes() - heapBefore;
        state.counters["seconds"] = seconds;
        state.counters["goal_s"] = count <= 10000 ? 2.0 : 20.0;
        state.counters["rss_growth_MiB"] = after - before;
        state.counters["rss_MiB"] = after;
        if (count <= 10000)
            state.counters["goal_growth_MiB"] = 150;
        else
            state.counters["goal_rss_MiB"] = 1024;

        // The tray menu opened over the library: rebuilt, shown, and its largest submenu shown.
        QElapsedTimer tray;
        tray.start();
        menu->rebuild();
        Q_EMIT menu->menu()->aboutToShow();
        QMenu *largest = nullptr;
        for (QAction *action : menu->menu()->actions()) {
            if (action->menu() && !largest)
                largest = action->menu();
        }
        if (largest)
            Q_EMIT largest->aboutToShow();
        state.counters["tray_open_ms"] = double(tray.nsecsElapsed()) / 1e6;
        state.counters["tray_items"] = largest ? largest->actions().size() : 0;
        if (count <= 10000)
            state.counters["goal_tray_ms"] = 200;

        // What of the resident growth is memory the allocator keeps after the import's transient peak: the same
        // figure once it has handed its free pages back.
        malloc_trim(0);
        state.counters["rss_growth_trimmed_MiB"] = bench::residentMegabytes() - before;

        list->view()->viewport()->removeEventFilter(&painted);
        window.reset();
        scripting.reset();
        menu.reset();
        sessions.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        stack.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowImport)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

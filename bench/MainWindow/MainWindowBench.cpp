// Goals, 800x600 list: first fill (fetch and model) < 60 ms; one search keystroke to the repainted list < 50 ms;
// one store change (a rename that moves a row) applied as row updates < 5 ms, also with all 10,000 rows selected;
// painting the full viewport and scrolling by a page < 8 ms each; the model and view add < 10 MB to the store.
#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "bench/support/LibraryStore.h"
#include "bench/support/ProcessFigures.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <utility>
#include <unistd.h>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;

struct Library : bench::LibraryStore
{
    Library()
        : LibraryStore(kProfiles, 20)
    {
    }

    std::unique_ptr<ProfileListWidget> makeList()
    {
        auto list = std::make_unique<ProfileListWidget>(*stack, *sessions, events);
        list->resize(800, 600);
        list->show();
        QCoreApplication::processEvents();
        return list;
    }

    AppEvents events;
};

Library &library()
{
    static Library shared;
    return shared;
}

void BM_FirstFill(benchmark::State &state)
{
    Library &lib = library();
    for (auto _ : state) {
        ProfileListWidget list(*lib.stack, *lib.sessions, lib.events);
        benchmark::DoNotOptimize(list.model()->rowCount());
    }
}
BENCHMARK(BM_FirstFill)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State &state)
{
    auto list = library().makeList();
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        list->setSearchText(narrow ? QStringLiteral("Profile 12") : QStringLiteral("Profile 1"));
        list->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// The store's part of the same keystroke: the refetch alone, on a bare controller.
void BM_SearchKeystrokeStoreOnly(benchmark::State &state)
{
    Library &lib = library();
    ostore::FetchRequest request{Profile::entityName(), Profile::tunnelPredicate(), Profile::sortDescriptors(), 0, 0};
    ostore::ResultsController bare(lib.stack->viewContext(), request, QStringLiteral("pinned"));
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        const QString word = narrow ? QStringLiteral("Profile 12") : QStringLiteral("Profile 1");
        std::vector<ostore::Predicate> parts{Profile::tunnelPredicate()};
        for (const QString &piece : word.split(u' '))
            parts.push_back(Profile::searchPredicate(QStringLiteral("(?s).*(") + piece + QStringLiteral(")+.*")));
        coredata::performRefetch(bare, ostore::Predicate::And(std::move(parts)));
    }
}
BENCHMARK(BM_SearchKeystrokeStoreOnly)->Unit(benchmark::kMillisecond);

// Renames a profile to the top of its section and back, one change per iteration, each posted to the results
// controllers as one batch; `afterChange` may report the iteration's time.
void renameBackAndForth(benchmark::State &state, const std::function<void()> &afterChange = {})
{
    ostore::Context &context = library().stack->viewContext();
    Profile *profile = Profile::named(QStringLiteral("Profile 5001 Zoë"), &context);
    bool early = false;
    for (auto _ : state) {
        early = !early;
        profile->setName(early ? QStringLiteral("A first") : QStringLiteral("Profile 5001 Zoë"));
        context.processPendingChanges();
        if (afterChange)
            afterChange();
    }
    context.rollback();
}

void BM_RenameMovesARow(benchmark::State &state)
{
    auto list = library().makeList();
    renameBackAndForth(state);
}
BENCHMARK(BM_RenameMovesARow)->Unit(benchmark::kMillisecond);

// Only the list's part of the same change: from the batch's start (the store's controller has already worked out
// the change) to the rows, selection and actions being brought in line; with argument 1 every row is selected.
void BM_RenameAppliedAsRowUpdates(benchmark::State &state)
{
    auto list = library().makeList();
    if (state.range(0) != 0) {
        QList<QUuid> all;
        for (const Profile *profile : list->model()->profiles())
            all.append(profile->uuid());
        list->restoreSelection(all, 0);
        state.counters["selected"] = double(list->selectedProfiles().size());
    }
    QElapsedTimer timer;
    qint64 nanoseconds = 0;
    QObject::connect(list->model(), &ProfileListModel::storeChangeBegins, list.get(), [&] { timer.start(); });
    QObject::connect(list->model(), &ProfileListModel::storeChangeApplied, list.get(),
                     [&] { nanoseconds = timer.nsecsElapsed(); });
    renameBackAndForth(state, [&] { state.SetIterationTime(double(std::exchange(nanoseconds, 0)) / 1e9); });
}
BENCHMARK(BM_RenameAppliedAsRowUpdates)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same change with no list: what the store's own results controllers (the session registry's and a bare one
// like the list's) cost, which the list's figure above includes.
void BM_RenameMovesARowStoreOnly(benchmark::State &state)
{
    ostore::FetchRequest request{Profile::entityName(), Profile::tunnelPredicate(), Profile::sortDescriptors(), 0, 0};
    ostore::ResultsController bare(library().stack->viewContext(), request, QStringLiteral("pinned"));
    bare.performFetch();
    renameBackAndForth(state);
}
BENCHMARK(BM_RenameMovesARowStoreOnly)->Unit(benchmark::kMillisecond);

void BM_PaintViewport(benchmark::State &state)
{
    auto list = library().makeList();
    for (auto _ : state)
        list->view()->viewport()->repaint();
}
BENCHMARK(BM_PaintViewport)->Unit(benchmark::kMillisecond);

void BM_ScrollByPage(benchmark::State &state)
{
    auto list = library().makeList();
    QScrollBar *bar = list->view()->verticalScrollBar();
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        list->view()->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollByPage)->Unit(benchmark::kMillisecond);

// Meaningful run alone (--benchmark_filter=Memory): after the others the allocator hands back pages they freed.
void BM_MemoryOfModelAndView(benchmark::State &state)
{
    Library &lib = library();
    double added = 0;
    for (auto _ : state) {
        const double before = bench::residentMegabytes();
        auto list = lib.makeList();
        added = bench::residentMegabytes() - before;
    }
    state.counters["MB"] = added;
}
BENCHMARK(BM_MemoryOfModelAndView)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

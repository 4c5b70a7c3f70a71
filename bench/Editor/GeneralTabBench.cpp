// Goals, for a profile with 50 forwardings in a store of 10,000 profiles: configuring the general tab (fetch, model,
// first layout) <= 30 ms; adding, duplicating or drop-reordering one row <= 16 ms; validating all 50 rows <= 5 ms.
#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/ForwardingTableView.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "bench/support/LibraryStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMimeData>

#include <memory>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;
constexpr int kRows = 50;

// A saved store of 10,000 profiles with two forwardings each, the first of them with 50.
struct Library : bench::BenchStore
{
    Library()
    {
        ostore::Context &context = stack->viewContext();
        for (int i = 0; i < kProfiles; ++i) {
            auto *profile = context.insert<Profile>();
            profile->setName(QStringLiteral("Profile %1").arg(i));
            profile->setAddress(QStringLiteral("host%1.example.net").arg(i));
            profile->setPort(22);
            const int rows = i == 0 ? kRows : 2;
            for (int f = 0; f < rows; ++f) {
                auto *forwarding = context.insert<Forwarding>();
                forwarding->setType(ForwardingType(f % 3));
                forwarding->setBindPort(10000 + f);
                forwarding->setTargetAddress(QStringLiteral("localhost"));
                forwarding->setTargetPort(80 + f);
                forwarding->setPriority(qint16(f));
                forwarding->setProfile(profile);
            }
            if (i == 0)
                edited = profile;
        }
        context.save();
        id = edited->objectID();
    }

    // The edited profile as a new editor context sees it.
    Profile *profileIn(ostore::Context &context) const { return static_cast<Profile *>(context.existingObject(id)); }

    Profile *edited = nullptr;
    ostore::ObjectID id;
};

Library &library()
{
    static Library shared;
    return shared;
}

// An editor as the window makes it: a new context, the profile looked up, the tab configured and laid out.
struct Editor
{
    Editor()
        : context(library().stack->newContext())
    {
        tab.resize(800, 600);
        tab.configure(library().profileIn(*context), *context);
        tab.show();
        QApplication::processEvents();
    }

    std::shared_ptr<ostore::Context> context;
    GeneralEditingViewController tab;
};

// The window's tab exists; each appearance makes a new context and configures the tab for the profile.
void BM_ConfigureGeneralTab(benchmark::State &state)
{
    library();
    GeneralEditingViewController tab;
    tab.resize(800, 600);
    tab.show();
    QApplication::processEvents();
    for (auto _ : state) {
        auto context = library().stack->newContext();
        tab.configure(library().profileIn(*context), *context);
        QApplication::processEvents();
        benchmark::DoNotOptimize(tab.forwardingModel()->rowCount());
        state.PauseTiming();
        tab.setProfile(nullptr);
        context.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConfigureGeneralTab)->Unit(benchmark::kMillisecond);

void BM_AddRow(benchmark::State &state)
{
    Editor editor;
    editor.tab.table()->selectNearestRow(25);
    for (auto _ : state) {
        editor.tab.newForwarding();
        QApplication::processEvents();
        state.PauseTiming();
        editor.context->rollback();
        editor.context->processPendingChanges();
        editor.tab.table()->selectNearestRow(25);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddRow)->Unit(benchmark::kMillisecond);

void BM_DuplicateRow(benchmark::State &state)
{
    Editor editor;
    for (auto _ : state) {
        state.PauseTiming();
        editor.tab.table()->selectNearestRow(25);
        state.ResumeTiming();
        editor.tab.duplicateForwarding();
        QApplication::processEvents();
        state.PauseTiming();
        editor.context->rollback();
        editor.context->processPendingChanges();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DuplicateRow)->Unit(benchmark::kMillisecond);

void BM_DropReorderRow(benchmark::State &state)
{
    Editor editor;
    ForwardingTableModel &model = *editor.tab.forwardingModel();
    int from = 0;
    for (auto _ : state) {
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(from, 1)}));
        model.dropMimeData(data.get(), Qt::MoveAction, kRows, 0, {});
        QApplication::processEvents();
        from = (from + 7) % kRows;
    }
}
BENCHMARK(BM_DropReorderRow)->Unit(benchmark::kMillisecond);

void BM_ValidateAllRows(benchmark::State &state)
{
    Editor editor;
    for (auto _ : state)
        benchmark::DoNotOptimize(editor.tab.validateForwardingRows(false));
}
BENCHMARK(BM_ValidateAllRows)->Unit(benchmark::kMicrosecond);

} // namespace

// Goals, 10,000 profiles and 200 tags: the main window made and first painted < 300 ms; the detail pane swapped to
// an editor on a profile with 10 forwardings and shown < 100 ms, and back < 20 ms; every action's state recomputed
// with 1,000 selected rows < 5 ms (it runs on every selection change): the list's own actions and the window's menu
// entries, and the window's part alone.
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "bench/support/LibraryStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;
constexpr int kTags = 200;

struct Library : bench::LibraryStore
{
    Library()
        : LibraryStore(kProfiles, 20, kTags)
    {
        // The edited profile has 10 forwardings: the library's 3 and 7 more.
        ostore::Context &context = stack->viewContext();
        Profile *edited = Profile::named(QStringLiteral("Profile 5001 Zoë"), &context);
        for (int f = 3; f < 10; ++f) {
            auto *forwarding = context.insert<Forwarding>();
            forwarding->setBindPort(20000 + f);
            forwarding->setTargetAddress(QStringLiteral("localhost"));
            forwarding->setTargetPort(8000 + f);
            forwarding->setPriority(qint16(f));
            forwarding->setProfile(edited);
        }
        context.save();
    }

    std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>(*stack, *sessions);
        window->show();
        window->repaint();
        return window;
    }
};

Library &library()
{
    static Library shared;
    return shared;
}

void selectFirstRows(ProfileListWidget &list, int count, benchmark::State &state)
{
    QList<QUuid> ids;
    for (int row = 0; ids.size() < count && row < list.model()->rowCount(); ++row) {
        if (Profile *profile = list.model()->profileAt(row))
            ids.append(profile->uuid());
    }
    list.restoreSelection(ids, 0);
    if (int(list.selectedProfiles().size()) != count)
        state.SkipWithError("the rows were not selected");
}

void BM_WindowMadeAndFirstPainted(benchmark::State &state)
{
    Library &lib = library();
    for (auto _ : state) {
        auto window = lib.makeWindow();
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowMadeAndFirstPainted)->Unit(benchmark::kMillisecond);

// Settings… on the profile with 10 forwardings: the editor made, set up, swapped in and painted; then Cancel back to
// the information pane, painted.
void BM_DetailSwappedToTheEditorAndBack(benchmark::State &state)
{
    auto window = library().makeWindow();
    ManageProfilesWidget &manage = *window->manageProfiles();
    Profile *edited = Profile::named(QStringLiteral("Profile 5001 Zoë"), &library().stack->viewContext());
    if (!edited || edited->forwardings().size() != 10) {
        state.SkipWithError("no profile with 10 forwardings");
        return;
    }
    QElapsedTimer timer;
    double toEditor = 0;
    double back = 0;
    for (auto _ : state) {
        timer.start();
        manage.editProfile(*edited);
        window->repaint();
        const qint64 opened = timer.nsecsElapsed();
        window->hostSettingsEditor()->cancelHost();
        window->repaint();
        const qint64 closed = timer.nsecsElapsed();
        state.SetIterationTime(double(closed) / 1e9);
        toEditor += double(opened) / 1e6;
        back += double(closed - opened) / 1e6;
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["to editor ms"] = toEditor / double(state.iterations());
    state.counters["back ms"] = back / double(state.iterations());
}
BENCHMARK(BM_DetailSwappedToTheEditorAndBack)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ActionStatesWith1000SelectedRows(benchmark::State &state)
{
    auto window = library().makeWindow();
    ProfileListWidget &list = *window->manageProfiles()->profileList();
    selectFirstRows(list, 1000, state);
    // What a selection change runs: the list's own actions, then the window's menu entries.
    for (auto _ : state) {
        list.updateActions();
        window->updateActions();
    }
}
BENCHMARK(BM_ActionStatesWith1000SelectedRows)->Unit(benchmark::kMillisecond);

// The window's part alone: the menu entries from the panes' states and the action rows.
void BM_MenuEntryStatesWith1000SelectedRows(benchmark::State &state)
{
    auto window = library().makeWindow();
    selectFirstRows(*window->manageProfiles()->profileList(), 1000, state);
    for (auto _ : state)
        window->updateActions();
}
BENCHMARK(BM_MenuEntryStatesWith1000SelectedRows)->Unit(benchmark::kMillisecond);

} // namespace

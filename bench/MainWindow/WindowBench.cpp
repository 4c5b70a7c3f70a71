// Goals, 10,000 profiles and 200 tags: the main window made and first painted < 300 ms; the detail pane swapped to
// an editor on a profile with 10 forwardings and shown < 100 ms, and back < 20 ms; every action's state recomputed
// with 1,000 selected rows < 5 ms (it runs on every selection change): the list's own actions and the window's menu
// entries, and the window's part alone; Save of an edit in the editor to the information pane painted < 30 ms, the
// process's first save included (first_ms: run it alone, --benchmark_filter=SaveOfAnEdit); Down and Page_Down in
// the list, from the key to the window repainted with the information pane on the new profile, < 10 ms and < 8 ms
// (paints_per_key counts the widgets painted per key).
//
// Measured 16 Dec 2026, this tree beside the one before, alternately, three pairs at load 10.7-11.3 (8 cores, other
// builds running):          before            now
//   SaveOfAnEdit            58-69 ms          26-32 ms   (first_ms 77-85 before, 50-52 now; Save itself 47-53 / 19-22)
//   DownInTheList           28-33 ms          7.2-9.1 ms
//   PageDownInTheList       25-37 ms          10.7-11.6 ms
// Before, each key ran three walks of the library: the information pane found its profile by UUID through every
// profile (sorted, so to the end) and its forwardings through all 30,000 forwardings, and the connect-all and
// disconnect-all states asked every listed profile for its session (no session can disconnect: all 10,000). Save
// made every profile of the library twice over, in the editor's context (the forwarding table's fetch, and the
// name check) and in a reader made to compare the options, and the editor's close destroyed them again. Left: the
// name check still walks the library in the editor's context; the rest of a key is the list's own repaint.
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "bench/support/LibraryStore.h"

#include <benchmark/benchmark.h>

#include "bench/support/EventCounter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>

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

// An edit of the name saved from the editor on the profile with 10 forwardings, to the information pane painted in
// its place. The editor is opened outside the measure.
void BM_SaveOfAnEdit(benchmark::State &state)
{
    auto window = library().makeWindow();
    ManageProfilesWidget &manage = *window->manageProfiles();
    ostore::Context &context = library().stack->viewContext();
    const QUuid uuid = Profile::named(QStringLiteral("Profile 5001 Zoë"), &context)->uuid();
    QElapsedTimer timer;
    double first = -1;
    double saveOnly = 0;
    bool renamed = false;
    for (auto _ : state) {
        state.PauseTiming();
        manage.editProfile(*Profile::withUUID(uuid, &context));
        window->repaint();
        HostSettingsViewController *editor = window->hostSettingsEditor();
        renamed = !renamed;
        editor->nameField()->setText(renamed ? QStringLiteral("Profile 5001 Zoë edited") : QStringLiteral("Profile 5001 Zoë"));
        state.ResumeTiming();
        timer.start();
        if (!editor->saveDocument())
            state.SkipWithError("the edit was not saved");
        saveOnly += double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::processEvents();
        window->repaint();
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(milliseconds / 1e3);
        if (first < 0)
            first = milliseconds;
        if (window->hostSettingsEditor())
            state.SkipWithError("the editor stayed");
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["first_ms"] = first;
    state.counters["save_only_ms"] = saveOnly / double(state.iterations());
    state.counters["goal_ms"] = 30;
}
BENCHMARK(BM_SaveOfAnEdit)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One key to the list, and what it makes the window do before the next: the selection's follow-ups and the repaint.
void keyStepsInTheList(benchmark::State &state, Qt::Key key, double goal)
{
    auto window = library().makeWindow();
    ProfileListWidget &list = *window->manageProfiles()->profileList();
    QListView *view = list.view();
    view->setFocus();
    selectFirstRows(list, 1, state);
    view->setCurrentIndex(view->selectionModel()->selectedIndexes().value(0));
    QCoreApplication::processEvents();
    window->repaint();
    bench::EventCounter paints(QEvent::Paint);
    qApp->installEventFilter(&paints);
    const int lastRow = list.model()->rowCount() - 1;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &release);
        QCoreApplication::processEvents();
        if (view->currentIndex().row() >= lastRow - 100) {
            state.PauseTiming();
            const int counted = paints.count;
            selectFirstRows(list, 1, state);
            view->setCurrentIndex(view->selectionModel()->selectedIndexes().value(0));
            QCoreApplication::processEvents();
            paints.count = counted;
            state.ResumeTiming();
        }
    }
    qApp->removeEventFilter(&paints);
    state.counters["paints_per_key"] = double(paints.count) / double(state.iterations());
    state.counters["goal_ms"] = goal;
}

void BM_DownInTheList(benchmark::State &state)
{
    keyStepsInTheList(state, Qt::Key_Down, 10);
}
BENCHMARK(BM_DownInTheList)->Unit(benchmark::kMillisecond);

void BM_PageDownInTheList(benchmark::State &state)
{
    keyStepsInTheList(state, Qt::Key_PageDown, 8);
}
BENCHMARK(BM_PageDownInTheList)->Unit(benchmark::kMillisecond);

} // namespace

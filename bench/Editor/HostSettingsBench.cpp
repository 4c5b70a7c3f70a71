// Goals, for a profile with 50 forwardings in a store of 10,000 profiles: opening the editor (construct, setup,
// show, first paint) <= 100 ms; saving a changed profile, with the view context's merge and the session registry's
// rebuild, <= 30 ms; Cancel <= 10 ms.
#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "bench/support/LibraryStore.h"
#include "bench/support/ProfileLibrary.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

using namespace tarn;
using Mode = HostSettingsViewController::Mode;

namespace {

constexpr int kProfiles = 10000;
constexpr int kRows = 50;

// The saved library, the edited profile with 50 forwardings, and the registry of sessions over the view context.
struct EditorLibrary : bench::BenchStore
{
    EditorLibrary()
        : bench::BenchStore(QStringLiteral("editor.sqlite"))
    {
        ostore::Context &context = stack->viewContext();
        bench::fillProfileLibrary(context, kProfiles - 1);
        edited = context.insert<Profile>();
        edited->setName(QStringLiteral("Edited"));
        edited->setAddress(QStringLiteral("edited.example.net"));
        for (int f = 0; f < kRows; ++f) {
            auto *forwarding = context.insert<Forwarding>();
            forwarding->setBindPort(20000 + f);
            forwarding->setTargetAddress(QStringLiteral("localhost"));
            forwarding->setTargetPort(80 + f);
            forwarding->setPriority(qint16(f));
            forwarding->setProfile(edited);
        }
        context.save();
        // A session for the edited profile only (ten thousand would each hold open files); it runs nothing, but its
        // launch settings are rebuilt by each save as the application's are.
        const QUuid editedUUID = edited->uuid();
        const auto quiet = [](const QString &, const QUuid &, const QUuid &, const QString &) {};
        const auto factory = [editedUUID, quiet](Profile &profile) -> std::shared_ptr<TunnelSession> {
            if (profile.uuid() != editedUUID)
                return nullptr;
            return dispatch::MainQueue::makeShared<TunnelSession>(profile, std::make_unique<test::FakeLauncher>(),
                                                                  quiet);
        };
        sessions = std::make_unique<SessionContainer>(context, factory, nullptr, quiet);
    }

    std::unique_ptr<HostSettingsViewController> open() const
    {
        auto editor = std::make_unique<HostSettingsViewController>(*stack, *sessions, nullptr);
        editor->resize(900, 640);
        editor->setup(Mode::editing, edited);
        editor->show();
        QApplication::processEvents();
        return editor;
    }

    std::unique_ptr<SessionContainer> sessions;
    Profile *edited = nullptr;
};

EditorLibrary &library()
{
    static EditorLibrary shared;
    return shared;
}

void BM_OpenEditor(benchmark::State &state)
{
    library();
    for (auto _ : state) {
        auto editor = library().open();
        benchmark::DoNotOptimize(editor->profile());
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond);

void BM_SaveChangedProfile(benchmark::State &state)
{
    library();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = library().open();
        editor->profile()->setUser(QStringLiteral("user%1").arg(++round % 2));
        state.ResumeTiming();
        const bool closed = editor->saveDocument();
        state.PauseTiming();
        if (!closed)
            state.SkipWithError("the save did not go through");
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveChangedProfile)->Unit(benchmark::kMillisecond);

void BM_Cancel(benchmark::State &state)
{
    library();
    for (auto _ : state) {
        state.PauseTiming();
        auto editor = library().open();
        editor->profile()->setUser(QStringLiteral("someone else"));
        state.ResumeTiming();
        editor->cancelHost();
        state.PauseTiming();
        editor.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Cancel)->Unit(benchmark::kMillisecond);

} // namespace

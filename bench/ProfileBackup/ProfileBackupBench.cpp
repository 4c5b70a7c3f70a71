// Goals: export of 10,000 profiles <= 0.2 s, import of them <= 1 s. An import through the window's road (read, import
// and save on a worker, progress shown) keeps the main loop turning: no stall of it longer than 100 ms, at 10,000
// and at 100,000 entries (one forwarding each); its first progress step comes at once (<= 50 ms), so that the
// window can show from 0.5 s on.
// Measured 15 Dec 2026, 8 cores shared with other builds (load average 10-11), this tree beside the one before the
// change, side by side, three runs each: BM_ImportShowingProgress longest stall at 10,000: 5, 8, 15 ms (before 54,
// 56, 63 ms); at 100,000: 24, 31, 116 ms, median 31 ms (before 299, 360, 549 ms). The stall was the save's whole
// note copied into the window's context and freed again in one turn; it now travels by move and the window's
// objects are made from the values it brings. At load 18 single runs still reach 170-225 ms with no main-thread job
// above 40 ms: the main thread is then not scheduled. BM_Import (first in the process) at load 14, side by side,
// medians of three: replacing:0 3.5 s wall, 1.50 s CPU (before 4.8 s, 2.17 s); replacing:1 2.9 s, 1.54 s CPU
// (before 5.0 s, 2.12 s): over the goal while the machine is this loaded, most of it the heap's first growth.
// BM_Export and BM_Import run the export and the import as the window does (the file chosen, the run to its end,
// the import's save taken by the view context); the BM_Import figures above were taken of a direct import on the
// main thread before.
#include "TarnTunnel/model/BackupModule.h"
#include "bench/support/ProfileLibrary.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "tests/TarnTunnel/model/BackupRuns.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

using namespace tarn;

namespace {

constexpr int kProfiles = 10000;

// Every duplicate is replaced, asked once.
class ReplaceAll : public ImportingAlert
{
public:
    int runModal(const QString &) override { return ImportingAlert::replace; }
    bool applyToAll() const override { return true; }
};

// The application's folders under a temporary root, and a store holding the library the export reads.
struct Library
{
    Library()
    {
        Paths::setOverrideRoot(root.path());
        setImportingAlertFactory([] { return std::make_unique<ReplaceAll>(); });
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("library.sqlite")));
        ostore::Context &context = stack->viewContext();
        bench::fillProfileLibrary(context, kProfiles);
        profiles = *Profile::allTunnels(&context);
        file = root.filePath(QStringLiteral("backup.tarnssh"));
        if (test::exportFile(profiles, file))
            std::abort();
    }

    QTemporaryDir root;
    std::unique_ptr<ProfileStack> stack;
    std::vector<Profile *> profiles;
    QString file;
};

Library &library()
{
    static Library shared;
    return shared;
}

void BM_Export(benchmark::State &state)
{
    Library &lib = library();
    const QString path = lib.root.filePath(QStringLiteral("export.tarnssh"));
    for (auto _ : state) {
        if (test::exportFile(lib.profiles, path)) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the backup file and imports it into a fresh store: an empty one, where every profile is added, or
// (replacing:1) one that took the file once already, where every profile matches one stored and replaces it.
void BM_Import(benchmark::State &state)
{
    Library &lib = library();
    const bool replacing = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto stack = std::make_unique<ProfileStack>(dir.filePath(QStringLiteral("TarnSSH.sqlite")));
        if (replacing)
            test::importFile(stack->viewContext(), lib.file);
        state.ResumeTiming();

        const auto outcome = test::importFile(stack->viewContext(), lib.file);
        if (outcome.imported != kProfiles || outcome.error
            || (replacing ? importState().replaced : importState().added) != kProfiles) {
            state.SkipWithError("the import did not take every profile");
            return;
        }

        state.PauseTiming();
        stack.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}
BENCHMARK(BM_Import)->ArgName("replacing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// The import file of `count` entries with one forwarding each, written once per run.
const QString &entriesFile(int count)
{
    static std::map<int, QString> files;
    static QTemporaryDir folder;
    auto &path = files[count];
    if (path.isEmpty()) {
        QJsonArray entries;
        for (int i = 0; i < count; ++i) {
            entries.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("Profile %1").arg(i)},
                {QStringLiteral("address"), QStringLiteral("host%1.example.net").arg(i)},
                {QStringLiteral("forwardings"),
                 QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                        {QStringLiteral("bindPort"), 10000 + i % 50000},
                                        {QStringLiteral("targetAddress"), QStringLiteral("localhost")},
                                        {QStringLiteral("targetPort"), 80}}}}});
        }
        path = folder.filePath(QStringLiteral("entries-%1.json").arg(count));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) < 0)
            std::abort();
    }
    return path;
}

// The file chosen, the progress steps timed, the alerts passed over.
class TimedPanels : public BackupPanels
{
public:
    class Steps : public BackupProgress
    {
    public:
        explicit Steps(TimedPanels &panels)
            : m_panels(panels)
        {
        }
        void setStep(const QString &, qint64, qint64, bool) override
        {
            if (m_panels.firstStep < 0)
                m_panels.firstStep = m_panels.clock.elapsed();
        }

    private:
        TimedPanels &m_panels;
    };

    std::optional<QString> chooseExportFile(const QString &) override { return std::nullopt; }
    std::optional<QString> chooseImportFile() override
    {
        clock.start();
        return file;
    }
    void showError(const QString &) override { failed = true; }
    void showImportResult(bool, const QString &, const QString &) override {}
    std::unique_ptr<BackupProgress> showProgress(const QString &, std::function<void()>) override
    {
        return std::make_unique<Steps>(*this);
    }

    QString file;
    QElapsedTimer clock;
    qint64 firstStep = -1;
    bool failed = false;
};

// From the file chosen to the result, into an empty store whose view context takes the save; the main loop's
// longest stall is the longest gap between two ticks of a timer that asks to run every millisecond.
void BM_ImportShowingProgress(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString &file = entriesFile(count);
    double longestStall = 0;
    double firstStep = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto stack = std::make_unique<ProfileStack>(dir.filePath(QStringLiteral("TarnSSH.sqlite")));
        TimedPanels panels;
        panels.file = file;
        QElapsedTimer sinceTick;
        qint64 stall = 0;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            stall = std::max(stall, sinceTick.restart());
        });
        state.ResumeTiming();

        sinceTick.start();
        ticks.start();
        std::optional<bool> ended;
        BackupModule::ImportHooks hooks;
        hooks.finished = [&ended](bool any) { ended = any; };
        const auto run = BackupModule::shared().startImport(panels, &stack->viewContext(), std::move(hooks));
        while (run && !ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const bool imported = ended.value_or(false);
        ticks.stop();
        stall = std::max(stall, sinceTick.elapsed());
        if (!imported || panels.failed || importState().added != count) {
            state.SkipWithError("the import did not take every profile");
            return;
        }

        state.PauseTiming();
        longestStall = std::max(longestStall, double(stall));
        firstStep = std::max(firstStep, double(panels.firstStep));
        stack.reset();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["stall_goal_ms"] = 100;
    state.counters["first_step_ms"] = firstStep;
    state.counters["first_step_goal_ms"] = 50;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ImportShowingProgress)->ArgName("entries")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1);

} // namespace

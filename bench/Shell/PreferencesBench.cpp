// The preferences window over real preferences, container and an idle synchronisation in a temporary folder.
#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/model/sync/TarnSync.h"
#include "TarnTunnel/shell/IdentitiesModel.h"
#include "TarnTunnel/shell/IdentitiesPreferencesPane.h"
#include "TarnTunnel/shell/PreferencesWindow.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tarn;

namespace {

// Answers every question with its first button, as a user confirming a delete.
class Confirming : public Prompter
{
public:
    int ask(const Alert &, QWidget *) override { return 0; }
};

struct Parts
{
    Parts()
    {
        Paths::setOverrideRoot(root.path());
        preferences = std::make_unique<TarnPreferences>();
        container = std::make_unique<AppGroupContainer>();
        stack = std::make_unique<ProfileStack>(root.filePath(QStringLiteral("TarnSSH.sqlite")));
        sync = std::make_unique<TarnSync>(
            [this] {
                return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack->store().path())}},
                                     stack->storePtr()};
            },
            std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    }
    ~Parts()
    {
        sync.reset();
        Paths::setOverrideRoot({});
    }
    PreferencesParts parts() { return {preferences.get(), sync.get(), container.get(), [] { return true; }}; }

    // `count` key files in the private-key folder, named so that they sort in the order made.
    void addKeys(int from, int count)
    {
        const QString folder = container->privateKeyURL().toLocalFile();
        for (int i = from; i < from + count; ++i) {
            QFile file(folder + QStringLiteral("/id_%1").arg(i, 5, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
    }

    QTemporaryDir root;
    std::unique_ptr<TarnPreferences> preferences;
    std::unique_ptr<AppGroupContainer> container;
    std::unique_ptr<ProfileStack> stack;
    std::unique_ptr<TarnSync> sync;
};

void BM_PreferencesWindowMadeAndFirstPainted(benchmark::State &state)
{
    Parts parts;
    parts.addKeys(0, 20);
    parts.container->reloadIdentities();
    for (auto _ : state) {
        PreferencesWindow window(parts.parts());
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        const QPixmap painted = window.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(BM_PreferencesWindowMadeAndFirstPainted)->Unit(benchmark::kMillisecond);

void BM_IdentitiesReloadOf1000Files(benchmark::State &state)
{
    Parts parts;
    parts.addKeys(0, 1000);
    IdentitiesPreferencesPane pane(*parts.container);
    pane.resize(600, 400);
    pane.show();
    QApplication::processEvents();
    for (auto _ : state) {
        parts.container->reloadIdentities(); // the model resets on the change signal
        benchmark::DoNotOptimize(pane.model()->rowCount());
    }
    state.counters["rows"] = pane.model()->rowCount();
}
BENCHMARK(BM_IdentitiesReloadOf1000Files)->Unit(benchmark::kMillisecond);

void BM_IdentitiesDeleteOf100RowsConfirmed(benchmark::State &state)
{
    Parts parts;
    parts.addKeys(0, 1000);
    parts.container->reloadIdentities();
    IdentitiesPreferencesPane pane(*parts.container);
    pane.resize(600, 400);
    pane.show();
    QApplication::processEvents();
    const auto previous = setPrompter(std::make_shared<Confirming>());
    for (auto _ : state) {
        state.PauseTiming();
        parts.addKeys(400, 100);
        parts.container->reloadIdentities();
        QItemSelection rows(pane.model()->index(400, 0), pane.model()->index(499, 2));
        pane.tableView()->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
        state.ResumeTiming();
        pane.deleteIdentities();
    }
    state.counters["rows"] = pane.model()->rowCount();
    setPrompter(previous);
}
BENCHMARK(BM_IdentitiesDeleteOf100RowsConfirmed)->Unit(benchmark::kMillisecond);

// Not a time: the work of the window still scheduled on the main queue's clock once it is closed (0 expected).
void BM_ScheduledWorkAfterClose(benchmark::State &state)
{
    Parts parts;
    dispatch::ScopedVirtualClock clock;
    const std::size_t before = clock.clock().pendingCount();
    std::size_t left = 0;
    for (auto _ : state) {
        auto *window = PreferencesWindow::showShared(parts.parts());
        clock.advance(std::chrono::seconds(3));
        window->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        left = clock.clock().pendingCount() - before;
    }
    state.counters["pending_after_close"] = double(left);
}
BENCHMARK(BM_ScheduledWorkAfterClose)->Iterations(5);

} // namespace

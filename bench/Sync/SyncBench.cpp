// Goals: 1,000 profiles saved one by one through a shared folder: <= 20 merges, <= 50 MB written, <= 25 s until the
// other side has them.
//
// Errors of the synchronisation go to standard error.
//
// Each case saves 1,000 profiles (3 forwardings and 2 tags each), one save per profile, with the event loop turning
// between saves as in the application, on the real clock. It then runs on until the synchronisation has been quiet
// for longer than the folder watch's latency, so that the merges the exports set off are counted too.
// - OneStore: one store and a local folder. Merges of the store and bytes the process wrote (write_bytes of
//   /proc/self/io: the store, its sync tables, events and baselines); kB_per_save: what the saves wrote, by save.
// - NoSync: the saves alone, without synchronisation: the store's own writes, for reference.
// - TwoStores: a second store shares the folder. The saving store's merges, the bytes both wrote, and the seconds
//   from the first save until the second store's view holds all 1,000.
#include "bench/support/ProcessFigures.h"
#include "bench/support/ProfileLibrary.h"

#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/sync/TarnSync.h"

#include <benchmark/benchmark.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <memory>

using namespace tarn;
using tarn::bench::spinFor;

namespace {

constexpr int kProfiles = 1000;
// Longer than the folder watch's latency: a merge that an export sets off has started by then.
constexpr qint64 kQuietMs = std::chrono::milliseconds(TarnSync::folderLatency).count() + 1500;
constexpr qint64 kLimitMs = 15 * 60 * 1000;

qint64 writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    }
    return 0;
}

// One machine: its own store and its synchronisation over the shared folder, counting its finished merges.
struct Machine
{
    Machine(const QString &folder, const QString &cloud)
        : stack(std::make_unique<ProfileStack>(folder % u"/TarnSSH.sqlite")),
          sync(std::make_unique<TarnSync>(
              [this] {
                  return SyncContainer{{{sqliteStoreType, QUrl::fromLocalFile(stack->store().path())}}, stack->storePtr()};
              },
              std::make_shared<spdlog::logger>("bench.sync", std::make_shared<spdlog::sinks::stderr_sink_mt>())))
    {
        QObject::connect(sync.get(), &TarnSync::lastSyncTimestampChanged, [this] {
            ++merges;
            sinceMerge.start();
        });
        sinceMerge.start();
        sync->start(ServiceType::folder, QUrl::fromLocalFile(cloud));
        waitIdle();
        if (!sync->ensemble() || !sync->ensemble()->isLeeched())
            std::abort();
    }
    ~Machine()
    {
        sync.reset();
        stack.reset();
    }
    void waitIdle()
    {
        while (sync->activeSyncCount() > 0)
            spinFor(std::chrono::milliseconds(5));
    }
    int profiles() { return stack->viewContext().count(Profile::fetchRequest()); }

    std::unique_ptr<ProfileStack> stack;
    std::unique_ptr<TarnSync> sync;
    int merges = 0;
    QElapsedTimer sinceMerge;
};

void saveProfile(ostore::Context &context, int i)
{
    bench::addLibraryProfile(context, i);
    context.save();
}

// The saves alone.
void BM_NoSync(benchmark::State &state)
{
    QTemporaryDir root;
    Paths::setOverrideRoot(root.path());
    ProfileStack stack(root.filePath(QStringLiteral("TarnSSH.sqlite")));
    for (auto _ : state) {
        const qint64 written = writtenBytes();
        for (int i = 0; i < kProfiles; ++i) {
            saveProfile(stack.viewContext(), i);
            QCoreApplication::processEvents();
        }
        state.counters["MB_written"] = double(writtenBytes() - written) / 1e6;
        state.counters["kB_per_save"] = double(writtenBytes() - written) / 1e3 / kProfiles;
    }
}
BENCHMARK(BM_NoSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void run(benchmark::State &state, bool twoStores)
{
    QTemporaryDir root;
    Paths::setOverrideRoot(root.path());
    const QString cloud = root.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    QDir().mkpath(root.filePath(QStringLiteral("a")));
    QDir().mkpath(root.filePath(QStringLiteral("b")));
    Machine a(root.filePath(QStringLiteral("a")), cloud);
    std::unique_ptr<Machine> b = twoStores ? std::make_unique<Machine>(root.filePath(QStringLiteral("b")), cloud) : nullptr;

    for (auto _ : state) {
        a.merges = 0;
        if (b)
            b->merges = 0;
        const qint64 written = writtenBytes();
        QElapsedTimer clock;
        clock.start();
        qint64 arrivedMs = -1, sentMs = -1;
        const QDir events(cloud % u"/TarnSyncData/events");
        auto arrived = [&] {
            if (sentMs < 0 && events.entryList(QDir::Files).size() >= kProfiles)
                sentMs = clock.elapsed();
            if (b && arrivedMs < 0 && b->profiles() == kProfiles)
                arrivedMs = clock.elapsed();
        };
        ostore::Context &context = a.stack->viewContext();
        for (int i = 0; i < kProfiles; ++i) {
            saveProfile(context, i);
            QCoreApplication::processEvents();
        }
        const qint64 savedMs = clock.elapsed();
        const qint64 writtenSaving = writtenBytes() - written;
        auto quiet = [&](Machine &m) { return m.sync->activeSyncCount() == 0 && m.sinceMerge.elapsed() > kQuietMs; };
        while (clock.elapsed() < kLimitMs && !(quiet(a) && (!b || quiet(*b)) && (!b || arrivedMs >= 0))) {
            spinFor(std::chrono::milliseconds(20));
            arrived();
        }
        state.counters["merges"] = a.merges;
        state.counters["MB_written"] = double(writtenBytes() - written) / 1e6;
        state.counters["MB_written_while_saving"] = double(writtenSaving) / 1e6;
        state.counters["kB_per_save"] = double(writtenSaving) / 1e3 / kProfiles;
        state.counters["s_saving"] = double(savedMs) / 1000.0;
        state.counters["s_until_sent"] = double(sentMs) / 1000.0;
        if (b) {
            state.counters["s_until_other_has_all"] = arrivedMs < 0 ? -1.0 : double(arrivedMs) / 1000.0;
            state.counters["merges_other"] = b->merges;
        }
    }
}

void BM_OneStore(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_OneStore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TwoStores(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(BM_TwoStores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

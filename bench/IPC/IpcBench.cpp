// Goals on the reference machine: a call with reply round trip of at most 10 us (median), at least 500,000 one-way
// calls per second, no CPU while a connection is idle, and a process's threads not growing with its connections
// (50 connected pairs on the few threads of the queue pool).
#include "Misc/Dispatch/SerialQueue.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"
#include "bench/support/ProcessFigures.h"
#include "tests/support/IgnoringResponder.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>


using namespace tarn::ipc;
using namespace tarn::xpc;
using tarn::bench::cpuNanoseconds;

namespace {

// The far side: answers the handshake and counts log lines.
class Peer final : public OpenSSHClientProtocol, public tarn::test::IgnoringResponder
{
public:
    void checkProtocolVersion(double, QString, CheckVersionReply result) override { result(true); }
    void didFailToLaunchWithError(QString) override {}
    void didLaunchWithEndpoint(Endpoint) override {}

    void reportLogWithLevel(qint64, QString) override
    {
        if (++lines == target) {
            std::lock_guard lock(mutex);
            done.notify_all();
        }
    }

    std::atomic<qint64> lines{0};
    std::atomic<qint64> target{-1};
    std::mutex mutex;
    std::condition_variable done;
};

struct Pair
{
    Pair(const Interface &interface)
    {
        auto anonymous = Connection::makeAnonymous();
        server = anonymous->connection;
        server->setExportedInterface(&interface);
        server->setExportedObject(peer);
        server->resume();
        client = Connection::toEndpoint(anonymous->endpoint);
        client->setRemoteInterface(&interface);
        client->resume();
    }
    ~Pair()
    {
        client->invalidate();
        server->invalidate();
    }
    std::shared_ptr<Peer> peer = std::make_shared<Peer>();
    std::shared_ptr<Connection> server, client;
};

void RoundTrip(benchmark::State &state)
{
    Pair pair(OpenSSHClientProtocol::interface());
    auto proxy = remoteProxy<TarnHelperClientProtocol>(*pair.client);
    std::mutex mutex;
    std::condition_variable answered;
    bool answer = false;
    const QString description = QStringLiteral("Embedded Helper 6.2 (r604)");
    for (auto _ : state) {
        proxy->checkProtocolVersion(6.2, description, [&](bool) {
            {
                std::lock_guard lock(mutex);
                answer = true;
            }
            // Outside the lock: the woken caller does not wait again for the mutex the replier still holds.
            answered.notify_one();
        });
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return answer; });
        answer = false;
    }
    state.counters["ends_on_one_thread"] = pair.server->queue().thread() == pair.client->queue().thread();
}
BENCHMARK(RoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void OneWayCalls(benchmark::State &state)
{
    Pair pair(SSHResponding::interface());
    auto proxy = remoteProxy<SSHResponding>(*pair.client);
    const QString line = QStringLiteral("debug1: Connection established.");
    const qint64 batch = state.range(0);
    qint64 sent = 0;
    for (auto _ : state) {
        pair.peer->target = sent + batch;
        for (qint64 i = 0; i < batch; ++i)
            proxy->reportLogWithLevel(5, line);
        sent += batch;
        std::unique_lock lock(pair.peer->mutex);
        pair.peer->done.wait(lock, [&] { return pair.peer->lines >= sent; });
    }
    state.SetItemsProcessed(sent);
}
BENCHMARK(OneWayCalls)->Arg(10000)->UseRealTime();

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The threads of this process with 50 connected pairs (100 connections), each pair having carried a call.
void ThreadsWithFiftyPairs(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<Pair>> pairs;
        std::atomic<int> answered = 0;
        for (int i = 0; i < 50; ++i) {
            pairs.push_back(std::make_unique<Pair>(OpenSSHClientProtocol::interface()));
            remoteProxy<TarnHelperClientProtocol>(*pairs.back()->client)
                ->checkProtocolVersion(6.2, QStringLiteral("Embedded Helper 6.2 (r604)"), [&](bool) { ++answered; });
        }
        while (answered.load() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.counters["threads"] = threadsOfThisProcess();
    }
}
BENCHMARK(ThreadsWithFiftyPairs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU nanoseconds a process spends over one second with a connection open and nothing to do.
void IdleConnection(benchmark::State &state)
{
    Pair pair(SSHResponding::interface());
    // Whatever the set-up left queued settles first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto _ : state) {
        const std::uint64_t before = cpuNanoseconds(::getpid(), ::gettid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["cpu_ns_per_idle_second"] = double(cpuNanoseconds(::getpid(), ::gettid()) - before);
    }
}
BENCHMARK(IdleConnection)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

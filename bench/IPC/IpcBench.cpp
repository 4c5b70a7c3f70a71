// Goals on the reference machine: a call with reply round trip of at most 1.2x the floor measured in the same run
// (two bare threads ping-ponging one packet over a SEQPACKET socketpair, each waiting in poll; RoundTrip prints
// ours, the floor and the ratio), at least 600,000 one-way calls per second, no CPU while a connection is idle, and a
// process's threads not growing with its connections (50 connected pairs on the few threads of the queue pool).
//
// Measured on 8 shared virtual CPUs, medians of 5 runs at a load average of 4.6-5.5: RoundTrip 71.7 us against a
// floor of 36.5 us (1.86x); ChainedRoundTrip 41.0 against 33.3 us (1.20x, runs from 1.10x to 1.33x); one-way calls
// 699k/s (164k-822k/s), and 841k/s (595k-893k/s) at a load of 8. Side by side with the build before one-way
// messages shared packets, alternating runs at a load of 7-17: one-way 838k/s against 308k/s; the round trips alike
// (ChainedRoundTrip 1.29x against 1.32x). Idle: no CPU; 50 pairs: 5 threads. RoundTrip's caller waits on a thread
// of its own, so each of its round trips wakes three threads where the floor wakes two: its ratio stays well above
// ChainedRoundTrip's, which compares like with like. The floor itself moves with the load (14 to 45 us), so only
// ratios taken in the same run mean anything.
//
// At idle (load < 2) on that machine a processor that sleeps wakes through the hypervisor, and any work between two
// messages (a microsecond of it is enough) doubled the round trip of two sleeping threads: ChainedRoundTrip 54-60 us
// against a floor of 21-23 us (2.4-2.6x). A queue that has sent a call now polls for up to 50 us before it sleeps,
// so the reply finds it awake: 20-26 us against 17-26 us (0.95-1.17x), and less CPU a trip than sleeping cost
// (ours_cpu_us 28-32 against 41-45; the floor's two threads 12-16). One-way messages and idle connections do not
// poll (IdleConnection: no CPU).
#include "Misc/Dispatch/SerialQueue.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"
#include "bench/support/ProcessFigures.h"
#include "tests/support/IgnoringResponder.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


using namespace tarn::ipc;
using namespace tarn::xpc;
using tarn::bench::cpuNanoseconds;
using tarn::bench::processCpuMicroseconds;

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

// Microseconds per round trip of one small packet between two bare threads over a SEQPACKET socketpair, each
// waiting for its packet in poll: the floor for a call with reply between two threads that sleep while they wait.
// `cpuPerTrip`, when given, gets the CPU microseconds the two threads spent a trip.
double bareRoundTripMicroseconds(int trips, double *cpuPerTrip = nullptr)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const auto bounce = [](int fd, bool first, int count) {
        char packet[64] = {};
        for (int i = 0; i < count; ++i) {
            if (first && ::send(fd, packet, sizeof packet, 0) < 0)
                return;
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, -1) != 1 || ::recv(fd, packet, sizeof packet, 0) <= 0)
                return;
            if (!first && ::send(fd, packet, sizeof packet, 0) < 0)
                return;
        }
    };
    const double cpuBefore = processCpuMicroseconds();
    std::thread far(bounce, fds[1], false, trips);
    const auto start = std::chrono::steady_clock::now();
    bounce(fds[0], true, trips);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    far.join();
    if (cpuPerTrip)
        *cpuPerTrip = (processCpuMicroseconds() - cpuBefore) / trips;
    ::close(fds[0]);
    ::close(fds[1]);
    return seconds * 1e6 / trips;
}

void RoundTrip(benchmark::State &state)
{
    Pair pair(OpenSSHClientProtocol::interface());
    auto proxy = remoteProxy<TarnHelperClientProtocol>(*pair.client);
    std::mutex mutex;
    std::condition_variable answered;
    bool answer = false;
    const QString description = QStringLiteral("Embedded Helper 6.2 (r604)");
    const auto start = std::chrono::steady_clock::now();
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
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6
                        / double(state.iterations());
    // The floor right after, on the same machine in the same minute.
    const double floor = bareRoundTripMicroseconds(int(std::clamp<qint64>(state.iterations(), 2000, 50000)));
    state.counters["ours_us"] = ours;
    state.counters["floor_us"] = floor;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal_ratio"] = 1.2;
    state.counters["ends_on_one_thread"] = pair.server->queue().thread() == pair.client->queue().thread();
}
BENCHMARK(RoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Calls with reply in a chain, each sent from the reply handler of the one before, on the client's queue: two
// threads (the two queues) pass the turn back and forth, as the bare floor's two threads do, so the ratio is the
// cost of the connection itself. RoundTrip above adds the hop to a caller that waits on its own thread.
void ChainedRoundTrip(benchmark::State &state)
{
    Pair pair(OpenSSHClientProtocol::interface());
    auto proxy = remoteProxy<TarnHelperClientProtocol>(*pair.client);
    const QString description = QStringLiteral("Embedded Helper 6.2 (r604)");
    constexpr int chain = 20000;
    std::mutex mutex;
    std::condition_variable finished;
    int left = 0;
    std::function<void(bool)> next = [&](bool) {
        std::unique_lock lock(mutex);
        if (--left == 0) {
            lock.unlock();
            finished.notify_one();
            return;
        }
        lock.unlock();
        proxy->checkProtocolVersion(6.2, description, next);
    };
    double ours = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            left = chain;
        }
        proxy->checkProtocolVersion(6.2, description, next);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return left == 0; });
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e6 / chain;
        cpu = (processCpuMicroseconds() - cpuBefore) / chain;
        state.SetIterationTime(ours * chain / 1e6);
    }
    double floorCpu = 0;
    const double floor = bareRoundTripMicroseconds(chain, &floorCpu);
    state.counters["ours_us"] = ours;
    state.counters["floor_us"] = floor;
    // What a trip costs the processors, ours with its threads polling while a reply is due.
    state.counters["ours_cpu_us"] = cpu;
    state.counters["floor_cpu_us"] = floorCpu;
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal_ratio"] = 1.2;
}
BENCHMARK(ChainedRoundTrip)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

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
    state.counters["goal_per_second"] = 600000;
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

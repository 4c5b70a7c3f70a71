// Goals: open and load < 300 ms, search <= 5 ms, one-profile save < 5 ms, memory < 60 MB.
#include "bench/support/ProcessFigures.h"
#include "tests/Platform/ObjectStore/TestModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

constexpr int kProfiles = 10000;

// Inserts 20 tags and kProfiles profiles, each profile with three forwardings and two tags,
// without saving; callers save. Bind ports repeat every 5,000 profiles: profiles 0 and 5000 both
// bind 10000 to 10002.
void fill(Context &c)
{
    std::vector<Tag *> tags;
    for (int i = 0; i < 20; ++i) {
        tags.push_back(c.insert<Tag>());
        tags.back()->setValue(QStringLiteral("name"), QStringLiteral("tag %1").arg(i));
    }
    for (int i = 0; i < kProfiles; ++i) {
        // The last argument is 32767 for every 50th profile (0, 50, 100, …) and i % 7 otherwise,
        // so profile 51 gets 2.
        auto *p = addProfile(c, QStringLiteral("Profile %1 Zoë").arg(i), i % 50 == 0 ? 32767 : i % 7);
        p->setValue(QStringLiteral("address"), QStringLiteral("host%1.example.net").arg(i));
        p->setValue(QStringLiteral("user"), QStringLiteral("user%1").arg(i % 100));
        p->setValue(QStringLiteral("port"), qint64(22 + i % 3));
        p->setValue(QStringLiteral("options"), QVariantMap{{QStringLiteral("ExitOnForwardFailure"), QStringLiteral("yes")},
                                                           {QStringLiteral("ServerAliveInterval"), QStringLiteral("15")},
                                                           {QStringLiteral("ServerAliveCountMax"), QStringLiteral("3")}});
        for (int f = 0; f < 3; ++f) {
            auto *fw = c.insert<Forwarding>();
            fw->setValue(QStringLiteral("bindPort"), qint64(10000 + i % 5000 + f));
            fw->setValue(QStringLiteral("targetPort"), qint64(80 + f));
            fw->setValue(QStringLiteral("targetAddress"), QStringLiteral("localhost"));
            fw->setToOne(QStringLiteral("profile"), p);
        }
        // Indices i % 20 and (i + 7) % 20 always differ, so each profile has two distinct tags:
        // profile 15 gets tags 15 and 2.
        p->setToMany(QStringLiteral("tags"), {tags[i % 20], tags[(i + 7) % 20]});
    }
}

// One library on disk that the read benchmarks open. A child process writes it, so that what the memory figure
// counts is the opened library alone.
struct Library
{
    TempStore t;
    double baselineMegabytes = 0;
    double loadedMegabytes = 0;
    Library()
    {
        // The parent drops its store before forking, so only the child has the library open while
        // it is written.
        t.store.reset();
        const pid_t child = fork();
        if (child == 0) {
            {
                auto store = Store::open(t.path(), t.model);
                fill(store->viewContext());
                store->viewContext().save();
            }
            // The inner scope closes the child's store first; _exit then skips static destructors
            // and atexit handlers, which would otherwise run on the child's copy of the parent's
            // state.
            _exit(0);
        }
        int status = 0;
        // The parent opens the file only after the child has finished writing it.
        waitpid(child, &status, 0);
        // Read before opening, so the difference from loadedMegabytes counts only the opened
        // library.
        baselineMegabytes = tarn::bench::residentMegabytes();
        t.open();
        // Fetching every entity loads all profiles, forwardings and tags before the second
        // reading.
        for (const auto &entity : {kProfile, kForwarding, kTag})
            t.view().fetch(request(entity));
        loadedMegabytes = tarn::bench::residentMegabytes();
    }
};

Library &library()
{
    static Library l;
    return l;
}

FetchRequest sortedProfiles()
{
    // Priority descending, then name ascending, compared case-insensitively by locale.
    return request(kProfile, {},
                   {{QStringLiteral("priority"), false},
                    {QStringLiteral("name"), true, SortDescriptor::Comparison::LocalizedCaseInsensitive}});
}

void OpenAndLoad(benchmark::State &state)
{
    auto &l = library();
    for (auto _ : state) {
        // Each iteration reopens the store, so the time covers the open plus one sorted fetch of
        // all profiles.
        l.t.reopen();
        benchmark::DoNotOptimize(l.t.view().fetch(sortedProfiles()).size());
    }
    state.counters["library_MB"] = l.loadedMegabytes - l.baselineMegabytes;
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(OpenAndLoad)->Unit(benchmark::kMillisecond);

void FetchAllSorted(benchmark::State &state)
{
    auto &c = library().t.view();
    // This fetch keeps the first load of the profiles out of the timed loop.
    c.fetch(request(kProfile));
    for (auto _ : state)
        benchmark::DoNotOptimize(c.fetch(sortedProfiles()).size());
}
BENCHMARK(FetchAllSorted)->Unit(benchmark::kMillisecond);

void MatchesSearch(benchmark::State &state)
{
    auto &c = library().t.view();
    c.fetch(request(kProfile));
    c.fetch(request(kForwarding));
    const QString pattern = QStringLiteral(".*99 zoe.*|.*10099.*");
    const auto matches = [&](const char *key) { return Predicate::Matches(QLatin1String(key), pattern); };
    // A profile matches if its name, address, user or port, or any forwarding's bind or target
    // port, matches the pattern; the count is reported as "found".
    auto r = request(kProfile,
                     Predicate::Or({matches("name"), matches("address"), matches("user"), matches("port"),
                                    Predicate::Any(QStringLiteral("forwardings"),
                                                   Predicate::Or({matches("bindPort"), matches("targetPort")}))}),
                     sortedProfiles().sortDescriptors);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.fetch(r).size());
    state.counters["found"] = double(c.fetch(r).size());
}
BENCHMARK(MatchesSearch)->Unit(benchmark::kMillisecond);

void SaveOneProfile(benchmark::State &state)
{
    auto &c = library().t.view();
    auto *p = c.fetch(request(kProfile)).front();
    qint64 n = 0;
    // A new number each iteration means every save has a change to write.
    for (auto _ : state) {
        p->setValue(QStringLiteral("user"), QString::number(++n));
        c.save();
    }
}
BENCHMARK(SaveOneProfile)->Unit(benchmark::kMillisecond);

void SaveTenThousandInserts(benchmark::State &state)
{
    for (auto _ : state) {
        // Only the save of 20 tags, 10,000 profiles and 30,000 forwardings into a fresh store is
        // timed; the fill and the store's teardown are paused.
        state.PauseTiming();
        TempStore t;
        fill(t.view());
        state.ResumeTiming();
        t.view().save();
        state.PauseTiming();
        t.store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(SaveTenThousandInserts)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

/*
 * Exercises the dispatch sources: a ReadSource watches a descriptor and runs its handler on the
 * serial queue it was given, and an AddSource accumulates the numbers added to it and hands their
 * sum to a handler on the main queue or on a serial queue. The read cases drive a nonblocking pipe
 * wrapped in WatchedPipe, using an empty queue.sync as a barrier so that any delivery already
 * queued has run before counts are checked. The add cases produce from other threads first, then
 * drain the main queue with processEvents or the serial queue with sync, and compare the sums that
 * arrived.
 */
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/Dispatch/Sources.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn::dispatch;

namespace {

// A pipe whose read end a source watches; the handler drains what is there and counts its calls.
struct WatchedPipe
{
    WatchedPipe()
    {
        // Nonblocking reads let drain empty the pipe without stalling the queue; once nothing is
        // left, read fails with EAGAIN instead of waiting.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    }
    ~WatchedPipe()
    {
        ::close(fds[0]);
        // closeWriter sets the write end to -1, so it is not closed a second time here.
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void write(const char *text) { ASSERT_EQ(::write(fds[1], text, std::strlen(text)), ssize_t(std::strlen(text))); }
    void closeWriter()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }

    // Runs on the queue: takes what is readable; returns false at end of file.
    bool drain()
    {
        char chunk[256];
        // Positive counts are appended and reading goes on; 0 means end of file and yields false;
        // a negative result, such as EAGAIN on an empty pipe, yields true because more data may
        // still come.
        for (;;) {
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n > 0) {
                // The handler appends on the queue's thread while the test reads through
                // receivedSoFar on its own thread, so both sides take the mutex.
                std::lock_guard lock(mutex);
                received.append(chunk, n);
                continue;
            }
            return n != 0;
        }
    }
    QByteArray receivedSoFar()
    {
        std::lock_guard lock(mutex);
        return received;
    }

    int fds[2] = {-1, -1};
    std::mutex mutex;
    QByteArray received;
};

} // namespace

TEST(ReadSource, DeliversOnItsQueueOnlyWhileResumedAndCountsSuspensions)
{
    SerialQueue queue(QStringLiteral("test.read-source"));
    WatchedPipe pipe;
    std::atomic<int> calls = 0;
    std::atomic<int> offQueue = 0;
    ReadSource source(pipe.fds[0], queue, [&] {
        // Any call that runs off its own queue or on the main queue is counted here and must total
        // zero at the end.
        if (!queue.isCurrent() || MainQueue::isCurrent())
            ++offQueue;
        ++calls;
        pipe.drain();
    });

    pipe.write("early");
    queue.sync([] {}); // anything the queue had to do about the source is done
    EXPECT_EQ(calls.load(), 0) << "a new source is suspended";

    source.resume();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return pipe.receivedSoFar() == "early"; }));

    // Two suspensions need two resumptions.
    source.suspend();
    // Suspensions are counted: after two suspends, one resume still leaves the source suspended,
    // so "-late" must not be delivered yet.
    source.suspend();
    queue.sync([] {});
    const int callsWhileRunning = calls.load();
    pipe.write("-late");
    source.resume();
    queue.sync([] {});
    // A second barrier lets anything queued by work that ran in the first one finish too, before
    // the count is compared.
    queue.sync([] {});
    EXPECT_EQ(calls.load(), callsWhileRunning);
    EXPECT_EQ(pipe.receivedSoFar(), "early");

    // This second resume balances the second suspend, so the pending "-late" is delivered.
    source.resume();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return pipe.receivedSoFar() == "early-late"; }));
    EXPECT_EQ(offQueue.load(), 0);
}

TEST(ReadSource, NoHandlerStartsAfterCancelAndTheHandlerMayCancelItself)
{
    SerialQueue queue(QStringLiteral("test.read-cancel"));
    WatchedPipe cancelled;
    std::atomic<int> cancelledCalls = 0;
    ReadSource cancelledSource(cancelled.fds[0], queue, [&] {
        ++cancelledCalls;
        cancelled.drain();
    });
    cancelledSource.resume();
    // The source is cancelled before anything becomes readable, so the later write must not reach
    // the handler.
    cancelledSource.cancel();
    cancelled.write("x");
    queue.sync([] {});
    queue.sync([] {});
    EXPECT_EQ(cancelledCalls.load(), 0);
    cancelledSource.resume(); // a cancelled source stays cancelled
    queue.sync([] {});
    EXPECT_EQ(cancelledCalls.load(), 0);

    // At end of file the handler cancels its own source, as a reader does.
    WatchedPipe ending;
    std::atomic<int> endingCalls = 0;
    std::atomic<bool> sawEnd = false;
    std::unique_ptr<ReadSource> endingSource;
    // The handler reaches its source through the unique_ptr, which is assigned before resume, so
    // the pointer is set by the time the handler can run.
    endingSource = std::make_unique<ReadSource>(ending.fds[0], queue, [&] {
        ++endingCalls;
        if (!ending.drain()) {
            sawEnd = true;
            endingSource->cancel();
        }
    });
    ending.write("last words");
    // Closing the writer after the write means that, once "last words" has been read, read returns
    // 0 and drain returns false.
    ending.closeWriter();
    endingSource->resume();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return sawEnd.load(); }));
    queue.sync([] {});
    const int callsAtEnd = endingCalls.load();
    queue.sync([] {});
    EXPECT_EQ(endingCalls.load(), callsAtEnd) << "a readable end of file no longer fires once cancelled";
    EXPECT_EQ(ending.receivedSoFar(), "last words");
    endingSource.reset(); // waits for the queue; the descriptor may be closed afterwards
}

TEST(AddSource, CoalescesABurstIntoOneCallOnTheMainQueue)
{
    std::vector<std::uint64_t> sums;
    // Constructed without a queue, the source delivers on the main queue, as the handler checks.
    AddSource source([&](std::uint64_t sum) {
        EXPECT_TRUE(MainQueue::isCurrent());
        sums.push_back(sum);
    });
    // The main thread is busy here, as a consumer that lags behind.
    std::thread producer([&] {
        for (int i = 1; i <= 100; ++i)
            source.add(i);
    });
    // All 100 adds finish before the main queue runs, so 1 + 2 + ... + 100 = 5050 arrives as one
    // call.
    producer.join();
    source.add(0); // adds nothing and posts nothing
    tarn::test::processEvents();
    EXPECT_EQ(sums, std::vector<std::uint64_t>({5050}));

    // Two adds before the queue runs again are coalesced: 7 + 3 arrives as a single 10.
    source.add(7);
    source.add(3);
    tarn::test::processEvents();
    EXPECT_EQ(sums, std::vector<std::uint64_t>({5050, 10}));

    source.add(1);
    // Cancelling drops the pending 1, which is never delivered.
    source.cancel();
    tarn::test::processEvents();
    EXPECT_EQ(sums, std::vector<std::uint64_t>({5050, 10})) << "nothing is delivered once cancelled";
}

TEST(AddSource, SumsFromManyThreadsArriveWholeOnASerialQueue)
{
    SerialQueue queue(QStringLiteral("test.add"));
    std::atomic<std::uint64_t> total = 0;
    std::atomic<int> offQueue = 0;
    AddSource source(queue, [&](std::uint64_t sum) {
        if (!queue.isCurrent() || MainQueue::isCurrent())
            ++offQueue;
        total += sum;
    });
    std::vector<std::thread> producers;
    // Four threads each add 1 ten thousand times; however the calls are coalesced, they must total
    // 40000 with none lost.
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                source.add(1);
        });
    for (auto &producer : producers)
        producer.join();
    queue.sync([] {});
    EXPECT_EQ(total.load(), 40000u);
    EXPECT_EQ(offQueue.load(), 0);
}

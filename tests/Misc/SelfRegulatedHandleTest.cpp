#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/Pipe.h"
#include "Misc/SelfRegulatedHandle.h"

#include "TestSupport.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using tarn::Pipe;
using tarn::SelfRegulatedHandle;
namespace MainQueue = tarn::dispatch::MainQueue;
using tarn::dispatch::SerialQueue;
using namespace std::chrono_literals;

namespace {

// What a consumer received, hand-on by hand-on; the hand-ons may come from another thread than the test's.
struct Consumer
{
    std::mutex mutex;
    std::vector<QByteArray> handOns;
    std::atomic<int> offQueue = 0;

    SelfRegulatedHandle::DataAvailableHandler handler(const std::function<bool()> &onQueue)
    {
        return [this, onQueue](const QByteArray &data) {
            if (!onQueue())
                ++offQueue;
            std::lock_guard lock(mutex);
            handOns.push_back(data);
        };
    }
    QByteArray all()
    {
        std::lock_guard lock(mutex);
        QByteArray joined;
        for (const QByteArray &data : handOns)
            joined += data;
        return joined;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return handOns.size();
    }
};

qsizetype unreadInPipe(int fd)
{
    int count = 0;
    EXPECT_EQ(::ioctl(fd, FIONREAD, &count), 0);
    return count;
}

// Spins without running the main thread's event loop, so that a main-queue consumer stays behind.
bool spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer guard(20s);
    while (!done() && !guard.hasExpired())
        std::this_thread::sleep_for(1ms);
    return done();
}

} // namespace

TEST(SelfRegulatedHandle, PausesAboveTheHighWaterMarkForASlowConsumerAndDeliversEveryByteOnceInOrder)
{
    constexpr qsizetype total = 100000;
    QByteArray sent(total, Qt::Uninitialized);
    for (qsizetype i = 0; i < total; ++i)
        sent[i] = char(i * 7 % 251);

    Pipe pipe;
    const int readFd = pipe.fileHandleForReading().get();
    SelfRegulatedHandle reader(readFd);
    Consumer consumer;
    reader.setDataAvailableHandler(consumer.handler([] { return MainQueue::isCurrent(); }));
    reader.start();

    std::atomic<bool> written = false;
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < total) {
            const ssize_t n = ::write(pipe.fileHandleForWriting().get(), sent.constData() + done, total - done);
            ASSERT_GT(n, 0);
            done += n;
        }
        written = true;
    });

    // The main thread runs no event loop yet: the consumer lags, and the reader must stop once it holds more than
    // the mark. It read everything that left the pipe.
    ASSERT_TRUE(spinUntil([&] {
        return written.load() && total - unreadInPipe(readFd) > SelfRegulatedHandle::highWaterMark;
    }));
    writer.join();
    const qsizetype readBeforePause = total - unreadInPipe(readFd);
    EXPECT_LE(readBeforePause, SelfRegulatedHandle::highWaterMark + SelfRegulatedHandle::readSize);
    EXPECT_EQ(consumer.count(), 0u);

    // The first hand-on takes all that was read before the pause, which resumes the reading.
    tarn::test::processEvents();
    ASSERT_GE(consumer.count(), 1u);
    EXPECT_EQ(consumer.handOns.front().size(), readBeforePause);

    pipe.fileHandleForWriting().reset();
    ASSERT_TRUE(tarn::test::waitUntil([&] { return consumer.all().size() >= total; }));
    EXPECT_TRUE(consumer.all() == sent) << "every byte once, in order";
    for (const QByteArray &data : consumer.handOns)
        EXPECT_LE(data.size(), SelfRegulatedHandle::highWaterMark + SelfRegulatedHandle::readSize);
    EXPECT_EQ(consumer.offQueue.load(), 0);

    // The last hand-on comes after every hand-on posted before stop(): with all bytes delivered, it is empty.
    reader.stop();
    bool flushed = false;
    MainQueue::async([&] { flushed = true; });
    ASSERT_TRUE(tarn::test::waitUntil([&] { return flushed; }));
    EXPECT_TRUE(consumer.all() == sent);
    EXPECT_TRUE(consumer.handOns.back().isEmpty());
}

TEST(SelfRegulatedHandle, EndOfFileStillHandsOnWhatWasBuffered)
{
    SerialQueue queue(QStringLiteral("test.consumer"));
    Pipe pipe;
    const int readFd = pipe.fileHandleForReading().get();
    SelfRegulatedHandle reader(readFd, queue);
    Consumer consumer;
    reader.setDataAvailableHandler(consumer.handler([&] { return queue.isCurrent(); }));

    // The consumer's queue is held until the reader has taken the bytes, so they sit in its buffer meanwhile.
    std::binary_semaphore gate(0);
    queue.async([&] { gate.acquire(); });
    ASSERT_EQ(::write(pipe.fileHandleForWriting().get(), "0123456789", 10), 10);
    pipe.fileHandleForWriting().reset();
    reader.start();
    ASSERT_TRUE(spinUntil([&] { return unreadInPipe(readFd) == 0; }));
    gate.release();

    ASSERT_TRUE(tarn::test::waitUntil([&] { return consumer.all().size() >= 10; }));
    reader.stop();
    queue.sync([] {}); // the last hand-on was posted before this
    EXPECT_EQ(consumer.all(), "0123456789");
    EXPECT_EQ(consumer.offQueue.load(), 0);
}

TEST(SelfRegulatedHandle, StopWithNothingBufferedHandsOnOnceMoreEmpty)
{
    Pipe pipe;
    SelfRegulatedHandle reader(pipe.fileHandleForReading().get());
    Consumer consumer;
    reader.setDataAvailableHandler(consumer.handler([] { return MainQueue::isCurrent(); }));
    reader.start();
    reader.stop();
    reader.stop(); // a second stop hands on nothing more
    ASSERT_TRUE(tarn::test::waitUntil([&] { return consumer.count() == 1; }));
    tarn::test::processEvents();
    ASSERT_EQ(consumer.count(), 1u);
    EXPECT_TRUE(consumer.handOns.front().isEmpty());

    // Bytes that arrive after the stop stay in the descriptor.
    ASSERT_EQ(::write(pipe.fileHandleForWriting().get(), "late", 4), 4);
    tarn::test::processEvents();
    EXPECT_EQ(unreadInPipe(pipe.fileHandleForReading().get()), 4);
}

namespace {

std::mutex loggedMutex;
QStringList logged;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::lock_guard lock(loggedMutex);
    logged.append(message);
}

} // namespace

TEST(SelfRegulatedHandle, AReadErrorIsLoggedAndEndsTheReading)
{
    // A directory is always reported readable, and read() on it fails with EISDIR.
    tarn::UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.isValid());
    {
        std::lock_guard lock(loggedMutex);
        logged.clear();
    }
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        SelfRegulatedHandle reader(directory.get());
        Consumer consumer;
        reader.setDataAvailableHandler(consumer.handler([] { return MainQueue::isCurrent(); }));
        reader.start();
        ASSERT_TRUE(spinUntil([] {
            std::lock_guard lock(loggedMutex);
            return !logged.isEmpty();
        }));
        reader.stop();
        ASSERT_TRUE(tarn::test::waitUntil([&] { return consumer.count() == 1; }));
        EXPECT_TRUE(consumer.handOns.front().isEmpty());
    }
    qInstallMessageHandler(previous);
    std::lock_guard lock(loggedMutex);
    EXPECT_EQ(logged, QStringList{QStringLiteral("Unexpected dispatch source read error!")})
        << "logged once: the failed read ended the reading";
}

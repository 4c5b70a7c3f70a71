#include "Misc/Dispatch/MainQueue.h"

#include "Misc/Dispatch/Waiting.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

namespace tarn::dispatch {

namespace {

std::atomic<Clock *> installedClock{nullptr};

// Threads may still post while the application object goes away (a connection's queue delivering its last
// invalidation after main() returned). The queue ends when the application's destructor starts; what is posted
// from then on is dropped. Held while a post is made, so that no post lands on an application being destroyed.
std::mutex endMutex;
const QCoreApplication *endedApplication = nullptr; // the one whose destructor has begun
std::thread::id endingThread;                       // the thread running that destructor: the main thread
bool endWatched = false;                            // a routine of ours waits for the next destructor
// The serving application's thread, once looked up; only compared, never followed. Lets the main thread know itself
// without taking endMutex.
std::atomic<QThread *> knownMainThread{nullptr};

void queueEnded()
{
    const std::lock_guard lock(endMutex);
    endedApplication = QCoreApplication::instance();
    endingThread = std::this_thread::get_id();
    endWatched = false;
    knownMainThread = nullptr;
}

// The application's destructor runs its post routines first thing, and only those added before it. Added at start-up,
// since the first post may come only once the application has gone.
void watchEnd()
{
    qAddPostRoutine(&queueEnded);
    endWatched = true;
}
[[maybe_unused]] const bool watchedFromStart = (watchEnd(), true);

// The object that receives the main queue's work, or nullptr once the queue has ended. Called with endMutex held.
QObject *mainObject()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        if (endedApplication || QCoreApplication::closingDown())
            return nullptr;
        qFatal("The main queue needs a QCoreApplication");
    }
    if (app == endedApplication)
        return nullptr;
    if (!endWatched)
        watchEnd(); // an application made after an earlier one ended
    return app;
}

// Posts `fn` to the main thread; false, with `fn` dropped, once the main queue has ended.
bool post(std::function<void()> fn)
{
    const std::lock_guard lock(endMutex);
    QObject *app = mainObject();
    if (!app)
        return false;
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    return true;
}

// Tells a waiting sync() that its work is over: run, or dropped unrun with the application's pending events.
struct Completion
{
    detail::Signal &done;
    ~Completion() { done.raise(); }
};

} // namespace

namespace MainQueue {

void async(std::function<void()> fn)
{
    post(std::move(fn));
}

void sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    // Not a blocking queued call: the wait must also end when the application drops the work at its end. A queue's
    // thread runs its other queues' work while it waits: the main thread may be waiting on one of them.
    detail::Signal finished;
    post([&fn, completion = std::make_shared<Completion>(finished)] { fn(); });
    finished.wait();
}

Clock::TimerId after(Duration delay, QObject *context, std::function<void()> fn)
{
    QObject *app;
    QThread *mainThread;
    {
        // Scheduling itself happens outside the lock: timers are set from the main thread as a rule, which cannot
        // race its own application's end.
        const std::lock_guard lock(endMutex);
        app = mainObject();
        if (!app)
            return 0;
        mainThread = app->thread();
    }
    // A context on the main thread carries the timer itself, so its end withdraws the work at once; any other context
    // is only watched, and the work still runs on the main thread.
    const bool onMain = context && context->thread() == mainThread;
    auto work = [guard = QPointer<QObject>(context), watched = context != nullptr, fn = std::move(fn)] {
        if (watched && !guard)
            return;
        fn();
    };
    return clock().schedule(delay, onMain ? context : app, std::move(work));
}

bool isCurrent()
{
    QThread *current = QThread::currentThread();
    if (current == knownMainThread.load())
        return true;
    // Another thread may be destroying the application meanwhile: it is looked at only under endMutex, and only
    // until its end has begun.
    const std::lock_guard lock(endMutex);
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (app == endedApplication)
        return std::this_thread::get_id() == endingThread;
    knownMainThread = app->thread();
    return current == app->thread();
}

void assertCurrent(const char *where)
{
    if (!isCurrent())
        qFatal("%s must run on the main thread", where);
}

Clock &clock()
{
    Clock *clock = installedClock.load();
    return clock ? *clock : Clock::system();
}

void setClock(Clock *clock)
{
    installedClock.store(clock);
}

} // namespace MainQueue

ScopedVirtualClock::ScopedVirtualClock()
{
    MainQueue::setClock(&m_clock);
}

ScopedVirtualClock::~ScopedVirtualClock()
{
    MainQueue::setClock(nullptr);
}

} // namespace tarn::dispatch

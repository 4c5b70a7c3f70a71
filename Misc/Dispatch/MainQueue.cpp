#include "Misc/Dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>

namespace tarn::dispatch {

namespace {

std::atomic<Clock *> installedClock{nullptr};

QObject *mainObject()
{
    QObject *app = QCoreApplication::instance();
    if (!app)
        qFatal("The main queue needs a QCoreApplication");
    return app;
}

} // namespace

namespace MainQueue {

void async(std::function<void()> fn)
{
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(mainObject(), std::move(fn), Qt::QueuedConnection);
}

void sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(mainObject(), fn, Qt::BlockingQueuedConnection);
}

Clock::TimerId after(Duration delay, QObject *context, std::function<void()> fn)
{
    QObject *app = mainObject();
    // A context on the main thread carries the timer itself, so its end withdraws the work at once; any other context
    // is only watched, and the work still runs on the main thread.
    const bool onMain = context && context->thread() == app->thread();
    auto work = [guard = QPointer<QObject>(context), watched = context != nullptr, fn = std::move(fn)] {
        if (watched && !guard)
            return;
        fn();
    };
    return clock().schedule(delay, onMain ? context : app, std::move(work));
}

bool isCurrent()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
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

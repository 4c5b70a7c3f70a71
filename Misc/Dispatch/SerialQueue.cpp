#include "Misc/Dispatch/SerialQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace tarn::dispatch {

struct SerialQueue::Private
{
    QString label;
    QThread thread;
    QObject *worker = nullptr; // lives on `thread`; deleted there when the thread ends
};

SerialQueue::SerialQueue(const QString &label)
    : d(std::make_unique<Private>())
{
    d->label = label;
    d->thread.setObjectName(label);
    d->worker = new QObject;
    d->worker->setObjectName(label);
    d->worker->moveToThread(&d->thread);
    d->thread.start();
}

SerialQueue::~SerialQueue()
{
    if (isCurrent())
        qFatal("Serial queue \"%s\" destroyed from its own work", qUtf8Printable(d->label));
    // Posted behind the work already queued, so that work still runs; deleteLater on a thread whose loop has ended
    // is carried out as the thread finishes, together with the worker's children (notifiers, timers).
    QMetaObject::invokeMethod(
        d->worker,
        [worker = d->worker] {
            worker->deleteLater();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    d->thread.wait();
}

const QString &SerialQueue::label() const
{
    return d->label;
}

void SerialQueue::async(std::function<void()> fn)
{
    QMetaObject::invokeMethod(d->worker, std::move(fn), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(d->worker, fn, Qt::BlockingQueuedConnection);
}

void SerialQueue::after(Duration delay, std::function<void()> fn)
{
    Clock::system().schedule(delay, d->worker, std::move(fn));
}

bool SerialQueue::isCurrent() const
{
    return QThread::currentThread() == &d->thread;
}

QThread *SerialQueue::thread() const
{
    return &d->thread;
}

QObject *SerialQueue::context() const
{
    return d->worker;
}

} // namespace tarn::dispatch

#include "Misc/Dispatch/Sources.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QtGlobal>

#include <mutex>

namespace tarn::dispatch {

struct ReadSource::Private : std::enable_shared_from_this<ReadSource::Private>
{
    int fd = -1;
    SerialQueue *queue = nullptr;
    std::function<void()> onReadable;

    std::mutex mutex;
    int suspendCount = 1; // a new source is suspended
    bool cancelled = false;

    QPointer<QSocketNotifier> notifier; // created, toggled and deleted on the queue's thread only

    bool wantsEvents()
    {
        std::lock_guard lock(mutex);
        return !cancelled && suspendCount == 0;
    }

    // Brings the notifier in line with the counted state; runs on the queue.
    void apply()
    {
        bool isCancelled = false;
        bool enabled = false;
        {
            std::lock_guard lock(mutex);
            isCancelled = cancelled;
            enabled = !cancelled && suspendCount == 0;
        }
        if (isCancelled) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater(); // it may be emitting right now
                notifier = nullptr;
            }
            return;
        }
        if (!notifier && enabled) {
            notifier = new QSocketNotifier(fd, QSocketNotifier::Read, queue->context());
            // The strong hold keeps this alive while the handler runs, even if the handler drops the source.
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    const SerialQueue::Running running(*self->queue);
                    self->activated();
                }
            });
        }
        if (notifier)
            notifier->setEnabled(enabled);
    }

    void activated()
    {
        // suspend() and cancel() from other threads reach the notifier later; the handler must not run meanwhile.
        if (!wantsEvents()) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        onReadable();
    }

    void scheduleApply()
    {
        if (queue->isCurrent()) {
            apply();
            return;
        }
        queue->async([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->apply();
        });
    }
};

ReadSource::ReadSource(int fd, SerialQueue &queue, std::function<void()> onReadable)
    : d(std::make_shared<Private>())
{
    d->fd = fd;
    d->queue = &queue;
    d->onReadable = std::move(onReadable);
}

ReadSource::~ReadSource()
{
    cancel();
    // Waits for a handler that may be running, so that the descriptor can be closed once this returns.
    d->queue->sync([this] { d->apply(); });
}

void ReadSource::resume()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->suspendCount == 0) {
            qWarning("ReadSource::resume without a matching suspend; ignored");
            return;
        }
        --d->suspendCount;
        if (d->suspendCount != 0 || d->cancelled)
            return;
    }
    d->scheduleApply();
}

void ReadSource::suspend()
{
    {
        std::lock_guard lock(d->mutex);
        ++d->suspendCount;
        if (d->suspendCount != 1 || d->cancelled)
            return;
    }
    d->scheduleApply();
}

void ReadSource::cancel()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->cancelled)
            return;
        d->cancelled = true;
    }
    d->scheduleApply();
}

struct AddSource::Private : std::enable_shared_from_this<AddSource::Private>
{
    SerialQueue *queue = nullptr; // nullptr: the main queue
    std::function<void(std::uint64_t)> handler;
    std::atomic<std::uint64_t> sum{0};
    std::atomic<bool> pending{false};
    std::atomic<bool> cancelled{false};

    void deliver()
    {
        // Cleared before the sum is taken: an add() from now on posts a call of its own.
        pending.store(false);
        const std::uint64_t value = sum.exchange(0);
        if (value != 0 && !cancelled.load())
            handler(value);
    }
};

AddSource::AddSource(std::function<void(std::uint64_t)> handler)
    : d(std::make_shared<Private>())
{
    d->handler = std::move(handler);
}

AddSource::AddSource(SerialQueue &queue, std::function<void(std::uint64_t)> handler)
    : AddSource(std::move(handler))
{
    d->queue = &queue;
}

AddSource::~AddSource()
{
    cancel();
}

void AddSource::add(std::uint64_t n)
{
    if (n == 0 || d->cancelled.load())
        return;
    d->sum.fetch_add(n);
    if (d->pending.exchange(true))
        return; // a call is already on its way and will take this too
    auto call = [weak = std::weak_ptr<Private>(d)] {
        if (auto self = weak.lock())
            self->deliver();
    };
    if (d->queue)
        d->queue->async(std::move(call));
    else
        MainQueue::async(std::move(call));
}

void AddSource::cancel()
{
    d->cancelled.store(true);
}

} // namespace tarn::dispatch

#pragma once

#include "Clock.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace tarn::dispatch {

// A queue that runs its work one piece at a time, in order, on a thread of its own (a QThread running its own event
// loop). Objects that must live on the queue's thread (QSocketNotifier, QTimer) are created inside its work with
// context() as parent or moved to thread().
class SerialQueue
{
public:
    explicit SerialQueue(const QString &label);
    // Runs the work already queued, then ends the thread. Must not be called from the queue itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const QString &label() const;

    void async(std::function<void()> fn);
    // Runs `fn` on the queue and waits for it; runs it directly when called from the queue itself (no self-deadlock).
    void sync(const std::function<void()> &fn);
    // Runs `fn` on the queue after `delay` (real time).
    void after(Duration delay, std::function<void()> fn);

    bool isCurrent() const;
    QThread *thread() const;
    QObject *context() const; // an object living on the queue's thread

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tarn::dispatch

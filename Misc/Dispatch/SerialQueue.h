#pragma once

#include "Clock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace tarn::dispatch {

// A queue that runs its work one piece at a time, in order. Queues are cheap: a small fixed pool of threads serves
// them all, and each queue stays on one thread of the pool for its whole life, so objects that must live on the
// queue's thread (QSocketNotifier, QTimer) are created inside its work with context() as parent or moved to thread().
// A thread of the pool that waits (sync() to another queue, MainQueue::sync) runs the work of its other queues
// meanwhile, so queues sharing a thread never wait on each other.
class SerialQueue
{
public:
    // A queue whose work may block for long in the kernel (a call on a file system that stops answering) takes a
    // thread of its own: it would otherwise hold up every queue sharing its pool thread. That thread is never ended
    // or joined, so the process can exit while it is stuck.
    enum class Placement { pool, ownThread };

    explicit SerialQueue(const QString &label, Placement placement = Placement::pool);
    // Runs the work already queued, then ends the queue (its context and the context's children go). Must not be
    // called from the queue itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // Ends the queue without waiting: the work already queued still runs, then the context goes, then `whenEnded`
    // runs (on the pool). For owners that may be dropped on the queue itself, or while the queue waits on them.
    static void release(std::unique_ptr<SerialQueue> queue, std::function<void()> whenEnded = {});

    const QString &label() const;

    void async(std::function<void()> fn);
    // Runs `fn` on the queue and waits for it; runs it directly when called from the queue itself (no self-deadlock).
    void sync(const std::function<void()> &fn);
    // Runs `fn` on the queue after `delay` (real time), behind the work queued by then.
    void after(Duration delay, std::function<void()> fn);

    // Keeps the queue's thread polling instead of sleeping for `window`, for work that expects an answer within
    // microseconds (the reply to a call just sent to a peer on this machine): a processor that went to sleep takes
    // longer to wake than such an answer takes to come. The thread serves its queues, notifiers and timers meanwhile
    // and sleeps again once the window is over. Only from the queue's own work (from elsewhere it would cost the
    // wake-up it saves), and never on a thread of its own.
    void stayAwake(std::chrono::microseconds window);

    bool isCurrent() const;
    QThread *thread() const;
    QObject *context() const; // an object living on the queue's thread

    struct State;

    // Marks the enclosing code as the queue's work: for handlers that Qt calls on the queue's thread directly
    // (socket notifiers and timers parented to context()), so that isCurrent() holds there and no other work of
    // the queue starts meanwhile.
    class Running
    {
    public:
        explicit Running(const SerialQueue &queue);
        // The queue whose context() `context` is; nothing is marked for any other object.
        explicit Running(const QObject *context);
        ~Running();
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        explicit Running(std::shared_ptr<State> queue);

        std::shared_ptr<State> m_state;
        const State *m_previous;
    };

private:
    std::shared_ptr<State> d;
};

} // namespace tarn::dispatch

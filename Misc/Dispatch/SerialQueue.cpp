#include "Misc/Dispatch/SerialQueue.h"

#include "Misc/Dispatch/Waiting.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::dispatch {

using detail::Lane;

struct SerialQueue::State
{
    QString label;
    Lane *lane = nullptr;
    QObject *context = nullptr; // lives on the lane's thread; deleted there as the queue ends

    // Under the lane's mutex.
    std::deque<std::function<void()>> work;
    bool listed = false; // on the lane's ready list
    int running = 0;     // pieces of its work (or marked handlers) on the lane thread's stack
    bool ended = false;  // work posted from now on is dropped
};

namespace detail {

namespace {

thread_local Lane *currentLane = nullptr;
thread_local const SerialQueue::State *currentQueue = nullptr;

const QEvent::Type pumpEventType = QEvent::Type(QEvent::registerEventType());

// Pieces of work one turn of a thread's event loop runs before its notifiers and timers get their turn again.
constexpr int workPerTurn = 64;

} // namespace

// One thread of the pool: a Qt event loop (for the notifiers and timers of its queues) plus the ready list of the
// queues pinned to it that have work.
struct Lane
{
    explicit Lane(int index);

    using StatePtr = std::shared_ptr<SerialQueue::State>;

    // With `mutex` held: lists a queue that has work and is not running, and makes sure the lane gets to it.
    void enlist(const StatePtr &queue);
    // With `mutex` held: runs one piece of work of a listed queue that is not running; false when there is none.
    bool runOne(std::unique_lock<std::mutex> &lock);
    void pump();
    bool hasRunnable() const;
    void kick();
    // On the lane's thread.
    void stayAwake(std::chrono::microseconds window);

    class Thread final : public QThread
    {
    public:
        explicit Thread(Lane &lane) : m_lane(lane) {}

    protected:
        void run() override
        {
            currentLane = &m_lane;
            exec();
        }

    private:
        Lane &m_lane;
    };

    class Pump final : public QObject
    {
    public:
        explicit Pump(Lane &lane) : m_lane(lane) {}
        bool event(QEvent *event) override
        {
            if (event->type() != pumpEventType)
                return QObject::event(event);
            m_lane.pump();
            return true;
        }

    private:
        Lane &m_lane;
    };

    std::mutex mutex;
    std::condition_variable wake; // for threads waiting on a Signal here: it came, or work is ready
    std::deque<StatePtr> ready;
    bool pumpPosted = false;
    int waiters = 0;
    std::size_t queueCount = 0; // under the pool's mutex
    bool alone = false;         // serves one queue only; its thread stops as that queue ends
    Thread thread;
    Pump *pumpObject = nullptr;
    // While it runs, a timer due at once keeps the thread's event loop polling (lane thread only).
    QTimer *awake = nullptr;
    std::chrono::steady_clock::time_point awakeUntil;
};

Lane::Lane(int index) : thread(*this)
{
    thread.setObjectName(QStringLiteral("io.tarnssh.queues.%1").arg(index));
    pumpObject = new Pump(*this); // never deleted: the lane lives as long as the process
    pumpObject->moveToThread(&thread);
    thread.start();
}

void Lane::kick()
{
    if (waiters)
        wake.notify_all();
    if (pumpPosted)
        return;
    pumpPosted = true;
    QCoreApplication::postEvent(pumpObject, new QEvent(pumpEventType));
}

void Lane::stayAwake(std::chrono::microseconds window)
{
    awakeUntil = std::max(awakeUntil, std::chrono::steady_clock::now() + window);
    if (!awake) {
        awake = new QTimer(pumpObject);
        awake->setInterval(0);
        QObject::connect(awake, &QTimer::timeout, pumpObject, [this] {
            if (std::chrono::steady_clock::now() >= awakeUntil)
                awake->stop();
        });
    }
    if (!awake->isActive())
        awake->start();
}

void Lane::enlist(const StatePtr &queue)
{
    if (queue->running || queue->work.empty())
        return;
    if (!queue->listed) {
        queue->listed = true;
        ready.push_back(queue);
    }
    kick();
}

bool Lane::hasRunnable() const
{
    return std::any_of(ready.begin(), ready.end(), [](const StatePtr &q) { return q->running == 0; });
}

bool Lane::runOne(std::unique_lock<std::mutex> &lock)
{
    const auto it = std::find_if(ready.begin(), ready.end(), [](const StatePtr &q) { return q->running == 0; });
    if (it == ready.end())
        return false;
    StatePtr queue = std::move(*it);
    ready.erase(it);
    queue->listed = false;
    if (queue->work.empty())
        return true;
    std::function<void()> fn = std::move(queue->work.front());
    queue->work.pop_front();
    ++queue->running;
    lock.unlock();
    {
        const auto *previous = std::exchange(currentQueue, queue.get());
        fn();
        fn = nullptr; // what it captured goes while the queue still counts as running
        currentQueue = previous;
    }
    lock.lock();
    --queue->running;
    // Back to the end of the list: queues of one thread take turns piece by piece.
    enlist(queue);
    return true;
}

void Lane::pump()
{
    std::unique_lock lock(mutex);
    for (int i = 0; i < workPerTurn; ++i)
        if (!runOne(lock))
            break;
    pumpPosted = false;
    if (hasRunnable())
        kick(); // the rest on a later turn, after the notifiers and timers
}

namespace {

// The threads behind every serial queue: made as queues need them, never more than a few, and kept for the life of
// the process (a thread serves whatever queues land on it, so it is never idle for long enough to be worth ending).
struct Pool
{
    std::mutex mutex;
    std::vector<Lane *> lanes;
    int limit = std::clamp(QThread::idealThreadCount(), 1, 4);
    // Lanes made for one queue each. A lane whose queue has ended and whose thread has stopped serves the next such
    // queue: a queue that has ended may still be posted to (and drop the work under its lane's lock), so a lane is
    // never freed.
    std::vector<Lane *> aloneLanes;

    Lane *join()
    {
        std::lock_guard lock(mutex);
        Lane *lightest = nullptr;
        for (Lane *lane : lanes)
            if (!lightest || lane->queueCount < lightest->queueCount)
                lightest = lane;
        if (!lightest || (lightest->queueCount > 0 && int(lanes.size()) < limit)) {
            lightest = new Lane(int(lanes.size()) + 1);
            lanes.push_back(lightest);
        }
        ++lightest->queueCount;
        return lightest;
    }

    // A lane outside the pool's list, for one queue.
    Lane *alone()
    {
        std::lock_guard lock(mutex);
        for (Lane *lane : aloneLanes) {
            if (lane->queueCount == 0 && lane->thread.isFinished()) {
                ++lane->queueCount;
                lane->thread.start();
                return lane;
            }
        }
        auto *lane = new Lane(int(lanes.size() + aloneLanes.size()) + 100);
        lane->alone = true;
        ++lane->queueCount;
        aloneLanes.push_back(lane);
        return lane;
    }

    void leave(Lane *lane)
    {
        std::lock_guard lock(mutex);
        --lane->queueCount;
    }
};

Pool &pool()
{
    static auto *instance = new Pool; // never freed: queues may end after static destruction has begun
    return *instance;
}

// The context object of a queue; lets a timer that fires on it find the queue it belongs to.
class QueueContext final : public QObject
{
public:
    explicit QueueContext(std::weak_ptr<SerialQueue::State> queue) : queue(std::move(queue)) {}
    const std::weak_ptr<SerialQueue::State> queue;
};

} // namespace

Signal::Signal() : m_lane(currentLane) {}

void Signal::raise()
{
    if (m_lane) {
        std::lock_guard lock(m_lane->mutex);
        m_raised = true;
        m_lane->wake.notify_all();
        return;
    }
    std::lock_guard lock(m_mutex);
    m_raised = true;
    m_raisedCondition.notify_all();
}

void Signal::wait()
{
    if (!m_lane) {
        std::unique_lock lock(m_mutex);
        m_raisedCondition.wait(lock, [this] { return m_raised; });
        return;
    }
    std::unique_lock lock(m_lane->mutex);
    ++m_lane->waiters;
    while (!m_raised)
        if (!m_lane->runOne(lock))
            m_lane->wake.wait(lock);
    --m_lane->waiters;
}

} // namespace detail

namespace {

void post(const std::shared_ptr<SerialQueue::State> &queue, std::function<void()> fn)
{
    std::unique_lock lock(queue->lane->mutex);
    if (queue->ended) {
        lock.unlock();
        return; // `fn` goes outside the lock
    }
    queue->work.push_back(std::move(fn));
    queue->lane->enlist(queue);
}

// Whether the calling thread is inside work of `queue`: its own, or a marked handler, possibly further up the stack
// (a sync() to another queue of the same thread runs within it).
bool runningHere(const SerialQueue::State &queue)
{
    if (detail::currentLane != queue.lane)
        return false;
    std::lock_guard lock(queue.lane->mutex);
    return queue.running > 0;
}

// Queues the last piece of a queue's work: the context goes with its children, later work is dropped.
void finish(const std::shared_ptr<SerialQueue::State> &queue, std::function<void()> whenEnded)
{
    post(queue, [state = queue.get(), whenEnded = std::move(whenEnded)] {
        delete std::exchange(state->context, nullptr);
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(state->lane->mutex);
            state->ended = true;
            dropped.swap(state->work);
        }
        dropped.clear();
        detail::pool().leave(state->lane);
        if (state->lane->alone)
            state->lane->thread.quit(); // after this piece: nothing is posted to an ended queue
        if (whenEnded)
            whenEnded();
    });
}

} // namespace

SerialQueue::SerialQueue(const QString &label, Placement placement) : d(std::make_shared<State>())
{
    d->label = label;
    d->lane = placement == Placement::ownThread ? detail::pool().alone() : detail::pool().join();
    d->context = new detail::QueueContext(d);
    d->context->setObjectName(label);
    d->context->moveToThread(&d->lane->thread);
}

SerialQueue::~SerialQueue()
{
    if (!d)
        return; // released
    // Only the queue's own work counts here, not a handler that merely shares its thread: that one can wait.
    if (runningHere(*d))
        qFatal("Serial queue \"%s\" destroyed from its own work", qUtf8Printable(d->label));
    detail::Signal ended;
    finish(d, [&ended] { ended.raise(); });
    ended.wait();
}

void SerialQueue::release(std::unique_ptr<SerialQueue> queue, std::function<void()> whenEnded)
{
    if (!queue)
        return;
    finish(queue->d, std::move(whenEnded));
    queue->d.reset(); // the object goes now, without waiting for the end
}

const QString &SerialQueue::label() const
{
    return d->label;
}

void SerialQueue::async(std::function<void()> fn)
{
    post(d, std::move(fn));
}

void SerialQueue::sync(const std::function<void()> &fn)
{
    if (isCurrent() || runningHere(*d)) {
        const auto *previous = std::exchange(detail::currentQueue, d.get());
        fn();
        detail::currentQueue = previous;
        return;
    }
    // The queue runs a copy, as a queued call always did: the last hold on what `fn` captured stays the caller's.
    detail::Signal done;
    post(d, [fn, &done] {
        fn();
        done.raise();
    });
    done.wait();
}

void SerialQueue::after(Duration delay, std::function<void()> fn)
{
    Clock::system().schedule(delay, d->context, [weak = std::weak_ptr<State>(d), fn = std::move(fn)]() mutable {
        if (auto queue = weak.lock())
            post(queue, std::move(fn));
    });
}

void SerialQueue::stayAwake(std::chrono::microseconds window)
{
    // A thread of its own may stop between two queues, and its work blocks anyway: it never stays awake.
    if (detail::currentLane == d->lane && !d->lane->alone)
        d->lane->stayAwake(window);
}

bool SerialQueue::isCurrent() const
{
    // A handler Qt calls on a queue's thread without marking it (a notifier made by the queue's work) counts as the
    // work of any queue of that thread, as when each queue had a thread of its own.
    return detail::currentQueue == d.get() || (!detail::currentQueue && detail::currentLane == d->lane);
}

QThread *SerialQueue::thread() const
{
    return &d->lane->thread;
}

QObject *SerialQueue::context() const
{
    return d->context;
}

SerialQueue::Running::Running(const SerialQueue &queue) : Running(queue.d) {}

SerialQueue::Running::Running(const QObject *context)
    : Running([context] {
        auto *queueContext = dynamic_cast<const detail::QueueContext *>(context);
        return queueContext ? queueContext->queue.lock() : nullptr;
    }())
{
}

SerialQueue::Running::Running(std::shared_ptr<State> queue) : m_state(std::move(queue))
{
    m_previous = detail::currentQueue;
    if (!m_state)
        return;
    {
        std::lock_guard lock(m_state->lane->mutex);
        ++m_state->running;
    }
    detail::currentQueue = m_state.get();
}

SerialQueue::Running::~Running()
{
    if (!m_state)
        return;
    detail::currentQueue = m_previous;
    std::lock_guard lock(m_state->lane->mutex);
    --m_state->running;
    // Work that came meanwhile was held back; the queue takes its turn again.
    m_state->lane->enlist(m_state);
}

} // namespace tarn::dispatch

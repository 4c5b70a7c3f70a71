#include "Misc/SelfRegulatedHandle.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Dispatch/SerialQueue.h"
#include "Misc/Dispatch/Sources.h"

#include <QtGlobal>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <unistd.h>

namespace tarn {

using dispatch::AddSource;
using dispatch::ReadSource;
using dispatch::SerialQueue;

struct SelfRegulatedHandle::State
{
    int fileDescriptor = -1;
    SerialQueue *queue = nullptr; // the consumer's; nullptr: the main queue
    // Declared before the sources, so that it outlives them.
    SerialQueue readQueue{QStringLiteral("com.ostrel.self-regulated.read-queue")};
    std::unique_ptr<AddSource> addSource;
    std::unique_ptr<ReadSource> readSource;

    std::mutex mutex;
    QByteArray readBuffer; // under mutex
    std::array<char, readSize> buffer{}; // touched on readQueue only

    DataAvailableHandler dataAvailableHandler;
    bool started = false;
    std::atomic<bool> stopped{false};

    static std::shared_ptr<State> make(int fileDescriptor, SerialQueue *queue)
    {
        auto state = std::make_shared<State>();
        state->fileDescriptor = fileDescriptor;
        state->queue = queue;
        // The hand-on holds the reader weakly. The read handler needs no hold: the read source stops calling it, and
        // waits for a running call, before the state goes.
        auto deliver = [weak = std::weak_ptr<State>(state)](std::uint64_t) {
            if (auto self = weak.lock())
                self->deliverAvailableData();
        };
        state->addSource = queue ? std::make_unique<AddSource>(*queue, std::move(deliver))
                                 : std::make_unique<AddSource>(std::move(deliver));
        state->readSource = std::make_unique<ReadSource>(fileDescriptor, state->readQueue,
                                                         [raw = state.get()] { raw->handleReadEvent(); });
        return state;
    }

    bool onConsumerQueue() const { return queue ? queue->isCurrent() : dispatch::MainQueue::isCurrent(); }

    void post(std::function<void()> fn)
    {
        if (queue)
            queue->async(std::move(fn));
        else
            dispatch::MainQueue::async(std::move(fn));
    }

    // On readQueue, each time the descriptor is readable.
    void handleReadEvent()
    {
        if (!readQueue.isCurrent())
            qFatal("SelfRegulatedHandle::handleReadEvent off its read queue");
        const ssize_t count = ::read(fileDescriptor, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return; // the source fires again
            qWarning("Unexpected dispatch source read error!");
            readSource->cancel();
            return;
        }
        if (count == 0) {
            readSource->cancel();
            return;
        }
        {
            std::lock_guard lock(mutex);
            readBuffer.append(buffer.data(), count);
            // Suspended under the lock: the hand-on that takes these bytes, and resumes, comes after.
            if (readBuffer.size() > highWaterMark)
                readSource->suspend();
        }
        addSource->add(std::uint64_t(count));
    }

    // On the consumer's queue, for each burst of reads and once more at stop.
    void deliverAvailableData()
    {
        if (!onConsumerQueue())
            qFatal("SelfRegulatedHandle::deliverAvailableData off its consumer's queue");
        QByteArray taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(readBuffer);
        }
        if (dataAvailableHandler)
            dataAvailableHandler(taken);
        // Only a suspension leaves more than the mark buffered, and nothing is read while suspended.
        if (taken.size() > highWaterMark)
            readSource->resume();
    }
};

SelfRegulatedHandle::SelfRegulatedHandle(int fileDescriptor, SerialQueue &queue)
    : d(State::make(fileDescriptor, &queue))
{
}

SelfRegulatedHandle::SelfRegulatedHandle(int fileDescriptor)
    : d(State::make(fileDescriptor, nullptr))
{
}

SelfRegulatedHandle::~SelfRegulatedHandle()
{
    if (!d->stopped.exchange(true)) {
        d->addSource->cancel();
        d->readSource->cancel();
    }
    d->readQueue.sync([] {}); // a read that was running has ended
}

void SelfRegulatedHandle::setDataAvailableHandler(DataAvailableHandler handler)
{
    d->dataAvailableHandler = std::move(handler);
}

const SelfRegulatedHandle::DataAvailableHandler &SelfRegulatedHandle::dataAvailableHandler() const
{
    return d->dataAvailableHandler;
}

void SelfRegulatedHandle::start()
{
    if (d->started)
        return;
    d->started = true;
    d->readSource->resume();
}

void SelfRegulatedHandle::stop()
{
    if (d->stopped.exchange(true))
        return;
    d->readSource->cancel();
    d->readQueue.sync([] {}); // no read may append after the last hand-on has taken the buffer
    d->addSource->cancel();
    if (!d->started)
        return;
    d->post([weak = std::weak_ptr<State>(d)] {
        if (auto state = weak.lock())
            state->deliverAvailableData();
    });
}

} // namespace tarn

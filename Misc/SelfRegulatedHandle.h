#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace tarn {

namespace dispatch {
class SerialQueue;
}

// Reads a file descriptor on a queue of its own into a buffer and hands what it read on to a consumer on the
// consumer's queue, many reads at once. While the consumer lags more than highWaterMark bytes behind, reading pauses
// and the unread bytes wait in the descriptor. It never duplicates or closes the descriptor: its owner closes it
// after stop().
class SelfRegulatedHandle
{
public:
    using DataAvailableHandler = std::function<void(const QByteArray &)>;

    static constexpr qsizetype readSize = 1024;
    static constexpr qsizetype highWaterMark = 40960;

    // Hands on to `queue`.
    SelfRegulatedHandle(int fileDescriptor, dispatch::SerialQueue &queue);
    // Hands on to the main queue.
    explicit SelfRegulatedHandle(int fileDescriptor);
    // Ends the reading without a last hand-on if stop() was not called; returns once no read runs any more.
    ~SelfRegulatedHandle();
    SelfRegulatedHandle(const SelfRegulatedHandle &) = delete;
    SelfRegulatedHandle &operator=(const SelfRegulatedHandle &) = delete;

    // Set before start() and left alone while the reader runs. Called on the consumer's queue, possibly with no bytes.
    void setDataAvailableHandler(DataAvailableHandler handler);
    const DataAvailableHandler &dataAvailableHandler() const;

    // Starts reading; called once.
    void start();
    // Ends the reading; what was buffered still reaches the consumer in one last hand-on (possibly empty) on its
    // queue. Callable from any thread, the handler included.
    void stop();

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace tarn

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace tarn::dispatch {

class SerialQueue;

// Calls a handler on a serial queue whenever a file descriptor is readable. It can be suspended and resumed from any
// thread (the notifier itself is only touched on the queue's thread). It never closes the descriptor.
class ReadSource
{
public:
    ReadSource(int fd, SerialQueue &queue, std::function<void()> onReadable);
    ~ReadSource(); // cancels; must not run on the queue while the queue waits on the caller
    ReadSource(const ReadSource &) = delete;
    ReadSource &operator=(const ReadSource &) = delete;

    void resume();  // starts delivery; a new source is suspended
    void suspend();
    void cancel();  // no handler call starts after cancel() returns (unless cancel runs inside the handler)

private:
    struct Private;
    std::shared_ptr<Private> d;
};

// Coalesces many add(n) calls from any thread into one handler call on a target (the main queue or a serial
// queue): the handler receives the sum of what was added since its last call.
class AddSource
{
public:
    // Delivers on the main queue.
    explicit AddSource(std::function<void(std::uint64_t)> handler);
    // Delivers on `queue`.
    AddSource(SerialQueue &queue, std::function<void(std::uint64_t)> handler);
    ~AddSource();
    AddSource(const AddSource &) = delete;
    AddSource &operator=(const AddSource &) = delete;

    void add(std::uint64_t n);
    void cancel();

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace tarn::dispatch

#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace tarn::ipc {

class Connection;

// Listens on a named service of this user. Each accepted peer of our own user becomes a new, suspended connection
// handed to the accept handler on the listener's queue; the handler sets it up and resumes it, or returns false to
// have it closed. A peer of another user is closed before anything is read from it.
class Listener
{
public:
    using AcceptHandler = std::function<bool(const std::shared_ptr<Connection> &)>;

    explicit Listener(QString serviceName);
    ~Listener(); // never waits for the listener's queue
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    void setAcceptHandler(AcceptHandler handler);

    // Starts listening; false, with the reason in `error`, when the socket cannot be made.
    bool resume(QString *error = nullptr);
    // Stops listening and removes the socket file; connections already accepted go on.
    void invalidate();

    const QString &serviceName() const;
    QString socketPath() const; // empty until resumed

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace tarn::ipc

#pragma once

#include "Platform/IPC/Error.h"
#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Interface.h"

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarn::dispatch {
class SerialQueue;
}

namespace tarn::ipc {

namespace wire {
struct Credentials;
class ReceiveBatch;
}
namespace socket {
using wire::Credentials;
using wire::ReceiveBatch;
}
struct Message;
struct EncodedMessage;

// One connection to a named service, to an endpoint, or accepted by a listener. Everything it delivers (calls to
// the exported object, replies, error, invalidation and interruption handlers) runs in order on its own serial
// queue, never on the main thread. Sending never blocks the caller: what the socket does not take at once waits in
// an outgoing queue. A resumed connection keeps itself alive until it is invalidated; any close by the peer
// invalidates it. Invalidating or dropping it never waits for its queue.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    using ReplyHandler = std::function<void(QList<Value>)>;

    // A connection to the service `serviceName` of this user; it connects when resumed.
    static std::shared_ptr<Connection> toService(const QString &serviceName);
    // A connection over `endpoint`, which is used up by it (every copy of the endpoint becomes invalid).
    static std::shared_ptr<Connection> toEndpoint(Endpoint endpoint);

    // A new endpoint and the connection that serves it; nothing, with the reason, when no socket pair can be made.
    struct Anonymous
    {
        Endpoint endpoint;
        std::shared_ptr<Connection> connection;
    };
    static std::optional<Anonymous> makeAnonymous(QString *error = nullptr);

    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void setRemoteInterface(const Interface *interface);
    const Interface *remoteInterface() const;
    void setExportedInterface(const Interface *interface);
    const Interface *exportedInterface() const;
    // Refused (false) for an object that does not implement the exported interface.
    bool setExportedObject(std::shared_ptr<Object> object);
    void setInvalidationHandler(std::function<void()> handler);
    // Kept for the callers that set one; every close by the peer is reported as invalidation.
    void setInterruptionHandler(std::function<void()> handler);

    void resume();
    void invalidate();
    bool isValid() const;

    // A proxy of the remote interface (nullptr without one). `onError` runs, at most once for each message sent
    // through it, when the connection cannot be made, the message cannot be sent, or the connection ends while the
    // message's reply is outstanding; the invalidation handler runs after it.
    std::shared_ptr<Object> remoteObjectProxy(ErrorHandler onError = {});

    // Sends a call of `method`. A method with a reply gets either `onReply` or `onError`, at most once; replies
    // still outstanding at invalidation are dropped.
    void send(const Method &method, QList<Value> arguments, ReplyHandler onReply, ErrorHandler onError);

    // The peer's process and user, as the kernel recorded them when the socket was connected (0 and -1 before).
    pid_t peerPid() const;
    uid_t peerUid() const;

    dispatch::SerialQueue &queue() const;

    // The connection whose call or reply is being delivered on the calling thread; nullptr elsewhere.
    static std::shared_ptr<Connection> current();

private:
    friend class Listener;
    struct Private;

    explicit Connection(QString label);
    static std::shared_ptr<Connection> adopt(FileHandle socket, const socket::Credentials &peer);

    void start();
    void onReadable();
    void readBatches(socket::ReceiveBatch &batch);
    void enqueue(std::unique_lock<std::mutex> &lock, EncodedMessage message, ErrorHandler onError, bool oneWay);
    void scheduleFlush();
    void flushOutgoing();
    void receive(Message &&message);
    void sendReply(quint64 serial, const Method &method, QList<Value> values);
    void fail(Error error);
    void finishInvalidation();
    void deliverError(ErrorHandler onError, Error error);

    std::unique_ptr<Private> d;
};

} // namespace tarn::ipc

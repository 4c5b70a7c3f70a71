#include "Platform/IPC/Connection.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Message.h"
#include "Platform/IPC/Retire.h"
#include "Platform/IPC/Socket.h"
#include "Platform/IPC/Wire/Packet.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::ipc {

namespace {

thread_local Connection *currentConnection = nullptr;

class CurrentScope
{
public:
    explicit CurrentScope(Connection *c) : m_previous(currentConnection) { currentConnection = c; }
    ~CurrentScope() { currentConnection = m_previous; }

private:
    Connection *m_previous;
};

QString nextLabel(const QString &what)
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("io.tarnssh.ipc.") + what + u'.' + QString::number(++counter);
}

Error invalidatedError()
{
    return {Error::Code::ConnectionInvalid, QStringLiteral("The connection was invalidated.")};
}

// Messages beyond this many per readiness (give or take the rest of the packets read) are left for the next turn, so
// one busy peer cannot starve the queue's other work.
constexpr std::size_t messagesPerTurn = 64;

// One-way messages that follow each other closer than this make a burst, sent together.
constexpr auto burstGap = std::chrono::microseconds(200);

// How long the queue's thread stays awake for the reply to a call it sent: a peer on this machine that is not busy
// answers within it, woken from sleep itself, and this side woken from sleep too would add about as much again. A
// reply that takes longer costs this much polling once, then the thread sleeps as before.
constexpr auto replyWindow = std::chrono::microseconds(50);

} // namespace

struct Connection::Private
{
    enum class State { Suspended, Starting, Connected, Invalidating, Invalidated };

    struct Pending
    {
        const Method *method;
        ReplyHandler onReply;
        ErrorHandler onError;
    };
    // A packet waiting for the socket, which the messages queued behind it join while they fit.
    struct Outgoing
    {
        wire::OutgoingBatch<QByteArray> packet;
        std::vector<ErrorHandler> onErrors; // one-way messages only; calls keep theirs with the pending reply
    };

    explicit Private(const QString &label) : queue(std::make_unique<dispatch::SerialQueue>(label)) {}

    mutable std::mutex mutex;
    std::unique_ptr<dispatch::SerialQueue> queue;
    // Changed under `mutex`; the queue's reading loop looks at it without taking the mutex, which a sender holds
    // for the length of its send.
    std::atomic<State> state = State::Suspended;
    QString serviceName; // connections to a named service connect on resume
    bool viaEndpoint = false;
    FileHandle socket;
    bool peerKnown = false;
    socket::Credentials peer;
    std::shared_ptr<Connection> self; // from resume to the end of invalidation
    const Interface *remote = nullptr;
    const Interface *exported = nullptr;
    std::shared_ptr<Object> exportedObject;
    std::function<void()> onInvalidate;
    std::function<void()> onInterrupt;
    std::atomic<quint64> nextSerial{1};
    std::map<quint64, Pending> pending;
    std::deque<Outgoing> outgoing;
    bool writeWanted = false; // a flush is on its way to the queue, or waits for the socket to take more
    bool flushing = false;    // the queue is sending what it took from `outgoing`, without the mutex
    std::chrono::steady_clock::time_point lastOneWay; // when the last one-way message was sent or queued
    std::optional<Error> failure;

    // Queue thread only.
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
};

Connection::Connection(QString label) : d(std::make_unique<Private>(label)) {}

Connection::~Connection()
{
    retireQueue(std::move(d->queue));
}

std::shared_ptr<Connection> Connection::toService(const QString &serviceName)
{
    std::shared_ptr<Connection> c(new Connection(nextLabel(QStringLiteral("connection"))));
    c->d->serviceName = serviceName;
    return c;
}

std::shared_ptr<Connection> Connection::toEndpoint(Endpoint endpoint)
{
    std::shared_ptr<Connection> c(new Connection(nextLabel(QStringLiteral("endpoint"))));
    c->d->viaEndpoint = true;
    c->d->socket = FileHandle::adopt(endpoint.take());
    return c;
}

std::shared_ptr<Connection> Connection::adopt(FileHandle socket, const socket::Credentials &peer)
{
    std::shared_ptr<Connection> c(new Connection(nextLabel(QStringLiteral("peer"))));
    c->d->socket = std::move(socket);
    c->d->peer = peer;
    c->d->peerKnown = true;
    return c;
}

std::optional<Connection::Anonymous> Connection::makeAnonymous(QString *error)
{
    auto pair = socket::makePair(error);
    if (!pair)
        return std::nullopt;
    std::shared_ptr<Connection> c(new Connection(nextLabel(QStringLiteral("anonymous"))));
    c->d->socket = std::move(pair->first);
    return Anonymous{Endpoint(std::move(pair->second)), std::move(c)};
}

void Connection::setRemoteInterface(const Interface *interface)
{
    std::lock_guard lock(d->mutex);
    d->remote = interface;
}

const Interface *Connection::remoteInterface() const
{
    std::lock_guard lock(d->mutex);
    return d->remote;
}

void Connection::setExportedInterface(const Interface *interface)
{
    std::lock_guard lock(d->mutex);
    d->exported = interface;
}

const Interface *Connection::exportedInterface() const
{
    std::lock_guard lock(d->mutex);
    return d->exported;
}

bool Connection::setExportedObject(std::shared_ptr<Object> object)
{
    std::lock_guard lock(d->mutex);
    if (object && !(d->exported && d->exported->isImplementedBy(*object)))
        return false;
    if (d->state >= Private::State::Invalidating)
        return true; // released at once: the connection would never drop it again
    d->exportedObject = std::move(object);
    return true;
}

void Connection::setInvalidationHandler(std::function<void()> handler)
{
    std::lock_guard lock(d->mutex);
    d->onInvalidate = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(d->mutex);
    d->onInterrupt = std::move(handler);
}

pid_t Connection::peerPid() const
{
    std::lock_guard lock(d->mutex);
    return d->peerKnown ? d->peer.pid : 0;
}

uid_t Connection::peerUid() const
{
    std::lock_guard lock(d->mutex);
    return d->peerKnown ? d->peer.uid : uid_t(-1);
}

dispatch::SerialQueue &Connection::queue() const
{
    return *d->queue;
}

std::shared_ptr<Connection> Connection::current()
{
    return currentConnection ? currentConnection->shared_from_this() : nullptr;
}

bool Connection::isValid() const
{
    std::lock_guard lock(d->mutex);
    return d->state < Private::State::Invalidating;
}

void Connection::resume()
{
    {
        std::lock_guard lock(d->mutex);
        if (d->state != Private::State::Suspended)
            return;
        d->state = Private::State::Starting;
        d->self = shared_from_this();
    }
    d->queue->async([w = weak_from_this()] {
        if (auto c = w.lock())
            c->start();
    });
}

void Connection::invalidate()
{
    // Let go here, on the caller's thread, rather than later on the queue: the owner that ends the connection (the
    // main thread, as a rule) may hold the object too, and so makes the last release itself while its loop still
    // turns. No call is served once the end is asked for.
    std::shared_ptr<Object> exportedObject;
    {
        std::lock_guard lock(d->mutex);
        if (d->state >= Private::State::Invalidating)
            return;
        d->state = Private::State::Invalidating;
        exportedObject = std::move(d->exportedObject);
    }
    d->queue->async([c = shared_from_this()] { c->finishInvalidation(); });
}

void Connection::start()
{
    FileHandle socket;
    bool peerKnown;
    {
        std::lock_guard lock(d->mutex);
        if (d->state != Private::State::Starting)
            return;
        socket = d->socket;
        peerKnown = d->peerKnown;
    }
    QString error;
    if (!socket.isValid()) {
        if (d->viaEndpoint)
            return fail({Error::Code::ConnectionFailed,
                         QStringLiteral("The endpoint is not valid or was connected to already.")});
        const auto path = socket::servicePath(d->serviceName, &error);
        if (path)
            socket = socket::connectTo(*path, &error);
        if (!socket.isValid())
            return fail({Error::Code::ConnectionFailed,
                         QStringLiteral("Couldn’t communicate with the service “%1”: %2").arg(d->serviceName, error)});
    }
    socket::Credentials peer;
    if (!peerKnown) {
        const auto credentials = socket::peerCredentials(socket.descriptor());
        if (!credentials || credentials->uid != ::geteuid())
            return fail({Error::Code::ConnectionFailed,
                         QStringLiteral("The peer of the connection belongs to another user.")});
        peer = *credentials;
    }
    const int flags = ::fcntl(socket.descriptor(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.descriptor(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail({Error::Code::ConnectionFailed, socket::errorText(errno)});
    {
        std::lock_guard lock(d->mutex);
        if (d->state != Private::State::Starting)
            return;
        d->socket = socket;
        if (!peerKnown) {
            d->peer = peer;
            d->peerKnown = true;
        }
        d->state = Private::State::Connected;
    }
    d->readNotifier = new QSocketNotifier(socket.descriptor(), QSocketNotifier::Read, d->queue->context());
    QObject::connect(d->readNotifier, &QSocketNotifier::activated, d->readNotifier, [this] {
        const dispatch::SerialQueue::Running running(*d->queue);
        onReadable();
    });
    d->writeNotifier = new QSocketNotifier(socket.descriptor(), QSocketNotifier::Write, d->queue->context());
    d->writeNotifier->setEnabled(false);
    QObject::connect(d->writeNotifier, &QSocketNotifier::activated, d->writeNotifier, [this] {
        const dispatch::SerialQueue::Running running(*d->queue);
        flushOutgoing();
    });
    flushOutgoing();
}

void Connection::send(const Method &method, QList<Value> arguments, ReplyHandler onReply, ErrorHandler onError)
{
    if (!method.acceptsArguments(arguments))
        return deliverError(std::move(onError),
                            {Error::Code::SendFailed,
                             QStringLiteral("The arguments do not match “%1”.").arg(method.selector)});
    Message message;
    message.type = Message::Type::Call;
    message.wantsReply = method.hasReply;
    message.method = &method; // its selector goes out as it stands: a copy would touch the text's shared count
    message.values = std::move(arguments);

    // Encoded before the lock is taken; only the order of enqueueing decides the order on the wire.
    message.serial = d->nextSerial++;
    QString why;
    auto encoded = encodeMessage(message, &why);
    if (!encoded)
        return deliverError(std::move(onError),
                            {Error::Code::SendFailed, QStringLiteral("The message cannot be sent: %1").arg(why)});

    std::unique_lock lock(d->mutex);
    if (d->state >= Private::State::Invalidating) {
        const Error error = d->failure.value_or(invalidatedError());
        lock.unlock();
        return deliverError(std::move(onError), error);
    }
    if (method.hasReply)
        d->pending.emplace(message.serial, Private::Pending{&method, std::move(onReply), std::move(onError)});
    enqueue(lock, std::move(*encoded), method.hasReply ? ErrorHandler() : std::move(onError), !method.hasReply);
    if (method.hasReply)
        d->queue->stayAwake(replyWindow);
}

void Connection::enqueue(std::unique_lock<std::mutex> &lock, EncodedMessage message, ErrorHandler onError,
                         bool oneWay)
{
    // Straight to the socket when nothing waits ahead of the message, except one-way messages in a burst: those
    // that follow the first before the queue's flush has run wait and go together, in one system call and one
    // wake-up of the peer. A burst begins with a one-way message close behind another (or any sent on the queue
    // itself, where the flush wakes no thread); a message alone costs no flush. Calls and replies go at once.
    bool opensBurst = false;
    if (oneWay) {
        const auto now = std::chrono::steady_clock::now();
        opensBurst = now - d->lastOneWay < burstGap || d->queue->isCurrent();
        d->lastOneWay = now;
    }
    if (d->state == Private::State::Connected && d->outgoing.empty() && !d->flushing
        && !(oneWay && d->writeWanted)) {
        int errorNumber = 0;
        switch (socket::sendPacket(d->socket.descriptor(), message.bytes, message.handles, &errorNumber)) {
        case socket::Result::Done:
            if (opensBurst)
                scheduleFlush();
            return;
        case socket::Result::WouldBlock: break;
        case socket::Result::Closed:
        case socket::Result::Failed: {
            // The peer is gone or the socket broke: the message fails now, the connection with it.
            d->failure = Error{Error::Code::SendFailed, socket::errorText(errorNumber)};
            const Error error = *d->failure;
            lock.unlock();
            deliverError(std::move(onError), error);
            invalidate();
            return;
        }
        }
    }
    wire::queueMessage(d->outgoing, [](Private::Outgoing &o) -> auto & { return o.packet; },
                       message.bytes.constData(), std::size_t(message.bytes.size()), message.handles);
    if (onError)
        d->outgoing.back().onErrors.push_back(std::move(onError));
    scheduleFlush();
}

void Connection::scheduleFlush()
{
    if (d->state != Private::State::Connected || d->writeWanted)
        return;
    d->writeWanted = true;
    d->queue->async([w = weak_from_this()] {
        if (auto c = w.lock())
            c->flushOutgoing();
    });
}

void Connection::sendReply(quint64 serial, const Method &method, QList<Value> values)
{
    if (!method.acceptsReply(values)) {
        qWarning("ipc: a reply to %s does not match its method; not sent", qPrintable(method.selector));
        return;
    }
    Message message;
    message.type = Message::Type::Reply;
    message.replyTo = serial;
    message.values = std::move(values);
    QString why;
    auto encoded = encodeMessage(message, &why);
    if (!encoded) {
        qWarning("ipc: a reply to %s cannot be sent: %s", qPrintable(method.selector), qPrintable(why));
        return;
    }
    std::unique_lock lock(d->mutex);
    if (d->state < Private::State::Invalidating)
        enqueue(lock, std::move(*encoded), {}, false);
}

void Connection::flushOutgoing()
{
    std::unique_lock lock(d->mutex);
    if (d->state != Private::State::Connected)
        return;
    // Whatever waits goes in as few system calls as the socket allows. The mutex is let go meanwhile, so that
    // senders only queue behind (`flushing` keeps them from overtaking) instead of waiting.
    constexpr std::size_t perCall = 32;
    while (!d->outgoing.empty()) {
        std::vector<Private::Outgoing> taken;
        const std::size_t count = std::min(perCall, d->outgoing.size());
        taken.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            taken.push_back(std::move(d->outgoing.front()));
            d->outgoing.pop_front();
        }
        d->flushing = true;
        const int fd = d->socket.descriptor();
        lock.unlock();
        socket::OutgoingPacket packets[perCall];
        for (std::size_t i = 0; i < count; ++i) {
            const auto &packet = taken[i].packet;
            packets[i] = {packet.data(), packet.size(), &packet.handles()};
        }
        std::size_t sent = 0;
        int errorNumber = 0;
        const auto result = socket::sendPackets(fd, packets, count, sent, &errorNumber);
        lock.lock();
        d->flushing = false;
        // What did not go is first in line again.
        for (std::size_t i = count; i > sent; --i)
            d->outgoing.push_front(std::move(taken[i - 1]));
        if (result == socket::Result::WouldBlock) {
            d->writeWanted = true;
            if (d->writeNotifier)
                d->writeNotifier->setEnabled(true);
            return;
        }
        if (result != socket::Result::Done) {
            lock.unlock();
            return fail({Error::Code::SendFailed, socket::errorText(errorNumber)});
        }
        if (d->state != Private::State::Connected)
            return;
    }
    d->writeWanted = false;
    if (d->writeNotifier)
        d->writeNotifier->setEnabled(false);
}

void Connection::onReadable()
{
    // Keeps the connection alive should a handler let go of its last reference.
    const auto keep = shared_from_this();
    // The thread's batch, unless a handler further up this thread's stack is reading one.
    thread_local std::unique_ptr<socket::ReceiveBatch> spare;
    std::unique_ptr<socket::ReceiveBatch> batch = std::move(spare);
    if (!batch)
        batch = std::make_unique<socket::ReceiveBatch>();
    readBatches(*batch);
    batch->clear();
    if (!spare)
        spare = std::move(batch);
}

void Connection::readBatches(socket::ReceiveBatch &batch)
{
    // A call's method is found from its selector's bytes, in the table exported when it arrives.
    const MethodLookUp lookUp = [this](std::string_view selector) -> const Method * {
        std::lock_guard lock(d->mutex);
        return d->exported ? d->exported->method(selector) : nullptr;
    };
    std::size_t handled = 0; // messages, of which a packet may carry many
    while (handled < messagesPerTurn) {
        if (d->state.load() != Private::State::Connected)
            return;
        // Only the queue itself replaces the socket (at start and at the end of invalidation).
        std::string why;
        const auto result = batch.receive(d->socket.descriptor(), &why);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (d->state.load() != Private::State::Connected)
                return;
            // Stops at the end of the connection or at a bad message, which ends it.
            QString error;
            bool bad = false;
            const auto each = [&](std::string_view bytes, std::vector<FileHandle> handles) {
                if (d->state.load() != Private::State::Connected)
                    return false;
                auto message = decodeMessage(bytes, std::move(handles), lookUp, &error);
                if (!message) {
                    bad = true;
                    return false;
                }
                receive(std::move(*message));
                ++handled;
                return true;
            };
            std::string badBatch;
            if (!wire::forEachMessage(batch.packet(i), batch.takeHandles(i), each, &badBatch)) {
                if (!badBatch.empty()) {
                    bad = true;
                    error = QString::fromStdString(badBatch);
                }
                if (bad)
                    return fail(
                        {Error::Code::ConnectionInvalid, QStringLiteral("A bad message arrived: %1").arg(error)});
                return;
            }
        }
        if (result != socket::Result::Done && d->state.load() != Private::State::Connected)
            return;
        switch (result) {
        case socket::Result::WouldBlock: return;
        case socket::Result::Closed: return fail(invalidatedError());
        case socket::Result::Failed:
            return fail({Error::Code::ConnectionInvalid,
                         QStringLiteral("A bad message arrived: %1").arg(QString::fromStdString(why))});
        case socket::Result::Done: break;
        }
        // A batch that did not fill up read all there was: no read that would find nothing. The notifier fires
        // again when more comes.
        if (!batch.full())
            return;
    }
}

void Connection::receive(Message &&message)
{
    if (message.type == Message::Type::Reply) {
        Private::Pending entry;
        {
            std::lock_guard lock(d->mutex);
            auto it = d->pending.find(message.replyTo);
            if (it == d->pending.end() || !it->second.method->acceptsReply(message.values))
                goto badMessage;
            entry = std::move(it->second);
            d->pending.erase(it);
        }
        CurrentScope scope(this);
        if (entry.onReply)
            entry.onReply(std::move(message.values));
        return;
    }
    {
        const Method *method = message.method;
        std::shared_ptr<Object> object;
        {
            std::lock_guard lock(d->mutex);
            if (d->state >= Private::State::Invalidating)
                return; // asked to end meanwhile
            object = d->exportedObject;
        }
        if (!method || !object || method->hasReply != message.wantsReply
            || !method->acceptsArguments(message.values))
            goto badMessage;
        ReplyFunction reply;
        if (method->hasReply) {
            reply = [w = weak_from_this(), serial = message.serial, method,
                     sent = std::make_shared<std::atomic_bool>(false)](QList<Value> values) {
                if (sent->exchange(true))
                    return;
                if (auto c = w.lock())
                    c->sendReply(serial, *method, std::move(values));
            };
        }
        CurrentScope scope(this);
        method->invoke(*object, std::move(message.values), std::move(reply));
        return;
    }
badMessage:
    fail({Error::Code::ConnectionInvalid,
          QStringLiteral("A message arrived that does not match the interface (%1).").arg(message.selector)});
}

void Connection::fail(Error error)
{
    {
        std::lock_guard lock(d->mutex);
        if (d->state >= Private::State::Invalidated)
            return;
        if (!d->failure)
            d->failure = std::move(error);
        d->state = Private::State::Invalidating;
    }
    if (d->queue->isCurrent())
        finishInvalidation();
    else
        d->queue->async([c = shared_from_this()] { c->finishInvalidation(); });
}

void Connection::finishInvalidation()
{
    std::map<quint64, Private::Pending> pending;
    std::deque<Private::Outgoing> outgoing;
    std::function<void()> onInvalidate;
    std::shared_ptr<Object> exportedObject;
    std::shared_ptr<Connection> self;
    FileHandle socket;
    Error error;
    {
        std::lock_guard lock(d->mutex);
        if (d->state == Private::State::Invalidated)
            return;
        d->state = Private::State::Invalidated;
        error = d->failure.value_or(invalidatedError());
        pending.swap(d->pending);
        outgoing.swap(d->outgoing);
        onInvalidate = std::move(d->onInvalidate);
        d->onInvalidate = nullptr;
        d->onInterrupt = nullptr;
        exportedObject = std::move(d->exportedObject);
        self = std::move(d->self);
        socket = std::move(d->socket);
        d->socket = FileHandle();
    }
    // Later, not now: this may run inside the read notifier's own signal.
    for (QSocketNotifier **notifier : {&d->readNotifier, &d->writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (socket.isValid())
        ::shutdown(socket.descriptor(), SHUT_RDWR);
    socket = FileHandle();
    for (auto &entry : outgoing)
        for (auto &onError : entry.onErrors)
            onError(error);
    for (auto &[serial, entry] : pending)
        if (entry.onError)
            entry.onError(error);
    pending.clear();
    if (onInvalidate)
        onInvalidate();
}

void Connection::deliverError(ErrorHandler onError, Error error)
{
    if (onError)
        d->queue->async([onError = std::move(onError), error = std::move(error)] { onError(error); });
}

std::shared_ptr<Object> Connection::remoteObjectProxy(ErrorHandler onError)
{
    const Interface *remote = remoteInterface();
    return remote ? remote->makeProxy(shared_from_this(), std::move(onError)) : nullptr;
}

} // namespace tarn::ipc

/*
 * Runs one connection's messages over a socket on a PollLoop. call checks a method against the
 * remote signature, records a pending reply by serial and queues the encoded message;
 * flushOutgoing sends queued packets until the socket would block and turns POLLOUT on or off.
 * onReady sends first, then reads up to 64 packets per turn, splits batches and hands each decoded
 * message to receive. receive matches replies to pending calls, or checks calls against the
 * exported signature before m_onCall. Any breach calls end, which closes the connection and
 * reports through m_onEnd from the loop; weak copies of m_alive detect the Peer being destroyed
 * inside a callback.
 */
#include "Platform/IPC/Wire/Peer.h"

#include "Platform/IPC/Wire/Service.h"
#include "Platform/IPC/Wire/Socket.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::ipc::wire {

namespace {

// Messages taken per readiness, so that one busy peer cannot starve the loop's other work.
constexpr int packetsPerTurn = 64;

const char invalidatedReason[] = "The connection was invalidated.";

void makeValid(std::string &text)
{
    // Only text that fails the check is rewritten.
    if (!isUtf8(text))
        text = validUtf8(text);
}

// Strings on the wire must be UTF-8: what a program read from elsewhere (ssh's log) may not be.
void makeValid(Value &value)
{
    switch (value.kind()) {
    case Kind::String: {
        std::string text = value.take<std::string>();
        makeValid(text);
        value = Value(std::move(text));
        break;
    }
    case Kind::StringList: {
        StringList list = value.take<StringList>();
        for (std::string &text : list)
            makeValid(text);
        value = Value(std::move(list));
        break;
    }
    case Kind::StringMap: {
        // A new map is built because std::map keys are const. Two keys that differ only in invalid
        // bytes may become equal after repair; insert_or_assign then keeps the later entry's text.
        StringMap map;
        for (auto &[key, text] : value.take<StringMap>()) {
            std::string validKey = key, validText = text;
            makeValid(validKey);
            makeValid(validText);
            map.insert_or_assign(std::move(validKey), std::move(validText));
        }
        value = Value(std::move(map));
        break;
    }
    default: break;
    }
}

} // namespace

Peer::Peer(plain::PollLoop &loop, FileHandle socket, const InterfaceSignature *exported,
           const InterfaceSignature *remote)
    : m_loop(loop), m_socket(std::move(socket)), m_exported(exported), m_remote(remote)
{
}

Peer::~Peer()
{
    close();
}

std::unique_ptr<Peer> Peer::toService(plain::PollLoop &loop, std::string_view serviceName,
                                      const InterfaceSignature *exported, const InterfaceSignature *remote,
                                      std::string *error)
{
    // why holds the reason from whichever step failed: the path, the connect or the owner check.
    std::string why;
    FileHandle socket;
    if (const auto path = servicePath(serviceName, &why))
        socket = connectTo(*path, &why);
    if (socket.isValid()) {
        const auto credentials = peerCredentials(socket.descriptor());
        // Refuses a peer running as another effective user, or one whose credentials cannot be
        // read; dropping the handle closes the socket.
        if (!credentials || credentials->uid != ::geteuid()) {
            why = "The peer of the connection belongs to another user.";
            socket = FileHandle();
        }
    }
    if (!socket.isValid()) {
        if (error)
            *error = "Couldn’t communicate with the service “" + std::string(serviceName) + "”: " + why;
        return nullptr;
    }
    return std::make_unique<Peer>(loop, std::move(socket), exported, remote);
}

void Peer::start()
{
    if (m_watch != 0 || !m_socket.isValid())
        return;
    m_watch = m_loop.watch(m_socket.descriptor(), POLLIN, [this](short revents) { onReady(revents); });
    // Adds POLLOUT at once if messages were queued before start.
    updateEvents();
}

void Peer::close()
{
    if (m_watch != 0)
        m_loop.unwatch(std::exchange(m_watch, 0));
    // shutdown ends the connection for the peer even while other FileHandle copies keep the
    // descriptor open.
    if (m_socket.isValid())
        ::shutdown(m_socket.descriptor(), SHUT_RDWR);
    m_socket = FileHandle();
    // Pending replies are dropped without their handlers being called.
    m_pending.clear();
    m_outgoing.clear();
}

void Peer::end(std::string reason)
{
    // Only the first end on an open socket reports; later calls return here.
    if (!m_socket.isValid())
        return;
    close();
    // Told from the loop, not from inside the call or the read that found the end.
    if (auto onEnd = std::exchange(m_onEnd, nullptr)) {
        // The weak pointer turns the posted callback into a no-op if the Peer is destroyed before
        // the loop runs it.
        m_loop.after(std::chrono::milliseconds(0),
                     [alive = std::weak_ptr<bool>(m_alive), onEnd = std::move(onEnd), reason = std::move(reason)] {
                         if (!alive.expired())
                             onEnd(reason);
                     });
    }
}

bool Peer::call(const MethodSignature &method, Values arguments, ReplyHandler onReply, std::string *error)
{
    const auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    // The method is compared by address with the table's own entry, so a separate MethodSignature
    // with the same selector is refused.
    if (!m_remote || m_remote->find(method.selector) != &method
        || !valuesMatch(method.arguments, arguments, [](const Value &v) { return v.kind(); }))
        return fail("The arguments do not match “" + std::string(method.selector) + "”.");
    Message message;
    message.type = MessageType::Call;
    message.wantsReply = method.hasReply;
    message.selector = std::string(method.selector);
    message.values = std::move(arguments);
    message.serial = m_nextSerial++;
    if (!m_socket.isValid())
        return fail(invalidatedReason);
    // send erases this entry again if encoding fails.
    if (method.hasReply)
        m_pending.emplace(message.serial, Pending{&method, std::move(onReply)});
    return send(message, error);
}

bool Peer::send(Message &message, std::string *error)
{
    for (Value &value : message.values)
        makeValid(value);
    std::string why;
    auto encoded = encode(message, &why);
    if (!encoded) {
        m_pending.erase(message.serial);
        if (error)
            *error = "The message cannot be sent: " + why;
        return false;
    }
    // Joins the last queued packet when it fits, so a backlog goes out in batches.
    queueMessage(m_outgoing, [](auto &packet) -> auto & { return packet; }, encoded->bytes.data(),
                 encoded->bytes.size(), encoded->handles);
    const std::weak_ptr<bool> alive = m_alive;
    flushOutgoing();
    // Checked after flushing, since a send error there ends the connection and clears the socket.
    if (alive.expired() || !m_socket.isValid()) {
        if (error)
            *error = invalidatedReason;
        return false;
    }
    return true;
}

void Peer::flushOutgoing()
{
    while (!m_outgoing.empty() && m_socket.isValid()) {
        const auto &next = m_outgoing.front();
        int errorNumber = 0;
        const Result result = sendPacket(m_socket.descriptor(), next.data(), next.size(), next.handles(), &errorNumber);
        // A packet is popped only on Done; WouldBlock leaves it at the front for the next POLLOUT.
        if (result == Result::WouldBlock)
            break;
        // Any other result ends the connection with the system error text; end clears the queue,
        // which stops the loop.
        if (result != Result::Done)
            return end(errorText(errorNumber));
        m_outgoing.pop_front();
    }
    updateEvents();
}

void Peer::updateEvents()
{
    // Asks for POLLOUT only while something waits to be sent, so an idle writable socket does not
    // wake the loop.
    if (m_watch != 0)
        m_loop.setEvents(m_watch, short(m_outgoing.empty() ? POLLIN : POLLIN | POLLOUT));
}

void Peer::flush(std::chrono::milliseconds limit)
{
    // Blocks the caller, outside the loop, until the queue empties, the socket closes or `limit`
    // passes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_outgoing.empty() && m_socket.isValid()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd writable{m_socket.descriptor(), POLLOUT, 0};
        // On EINTR the loop retries. A timeout falls through to flushOutgoing, and the next turn
        // finds no time left.
        if (::poll(&writable, 1, int(left.count())) < 0 && errno != EINTR)
            return;
        flushOutgoing();
    }
}

void Peer::onReady(short revents)
{
    const std::weak_ptr<bool> alive = m_alive;
    // Writing first means a failed write has already ended the connection, which the socket check
    // in the read loop notices.
    if (revents & POLLOUT)
        flushOutgoing();
    if (alive.expired() || !(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    constexpr std::size_t room = maximumMessageSize + 1;
    // Allocated once, on the first read, one byte larger than maximumMessageSize, then reused.
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(room);
    for (int i = 0; i < packetsPerTurn && m_socket.isValid(); ++i) {
        std::size_t received = 0;
        std::vector<FileHandle> handles;
        std::string why;
        switch (receivePacket(m_socket.descriptor(), m_buffer.get(), room, received, handles, &why)) {
        case Result::WouldBlock: return;
        case Result::Closed: return end(invalidatedReason);
        case Result::Failed: return end("A bad message arrived: " + why);
        case Result::Done: break;
        }
        // Stops where a handler ended the connection or dropped the peer, or at a bad message.
        bool bad = false;
        const auto each = [&](std::string_view bytes, std::vector<FileHandle> messageHandles) {
            auto message = decode(bytes, std::move(messageHandles), &why);
            if (!message) {
                bad = true;
                return false;
            }
            receive(std::move(*message));
            return !alive.expired() && m_socket.isValid();
        };
        // False comes from a refused batch (why is set), a failed decode (bad is set), or a
        // handler that ended the connection or destroyed the peer; only the last returns quietly.
        if (!forEachMessage(std::string_view(m_buffer.get(), received), std::move(handles), each, &why)) {
            if (bad || !why.empty())
                return end("A bad message arrived: " + why);
            return;
        }
    }
}

void Peer::receive(Message &&message)
{
    const auto kindOf = [](const Value &v) { return v.kind(); };
    if (message.type == MessageType::Reply) {
        // replyTo must name a call still waiting, so a second reply to the same serial ends the
        // connection.
        const auto it = m_pending.find(message.replyTo);
        if (it == m_pending.end())
            return end("A reply arrived that answers no call.");
        if (!valuesMatch(it->second.method->reply, message.values, kindOf))
            return end("A reply arrived that does not match its call (" + std::string(it->second.method->selector)
                       + ").");
        // The handler is moved out and the entry erased before it runs, so new calls made from the
        // handler leave no stale iterator.
        ReplyHandler onReply = std::move(it->second.onReply);
        m_pending.erase(it);
        if (onReply)
            onReply(std::move(message.values));
        return;
    }
    const MethodSignature *method = m_exported ? m_exported->find(message.selector) : nullptr;
    // A call ends the connection when nothing is exported, no handler is set, or wantsReply
    // disagrees with the signature.
    if (!method || !m_onCall || method->hasReply != message.wantsReply
        || !valuesMatch(method->arguments, message.values, kindOf))
        return end("A message arrived that does not match the interface (" + message.selector + ").");
    Reply reply;
    if (method->hasReply) {
        // The reply checks alive so a destroyed Peer is never touched. The shared flag lets every
        // copy send at most once: calling it twice sends only the first values.
        reply = [alive = std::weak_ptr<bool>(m_alive), this, serial = message.serial, method,
                 sent = std::make_shared<bool>(false)](Values values) {
            if (alive.expired() || std::exchange(*sent, true))
                return;
            sendReply(serial, *method, std::move(values));
        };
    }
    m_onCall(*method, std::move(message.values), std::move(reply));
}

void Peer::sendReply(std::uint64_t serial, const MethodSignature &method, Values values)
{
    // A closed socket, or values that do not match the reply signature, drop the reply with no
    // report.
    if (!m_socket.isValid() || !valuesMatch(method.reply, values, [](const Value &v) { return v.kind(); }))
        return;
    Message message;
    message.type = MessageType::Reply;
    message.replyTo = serial;
    message.values = std::move(values);
    // With no error out-parameter, a failed encode or send is not reported to whoever replied.
    send(message, nullptr);
}

} // namespace tarn::ipc::wire

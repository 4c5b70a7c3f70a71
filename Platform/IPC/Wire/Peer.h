#pragma once

#include "Misc/Plain/PollLoop.h"
#include "Platform/IPC/Wire/Message.h"
#include "Platform/IPC/Wire/Methods.h"
#include "Platform/IPC/Wire/Packet.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One connection for a program without Qt, served on its poll loop: the same messages as the Qt side's Connection
// (calls with a serial, replies by that serial, every message checked against the method tables of Signatures.h, a
// bad one ends the connection), on one thread, with no queue of its own.
namespace tarn::ipc::wire {

class Peer
{
public:
    using Values = std::vector<Value>;
    using ReplyHandler = std::function<void(Values)>;
    // Sends the reply to one call; only its first use counts.
    using Reply = std::function<void(Values)>;
    using CallHandler = std::function<void(const MethodSignature &method, Values arguments, Reply reply)>;

    // Serves `socket` (a connected SOCK_SEQPACKET socket) once started. Calls arriving must be methods of `exported`
    // (none may arrive without it); calls sent must be methods of `remote`.
    Peer(plain::PollLoop &loop, FileHandle socket, const InterfaceSignature *exported,
         const InterfaceSignature *remote);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // A peer connected to the service `serviceName` of this user; nothing, with the reason, when the service cannot
    // be reached or runs as another user.
    static std::unique_ptr<Peer> toService(plain::PollLoop &loop, std::string_view serviceName,
                                           const InterfaceSignature *exported, const InterfaceSignature *remote,
                                           std::string *error);

    void setCallHandler(CallHandler handler) { m_onCall = std::move(handler); }
    // Runs once when the connection ends for any reason other than close(): the peer closed it, or sent a bad
    // message, or a send failed. Replies still outstanding are dropped.
    void setEndHandler(std::function<void(const std::string &reason)> handler) { m_onEnd = std::move(handler); }

    void start();
    // Ends the connection without calling the end handler.
    void close();
    bool isOpen() const { return m_socket.isValid(); }

    // Sends a call of `method` (a method of the remote interface); a method with a reply gets `onReply` once, unless
    // the connection ends first. False, with the reason, when the arguments do not match the method or the message
    // cannot be sent (the connection then ends).
    bool call(const MethodSignature &method, Values arguments, ReplyHandler onReply = {},
              std::string *error = nullptr);

    // Blocks until every queued message is written, the connection ends, or `limit` has passed: for a process
    // about to leave.
    void flush(std::chrono::milliseconds limit);

private:
    bool send(Message &message, std::string *error);
    void onReady(short revents);
    void flushOutgoing();
    void receive(Message &&message);
    void sendReply(std::uint64_t serial, const MethodSignature &method, Values values);
    void end(std::string reason);
    void updateEvents();

    plain::PollLoop &m_loop;
    FileHandle m_socket;
    const InterfaceSignature *m_exported;
    const InterfaceSignature *m_remote;
    plain::PollLoop::Id m_watch = 0;
    CallHandler m_onCall;
    std::function<void(const std::string &)> m_onEnd;
    std::uint64_t m_nextSerial = 1;
    struct Pending
    {
        const MethodSignature *method;
        ReplyHandler onReply;
    };
    std::map<std::uint64_t, Pending> m_pending;
    // Packets the socket did not take yet; messages sent meanwhile join the last.
    std::deque<OutgoingBatch<std::string>> m_outgoing;
    // One packet's room, made at the first read and left unwritten until a packet fills it: most of it is never
    // touched, so it costs no resident memory.
    std::unique_ptr<char[]> m_buffer;
    // Dropped with the peer: a handler that destroyed it leaves the read loop through this.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarn::ipc::wire

#pragma once

#include "Platform/IPC/Wire/FileHandle.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AF_UNIX SOCK_SEQPACKET sockets: packets with descriptors (SCM_RIGHTS), peer credentials, listening and connecting
// at a path. Errors are told as text in `error` where one is given.
namespace tarn::ipc::wire {

struct Credentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

// The credentials the kernel recorded for the peer of a connected socket.
std::optional<Credentials> peerCredentials(int fd);

enum class Result { Done, WouldBlock, Closed, Failed };

// Sends one packet without blocking and without SIGPIPE; `errorNumber` gets errno on Failed.
Result sendPacket(int fd, const char *data, std::size_t size, const std::vector<FileHandle> &handles,
                  int *errorNumber);

// Receives one packet without blocking into `buffer`, which holds `capacity` bytes (one more than a message may
// have, so that an oversized packet shows as such), and its descriptors into `handles` (close-on-exec descriptors
// that the caller owns). Failed (with the reason in `error`) for a packet over the size bound, cut control data or
// foreign control data.
Result receivePacket(int fd, char *buffer, std::size_t capacity, std::size_t &received,
                     std::vector<FileHandle> &handles, std::string *error);

// Several packets in one system call (sendmmsg), without blocking and without SIGPIPE: as many as the socket takes
// at once, in order; `sent` counts them. Done when every packet went; WouldBlock, Closed or Failed (with errno in
// `errorNumber`) say why the first one that did not go stopped, after the `sent` before it.
struct OutgoingPacket
{
    const char *data;
    std::size_t size;
    const std::vector<FileHandle> *handles; // may be nullptr
};
Result sendPackets(int fd, const OutgoingPacket *packets, std::size_t count, std::size_t &sent, int *errorNumber);

// Receives the packets waiting on a socket, several per system call (recvmmsg), without blocking. Each received
// packet is checked as receivePacket checks it; the packets before the first that fails are kept, and end() tells
// what came after them. Its buffers hold a full batch of the largest packets; their pages are only taken as packets
// fill them.
class ReceiveBatch
{
public:
    static constexpr std::size_t capacity = 16;

    ReceiveBatch();
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch &) = delete;
    ReceiveBatch &operator=(const ReceiveBatch &) = delete;

    // Replaces the batch by what is waiting now. Done: size() packets were read (at least one); the socket may hold
    // more only when full() is true. WouldBlock: nothing was waiting. Closed: the peer is gone after size()
    // packets. Failed: the packet after size() ones was bad or the socket broke (the reason in `error`); what the
    // same call read after a bad packet is dropped with it (its descriptors closed), as a bad packet ends a
    // connection.
    Result receive(int fd, std::string *error);

    std::size_t size() const { return m_size; }
    bool full() const { return m_size == capacity; }
    std::string_view packet(std::size_t i) const;
    // The descriptors that came with packet i (close-on-exec, the caller's to own); each packet's once.
    std::vector<FileHandle> takeHandles(std::size_t i);
    // Closes the descriptors no one took and empties the batch.
    void clear();

private:
    struct Slots;
    std::unique_ptr<Slots> m;
    std::size_t m_size = 0;
};

// A connected, non-blocking, close-on-exec pair.
std::optional<std::pair<FileHandle, FileHandle>> makePair(std::string *error);

// A non-blocking listening socket at `path` (mode 0600). A stale socket file is replaced; a live one is an error.
FileHandle listenAt(const std::string &path, std::string *error);
// A non-blocking socket connected to `path`.
FileHandle connectTo(const std::string &path, std::string *error);

std::string errorText(int errorNumber);

} // namespace tarn::ipc::wire

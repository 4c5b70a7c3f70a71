/*
 * Wraps AF_UNIX SOCK_SEQPACKET sockets in calls that never block on data and report a Result
 * instead of raising errors. Sending builds one msghdr per packet and attaches descriptors as
 * SCM_RIGHTS control data. Receiving works either one packet at a time or as a recvmmsg batch, and
 * it sends every packet through takePacket, which adopts the packet's descriptors before any check
 * so that a rejected packet still closes them. ReceiveBatch keeps every slot in one lazily backed
 * mapping. listenAt and connectTo turn a path into a socket that is made non-blocking only after
 * bind or connect.
 */
#include "Platform/IPC/Wire/Socket.h"

#include "Platform/IPC/Wire/Codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarn::ipc::wire {

namespace {

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string quoted(const std::string &path)
{
    return "“" + path + "”";
}

bool fillAddress(const std::string &path, sockaddr_un &address, std::string *error)
{
    // The check uses >= so that sun_path keeps a terminating zero from the memset, which means a
    // path of exactly sizeof(sun_path) bytes is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        setError(error, "The socket path " + quoted(path) + " is too long.");
        return false;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

FileHandle newSocket(std::string *error)
{
    FileHandle handle = FileHandle::adopt(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!handle.isValid())
        setError(error, errorText(errno));
    return handle;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // When F_GETFL fails, this reports failure without trying to set the flag.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

std::string errorText(int errorNumber)
{
    return std::strerror(errorNumber);
}

std::optional<Credentials> peerCredentials(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return Credentials{cred.pid, cred.uid, cred.gid};
}

namespace {

// Points `msg` at control data that carries `handles`, kept in `storage`; no control data without handles. Sized for
// the handles given: the bound is the encoder's and the receiver's to keep, not the sender's.
void attachHandles(msghdr &msg, const std::vector<FileHandle> &handles, std::vector<cmsghdr> &storage)
{
    if (handles.empty())
        return;
    const std::size_t payload = sizeof(int) * handles.size();
    // Rounds the byte count up to whole cmsghdr elements, so the storage is aligned for cmsghdr
    // and holds CMSG_SPACE bytes. For example, on 64-bit Linux three handles give CMSG_SPACE(12) =
    // 32 bytes, which is two 16-byte elements.
    storage.resize((CMSG_SPACE(payload) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr));
    msg.msg_control = storage.data();
    // CMSG_SPACE(payload) is never below sizeof(cmsghdr), so CMSG_FIRSTHDR below returns a header.
    msg.msg_controllen = CMSG_SPACE(payload);
    cmsghdr *header = CMSG_FIRSTHDR(&msg);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(payload);
    int *fds = reinterpret_cast<int *>(CMSG_DATA(header));
    for (std::size_t i = 0; i < handles.size(); ++i)
        fds[i] = handles[i].descriptor();
}

Result sendFailure(int *errorNumber)
{
    // WouldBlock leaves errorNumber untouched; only a real failure reports errno.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Result::WouldBlock;
    if (errorNumber)
        *errorNumber = errno;
    // EPIPE and ECONNRESET mean the peer is gone, so they become Closed rather than Failed.
    return errno == EPIPE || errno == ECONNRESET ? Result::Closed : Result::Failed;
}

Result receiveFailure(std::string *error)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Result::WouldBlock;
    setError(error, errorText(errno));
    return errno == ECONNRESET ? Result::Closed : Result::Failed;
}

// Takes the descriptors of a packet that recvmsg gave `n` bytes and checks it. Every descriptor is taken first, so
// that each is closed whatever is wrong with the packet.
Result takePacket(msghdr &msg, std::size_t n, std::vector<FileHandle> &handles, std::string *error)
{
    bool foreignControl = false;
    for (cmsghdr *header = CMSG_FIRSTHDR(&msg); header; header = CMSG_NXTHDR(&msg, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            // cmsg_len covers the header plus the ints, so subtracting CMSG_LEN(0) leaves the
            // number of bytes of descriptors.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int *fds = reinterpret_cast<const int *>(CMSG_DATA(header));
            for (std::size_t i = 0; i < count; ++i)
                handles.push_back(FileHandle::adopt(fds[i]));
        } else {
            foreignControl = true;
        }
    }
    // A packet with no bytes and no control data is taken as the peer's orderly close, while an
    // empty packet that carries descriptors is still a packet.
    if (n == 0 && handles.empty() && !foreignControl)
        return Result::Closed;
    // With a buffer of maximumMessageSize + 1 bytes, an oversized packet either fills the extra
    // byte, so n is over the bound, or is cut, which sets MSG_TRUNC. More descriptors than the
    // control area holds set MSG_CTRUNC.
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || n > maximumMessageSize) {
        setError(error, "a message over the size or descriptor bound");
        return Result::Failed;
    }
    if (foreignControl) {
        setError(error, "control data other than descriptors");
        return Result::Failed;
    }
    return Result::Done;
}

// Holds the most descriptors a single message may carry.
constexpr std::size_t controlSize = CMSG_SPACE(sizeof(int) * maximumDescriptorCount);

} // namespace

Result sendPacket(int fd, const char *data, std::size_t size, const std::vector<FileHandle> &handles,
                  int *errorNumber)
{
    iovec iov{const_cast<char *>(data), size};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<cmsghdr> control;
    attachHandles(msg, handles, control);
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE, and MSG_DONTWAIT keeps
        // the call non-blocking whatever the descriptor's flags are. Only EINTR is retried.
        if (::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return Result::Done;
        if (errno != EINTR)
            return sendFailure(errorNumber);
    }
}

Result sendPackets(int fd, const OutgoingPacket *packets, std::size_t count, std::size_t &sent, int *errorNumber)
{
    // Packets go in chunks the size of the arrays below: 70 packets that all go take calls of 32,
    // 32 and 6.
    constexpr std::size_t perCall = 32;
    sent = 0;
    while (sent < count) {
        const std::size_t n = std::min(perCall, count - sent);
        mmsghdr headers[perCall]{};
        iovec iov[perCall];
        // Each packet's control storage must outlive sendmmsg, because the headers point into it.
        std::vector<cmsghdr> control[perCall];
        for (std::size_t i = 0; i < n; ++i) {
            const OutgoingPacket &p = packets[sent + i];
            iov[i] = {const_cast<char *>(p.data), p.size};
            headers[i].msg_hdr.msg_iov = &iov[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            if (p.handles)
                attachHandles(headers[i].msg_hdr, *p.handles, control[i]);
        }
        const int done = ::sendmmsg(fd, headers, unsigned(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        // On failure, `sent` still counts the packets that earlier calls delivered.
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return sendFailure(errorNumber);
        }
        // A short count loses the reason; the next call, with the packet that did not go first, tells it.
        sent += std::size_t(done);
    }
    return Result::Done;
}

Result receivePacket(int fd, char *buffer, std::size_t capacity, std::size_t &received,
                     std::vector<FileHandle> &handles, std::string *error)
{
    // Both outputs are reset first, so `received` stays 0 unless the result is Done.
    handles.clear();
    received = 0;
    iovec iov{buffer, capacity};
    // The alignment lets the CMSG macros read headers from this array.
    alignas(cmsghdr) char control[controlSize];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as the kernel installs them.
    do
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return receiveFailure(error);
    const Result result = takePacket(msg, std::size_t(n), handles, error);
    if (result == Result::Done)
        received = std::size_t(n);
    return result;
}

struct ReceiveBatch::Slots
{
    // The extra byte makes an oversized packet show up as longer than the bound: a packet of bound
    // + 1 bytes arrives with msg_len = bound + 1 and fails takePacket's size check.
    static constexpr std::size_t slotSize = maximumMessageSize + 1;
    static constexpr std::size_t bufferSize = capacity * slotSize;

    Slots()
    {
        // Reserved, not touched: a page is only taken when a packet lands on it.
        void *area = ::mmap(nullptr, bufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                            -1, 0);
        if (area == MAP_FAILED)
            throw std::bad_alloc();
        buffers = static_cast<char *>(area);
    }
    ~Slots() { ::munmap(buffers, bufferSize); }

    char *buffers;
    mmsghdr headers[capacity];
    iovec iov[capacity];
    alignas(cmsghdr) char control[capacity][controlSize];
    std::vector<FileHandle> handles[capacity];
};

ReceiveBatch::ReceiveBatch() : m(std::make_unique<Slots>()) {}

ReceiveBatch::~ReceiveBatch() = default;

std::string_view ReceiveBatch::packet(std::size_t i) const
{
    // msg_len is the byte count recvmmsg stored for slot i; only slots below size() hold kept
    // packets.
    return {m->buffers + i * Slots::slotSize, m->headers[i].msg_len};
}

std::vector<FileHandle> ReceiveBatch::takeHandles(std::size_t i)
{
    // Moving out empties the slot's vector, so a later clear() closes nothing twice.
    return std::move(m->handles[i]);
}

void ReceiveBatch::clear()
{
    // Only the first m_size slots can still hold handles, because receive() empties those of
    // rejected packets itself.
    for (std::size_t i = 0; i < m_size; ++i)
        m->handles[i].clear();
    m_size = 0;
}

Result ReceiveBatch::receive(int fd, std::string *error)
{
    clear();
    for (std::size_t i = 0; i < capacity; ++i) {
        // Every header is rebuilt on each call, because recvmmsg writes msg_controllen, msg_flags
        // and msg_len back into it.
        m->iov[i] = {m->buffers + i * Slots::slotSize, Slots::slotSize};
        msghdr &msg = m->headers[i].msg_hdr;
        msg = msghdr{};
        msg.msg_iov = &m->iov[i];
        msg.msg_iovlen = 1;
        msg.msg_control = m->control[i];
        msg.msg_controllen = controlSize;
        m->headers[i].msg_len = 0;
    }
    int n;
    do
        n = ::recvmmsg(fd, m->headers, unsigned(capacity), MSG_CMSG_CLOEXEC | MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return receiveFailure(error);
    Result result = Result::Done;
    for (std::size_t i = 0; i < std::size_t(n); ++i) {
        std::vector<FileHandle> &handles = m->handles[i];
        const Result r = takePacket(m->headers[i].msg_hdr, m->headers[i].msg_len, handles,
                                    result == Result::Done ? error : nullptr);
        // For example, if packets 0 and 1 pass, 2 is bad and 3 passes: m_size is 2, the result is
        // Failed, and the descriptors of 2 and 3 are closed.
        if (result != Result::Done)
            handles.clear(); // after the batch's end: only their descriptors counted, to close them
        else if (r != Result::Done)
            result = r, handles.clear();
        else
            ++m_size;
    }
    return result;
}

std::optional<std::pair<FileHandle, FileHandle>> makePair(std::string *error)
{
    int fds[2];
    // SOCK_NONBLOCK is set at creation here, unlike the sockets of listenAt and connectTo, which
    // get O_NONBLOCK after bind or connect.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        setError(error, errorText(errno));
        return std::nullopt;
    }
    return std::pair{FileHandle::adopt(fds[0]), FileHandle::adopt(fds[1])};
}

FileHandle listenAt(const std::string &path, std::string *error)
{
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return {};
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at `path` counts as "not a socket".
    if (::lstat(address.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            setError(error, quoted(path) + " exists and is not a socket.");
            return {};
        }
        // If something accepts a connection there, the service is alive; only a socket file that
        // nobody answers is unlinked as stale.
        if (connectTo(path, nullptr).isValid()) {
            setError(error, "Another process already listens at " + quoted(path) + ".");
            return {};
        }
        ::unlink(address.sun_path);
    }
    FileHandle handle = newSocket(error);
    if (!handle.isValid())
        return {};
    const int fd = handle.descriptor();
    // bind creates the file with the umask's mode, and chmod narrows it to the owner before listen
    // lets anyone connect.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || !setNonBlocking(fd)) {
        // The || chain stops at the first call that fails, so errno is that call's.
        setError(error, "Cannot listen at " + quoted(path) + ": " + errorText(errno));
        return {};
    }
    return handle;
}

FileHandle connectTo(const std::string &path, std::string *error)
{
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return {};
    FileHandle handle = newSocket(error);
    if (!handle.isValid())
        return {};
    const int fd = handle.descriptor();
    int result;
    // connect runs while the socket is still blocking, so it has finished or failed before
    // O_NONBLOCK is set; EINTR starts it again.
    do
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0 || !setNonBlocking(fd)) {
        setError(error, errorText(errno));
        return {};
    }
    return handle;
}

} // namespace tarn::ipc::wire

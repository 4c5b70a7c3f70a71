#include "Platform/IPC/Socket.h"

#include "Platform/IPC/Message.h"

#include "Misc/RuntimeFolder.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarn::ipc::socket {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool fillAddress(const QString &path, sockaddr_un &address, QString *error)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() >= qsizetype(sizeof(address.sun_path))) {
        setError(error, QStringLiteral("The socket path “%1” is too long.").arg(path));
        return false;
    }
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return true;
}

FileHandle newSocket(QString *error)
{
    FileHandle handle = FileHandle::adopt(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!handle.isValid())
        setError(error, errorText(errno));
    return handle;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

QString errorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

std::optional<Credentials> peerCredentials(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return Credentials{cred.pid, cred.uid, cred.gid};
}

Result sendPacket(int fd, const QByteArray &bytes, const std::vector<FileHandle> &handles, int *errorNumber)
{
    iovec iov{const_cast<char *>(bytes.constData()), std::size_t(bytes.size())};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Sized for the handles given: the bound is the encoder's and the receiver's to keep, not the sender's.
    std::vector<cmsghdr> control;
    if (!handles.empty()) {
        const std::size_t payload = sizeof(int) * handles.size();
        control.resize((CMSG_SPACE(payload) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr));
        msg.msg_control = control.data();
        msg.msg_controllen = CMSG_SPACE(payload);
        cmsghdr *header = CMSG_FIRSTHDR(&msg);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(payload);
        int *fds = reinterpret_cast<int *>(CMSG_DATA(header));
        for (std::size_t i = 0; i < handles.size(); ++i)
            fds[i] = handles[i].descriptor();
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return Result::Done;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Result::WouldBlock;
        if (errorNumber)
            *errorNumber = errno;
        return errno == EPIPE || errno == ECONNRESET ? Result::Closed : Result::Failed;
    }
}

Result receivePacket(int fd, QByteArray &bytes, std::vector<FileHandle> &handles, QString *error)
{
    handles.clear();
    // One byte more than the bound, so that an oversized packet shows as such instead of being cut silently.
    bytes.resize(maximumMessageSize + 1);
    iovec iov{bytes.data(), std::size_t(bytes.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maximumDescriptorCount)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t received;
    do
        received = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Result::WouldBlock;
        setError(error, errorText(errno));
        return errno == ECONNRESET ? Result::Closed : Result::Failed;
    }
    // Take every descriptor first, so that each is closed whatever is wrong with the packet.
    bool foreignControl = false;
    for (cmsghdr *header = CMSG_FIRSTHDR(&msg); header; header = CMSG_NXTHDR(&msg, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int *fds = reinterpret_cast<const int *>(CMSG_DATA(header));
            for (std::size_t i = 0; i < count; ++i)
                handles.push_back(FileHandle::adopt(fds[i]));
        } else {
            foreignControl = true;
        }
    }
    if (received == 0 && handles.empty() && !foreignControl)
        return Result::Closed;
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || received > maximumMessageSize) {
        setError(error, QStringLiteral("a message over the size or descriptor bound"));
        return Result::Failed;
    }
    if (foreignControl) {
        setError(error, QStringLiteral("control data other than descriptors"));
        return Result::Failed;
    }
    bytes.resize(received);
    return Result::Done;
}

std::optional<std::pair<FileHandle, FileHandle>> makePair(QString *error)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        setError(error, errorText(errno));
        return std::nullopt;
    }
    return std::pair{FileHandle::adopt(fds[0]), FileHandle::adopt(fds[1])};
}

std::optional<QString> serviceDirectory(QString *error)
{
    QString folder = qEnvironmentVariable(directoryOverrideVariable);
    if (folder.isEmpty())
        folder = privateRuntimeFolder(error);
    else if (!makePrivateFolder(folder, error))
        folder.clear();
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<QString> servicePath(const QString &serviceName, QString *error)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$"));
    if (!plainName.match(serviceName).hasMatch()) {
        setError(error, QStringLiteral("“%1” is not a valid service name.").arg(serviceName));
        return std::nullopt;
    }
    const auto folder = serviceDirectory(error);
    if (!folder)
        return std::nullopt;
    return *folder + u'/' + serviceName + QStringLiteral(".sock");
}

FileHandle listenAt(const QString &path, QString *error)
{
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return {};
    struct stat st {};
    if (::lstat(address.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            setError(error, QStringLiteral("“%1” exists and is not a socket.").arg(path));
            return {};
        }
        if (connectTo(path, nullptr).isValid()) {
            setError(error, QStringLiteral("Another process already listens at “%1”.").arg(path));
            return {};
        }
        ::unlink(address.sun_path);
    }
    FileHandle handle = newSocket(error);
    if (!handle.isValid())
        return {};
    const int fd = handle.descriptor();
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || !setNonBlocking(fd)) {
        setError(error, QStringLiteral("Cannot listen at “%1”: %2").arg(path, errorText(errno)));
        return {};
    }
    return handle;
}

FileHandle connectTo(const QString &path, QString *error)
{
    sockaddr_un address;
    if (!fillAddress(path, address, error))
        return {};
    FileHandle handle = newSocket(error);
    if (!handle.isValid())
        return {};
    const int fd = handle.descriptor();
    int result;
    do
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    if (result != 0 || !setNonBlocking(fd)) {
        setError(error, errorText(errno));
        return {};
    }
    return handle;
}

} // namespace tarn::ipc::socket

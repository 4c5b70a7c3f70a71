// tarn-askpass: ssh runs it for each prompt, with the prompt as its one argument; it hands the prompt to the ssh
// wrapper that started this ssh and prints the answer it gets back. Run as ssh's ProxyCommand
// ("tarn-askpass --proxy-jump HOST PORT") it hands its standard input, output and error to the wrapper instead,
// for the application's own jump run. It writes nothing else: ssh reads its output.

#include "OpenSSH/AskpassChannel.h"
#include "Platform/Crypto/SecureBytes.h"
#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Socket.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::openssh;

namespace {

bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool sendRequest(int fd, const askpass::Request &request, const std::vector<ipc::FileHandle> &handles)
{
    const QByteArray bytes = askpass::encode(request);
    for (;;) {
        switch (ipc::socket::sendPacket(fd, bytes, handles, nullptr)) {
        case ipc::socket::Result::Done:
            return true;
        case ipc::socket::Result::WouldBlock: {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            break;
        }
        case ipc::socket::Result::Closed:
        case ipc::socket::Result::Failed:
            return false;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const char *socketPath = std::getenv(askpass::socketVariable);
    const char *token = std::getenv(askpass::tokenVariable);
    const bool jump = argc == 4 && std::strcmp(argv[1], askpass::jumpOption) == 0;
    if ((argc != 2 && !jump) || !socketPath || !token) {
        std::fprintf(stderr, "tarn-askpass: run by the ssh wrapper only\n");
        return 1;
    }
    const int fd = ipc::FileHandle(ipc::socket::connectTo(QString::fromLocal8Bit(socketPath), nullptr)).take();
    if (fd < 0)
        return 1;

    if (jump) {
        {
            const std::vector<ipc::FileHandle> stdio{ipc::FileHandle::duplicate(STDIN_FILENO),
                                                     ipc::FileHandle::duplicate(STDOUT_FILENO),
                                                     ipc::FileHandle::duplicate(STDERR_FILENO)};
            const QString destination = QString::fromLocal8Bit(argv[2]) + u'\n' + QString::fromLocal8Bit(argv[3]);
            if (!sendRequest(fd, {QByteArray(token), QByteArray(askpass::jumpKind), destination}, stdio))
                return 1;
        }
        // ssh now talks to the jump run alone: its end of the connection closes when that run ends. This process
        // stays until ssh's process group is ended.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        for (;;)
            ::pause();
    }

    const char *kind = std::getenv(askpass::promptKindVariable);
    if (!sendRequest(fd, {QByteArray(token), QByteArray(kind ? kind : ""), QString::fromLocal8Bit(argv[1])}, {}))
        return 1;
    if (kind && std::strcmp(kind, "none") == 0) {
        // A notice: ssh takes no answer and ends this process when it is done.
        for (;;)
            ::pause();
    }

    // One packet holds the whole reply.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    crypto::SecureBytes reply(2048);
    ssize_t size;
    do
        size = ::recv(fd, reply.data(), size_t(reply.size()), 0);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size < 1 || reply.data()[0] != static_cast<unsigned char>(askpass::answerMark))
        return 1;
    const unsigned char newline = '\n';
    const bool written = writeAll(STDOUT_FILENO, reply.data() + 1, size_t(size - 1))
                         && writeAll(STDOUT_FILENO, &newline, 1);
    return written ? 0 : 1;
}

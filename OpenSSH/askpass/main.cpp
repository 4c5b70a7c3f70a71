// tarn-askpass: ssh runs it for each prompt, with the prompt as its argument. It hands the prompt to the ssh
// wrapper that started this ssh and prints the answer it gets back. It writes nothing else: ssh reads its output.

#include "OpenSSH/AskpassChannel.h"
#include "Platform/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

} // namespace

int main(int argc, char *argv[])
{
    const char *socketPath = std::getenv(askpass::socketVariable);
    const char *token = std::getenv(askpass::tokenVariable);
    if (argc < 2 || !socketPath || !token) {
        std::fprintf(stderr, "tarn-askpass: run by the ssh wrapper only\n");
        return 1;
    }
    const char *kind = std::getenv(askpass::promptKindVariable);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof address.sun_path)
        return 1;
    std::strcpy(address.sun_path, socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return 1;

    const QByteArray request = askpass::encode({QByteArray(token), QByteArray(kind ? kind : ""),
                                                QString::fromLocal8Bit(argv[1])});
    if (!writeAll(fd, reinterpret_cast<const unsigned char *>(request.constData()), size_t(request.size())))
        return 1;
    ::shutdown(fd, SHUT_WR);

    if (kind && std::strcmp(kind, "none") == 0) {
        // A notice: ssh takes no answer and ends this process when it is done.
        for (;;)
            ::pause();
    }

    tarn::crypto::SecureBytes reply(2048);
    qsizetype size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, reply.data() + size, size_t(reply.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += n;
        if (size == reply.size())
            break;
    }
    ::close(fd);
    if (size < 1 || reply.data()[0] != static_cast<unsigned char>(askpass::answerMark))
        return 1;
    const unsigned char newline = '\n';
    const bool written = writeAll(STDOUT_FILENO, reply.data() + 1, size_t(size - 1))
                         && writeAll(STDOUT_FILENO, &newline, 1);
    return written ? 0 : 1;
}

// tarn-askpass: ssh runs it for each prompt, with the prompt as its one argument; it hands the prompt to the ssh
// wrapper that started this ssh and prints the answer it gets back. Run as ssh's ProxyCommand
// ("tarn-askpass --proxy-jump HOST PORT") it hands its standard input, output and error to the wrapper instead,
// for the application's own jump run. It writes nothing else: ssh reads its output. Plain C++ over the wire layer:
// it starts for every prompt, so it loads no more than it needs.

#include "Misc/Plain/ProgramIdentity.h"
#include "OpenSSH/AskpassChannel.h"
#include "Platform/IPC/Wire/FileHandle.h"
#include "Platform/IPC/Wire/Socket.h"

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

// ssh reads at most this much of an answer; a longer one never comes from the wrapper.
constexpr std::size_t replyCapacity = 2048;

bool writeAll(int fd, const char *data, size_t size)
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
    const std::string bytes = askpass::encode(request);
    for (;;) {
        switch (ipc::wire::sendPacket(fd, bytes.data(), bytes.size(), handles, nullptr)) {
        case ipc::wire::Result::Done:
            return true;
        case ipc::wire::Result::WouldBlock: {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, -1);
            break;
        }
        case ipc::wire::Result::Closed:
        case ipc::wire::Result::Failed:
            return false;
        }
    }
}

// Waits for the end of ssh's process group, which ends this process.
[[noreturn]] void stay()
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char *argv[])
{
    const char *socketPath = std::getenv(askpass::socketVariable);
    const char *token = std::getenv(askpass::tokenVariable);
    // Only outside a run: a prompt is the server's text, which may read like the option.
    if (!socketPath && plain::identifyIfAsked(argc, argv, "tarn-askpass"))
        return 0;
    const bool jump = argc == 4 && std::strcmp(argv[1], askpass::jumpOption) == 0;
    if ((argc != 2 && !jump) || !socketPath || !token) {
        std::fprintf(stderr, "tarn-askpass: run by the ssh wrapper only\n");
        return 1;
    }
    const int fd = ipc::wire::connectTo(socketPath, nullptr).take();
    if (fd < 0)
        return 1;

    if (jump) {
        {
            const std::vector<ipc::FileHandle> stdio{ipc::FileHandle::duplicate(STDIN_FILENO),
                                                     ipc::FileHandle::duplicate(STDOUT_FILENO),
                                                     ipc::FileHandle::duplicate(STDERR_FILENO)};
            const std::string destination = std::string(argv[2]) + '\n' + argv[3];
            if (!sendRequest(fd, {token, askpass::jumpKind, destination}, stdio))
                return 1;
        }
        // ssh now talks to the jump run alone: its end of the connection closes when that run ends. This process
        // stays until ssh's process group is ended.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        stay();
    }

    const char *kind = std::getenv(askpass::promptKindVariable);
    if (!sendRequest(fd, {token, kind ? kind : "", argv[1]}, {}))
        return 1;
    if (kind && std::strcmp(kind, "none") == 0)
        stay(); // a notice: ssh takes no answer and ends this process when it is done

    // One packet holds the whole reply; the answer is wiped from memory once written.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char reply[replyCapacity];
    ssize_t size;
    do
        size = ::recv(fd, reply, sizeof reply, 0);
    while (size < 0 && errno == EINTR);
    ::close(fd);
    bool written = false;
    if (size >= 1 && reply[0] == askpass::answerMark)
        written = writeAll(STDOUT_FILENO, reply + 1, size_t(size - 1)) && writeAll(STDOUT_FILENO, "\n", 1);
    ::explicit_bzero(reply, sizeof reply);
    return written ? 0 : 1;
}

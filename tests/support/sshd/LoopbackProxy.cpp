/*
 * Forwards each connection accepted on its listening socket to a new loopback connection to the
 * target port, relaying bytes both ways in one poll loop. Setting it silent stops reading from the
 * pairs, so traffic stalls while the connections stay open.
 */
#include "LoopbackProxy.h"

#include "SshServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::test {

LoopbackProxy::LoopbackProxy(quint16 targetPort) : m_targetPort(targetPort)
{
    start();
}

LoopbackProxy::~LoopbackProxy()
{
    stop();
}

void LoopbackProxy::setSilent(bool silent)
{
    m_silent = silent;
    wake('s');
}

void LoopbackProxy::serve()
{
    char buffer[16384];
    const auto close = [](Pair &pair) {
        ::close(pair.client);
        ::close(pair.target);
        pair.client = pair.target = -1;
    };
    for (;;) {
        std::vector<pollfd> fds{{wakeFd(), POLLIN, 0}, {listenFd(), POLLIN, 0}};
        // The flag is read once per round: while it is silent, only the wake and listening
        // descriptors are polled, so data waits in kernel buffers, yet new clients are still
        // accepted.
        const bool silent = m_silent;
        if (!silent) {
            for (const Pair &pair : m_pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.target, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any byte other than stopMark only makes the loop rebuild its poll set, which picks up a
        // changed silent flag.
        if (fds[0].revents) {
            char what = 0;
            if (::read(wakeFd(), &what, 1) != 1 || what == stopMark)
                break;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int target = connectLoopback(m_targetPort);
                if (target >= 0)
                    m_pairs.push_back({client, target});
                else
                    ::close(client);
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // Descriptors 2 and 3 belong to pair 0, 4 and 5 to pair 1, and so on; pairs added in
            // this round come after every polled slot.
            Pair &pair = m_pairs[(i - 2) / 2];
            // A pair already closed this round through its other end is skipped.
            if (pair.client < 0)
                continue;
            const bool fromClient = fds[i].fd == pair.client;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            // End of stream, an error or a short send closes both ends of the pair.
            if (n <= 0 || ::send(fromClient ? pair.target : pair.client, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                close(pair);
        }
        // Closed pairs are removed only after the loop, so slot indexes stay aligned with m_pairs
        // while it runs.
        std::erase_if(m_pairs, [](const Pair &pair) { return pair.client < 0; });
    }
    for (Pair &pair : m_pairs)
        close(pair);
}

} // namespace tarn::test

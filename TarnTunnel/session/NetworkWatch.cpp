/*
 * Opens a netlink route socket subscribed to link, address and route notifications, lets a Qt
 * socket notifier call read when it becomes readable, and emits networkDidChange at most once per
 * drain of the socket. read pulls every queued datagram until the nonblocking socket runs dry, and
 * bringsNetworkBack scans one buffer of messages without touching any state, so it can be fed
 * bytes directly. When opening or binding fails, m_socket stays -1 and no notifier is made.
 */
#include "TarnTunnel/session/NetworkWatch.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tarn {

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
    // SOCK_NONBLOCK lets read loop until recv fails with EAGAIN instead of stalling the main
    // thread; SOCK_CLOEXEC keeps the socket out of child processes.
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Only multicast groups are joined and nothing is ever sent, so every message read is a
    // notification; nl_pid stays 0 so the kernel picks the port.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetworkWatch::read);
}

NetworkWatch::~NetworkWatch()
{
    // The notifier goes before the descriptor is closed, so it is not left watching a closed
    // descriptor.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetworkWatch::read()
{
    bool back = false;
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t got = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS) {
            // The kernel dropped messages it could not queue: whatever they were, the network changed.
            back = true;
            continue;
        }
        // EAGAIN (queue drained), any other error and an empty read all end the drain.
        if (got <= 0)
            break;
        // Every datagram is scanned and the results are or-ed, so the queue is emptied even after
        // one batch already said yes.
        back = bringsNetworkBack(buffer.data(), std::size_t(got)) || back;
    }
    if (back)
        Q_EMIT networkDidChange();
}

bool NetworkWatch::bringsNetworkBack(const void *messages, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(messages);
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        // A length below the header size would never advance the offset; one past the buffer would
        // read beyond it.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset)
            break;
        switch (header.nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_NEWROUTE: return true;
        case RTM_NEWLINK:
            if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
                ifinfomsg link;
                std::memcpy(&link, bytes + offset + NLMSG_HDRLEN, sizeof link);
                constexpr unsigned up = IFF_UP | IFF_RUNNING;
                // Both flags are needed: a link that is up without IFF_RUNNING (no carrier yet)
                // does not count.
                if ((link.ifi_flags & up) == up)
                    return true;
            }
            break;
        default: break;
        }
        // Messages are padded to 4-byte alignment, so a last message's padding can push offset
        // past size.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (offset > size)
            break;
    }
    return false;
}

} // namespace tarn

// Which routing messages tell that the network may be back, and the watch against the kernel in a network namespace
// of the test's own, where taking the loopback link down and up again is a network lost and come back.
#include "TarnTunnel/session/NetworkWatch.h"

#include "TestSupport.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace tarn;
using tarn::test::processEvents;
using tarn::test::waitUntil;

namespace {

// One routing message of `type`, with a link's flags for a link message.
std::vector<char> message(unsigned short type, unsigned flags = 0)
{
    const std::size_t length = NLMSG_LENGTH(sizeof(ifinfomsg));
    std::vector<char> bytes(NLMSG_ALIGN(length), 0);
    nlmsghdr header{};
    header.nlmsg_len = __u32(length);
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    ifinfomsg link{};
    link.ifi_flags = flags;
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &link, sizeof link);
    return bytes;
}

std::vector<char> batch(std::initializer_list<std::vector<char>> messages)
{
    std::vector<char> bytes;
    for (const auto &one : messages)
        bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
}

TEST(NetworkWatchTest, WhatBringsTheNetworkBack)
{
    struct Row
    {
        const char *what;
        std::vector<char> messages;
        bool back;
    };
    const unsigned upAndRunning = IFF_UP | IFF_RUNNING;
    const std::vector<char> address = message(RTM_NEWADDR);
    const std::vector<Row> rows{
        {"an address added", message(RTM_NEWADDR), true},
        {"a route added after one removed", batch({message(RTM_DELROUTE), message(RTM_NEWROUTE)}), true},
        {"a link up with its carrier", message(RTM_NEWLINK, upAndRunning), true},
        {"a link up without a carrier", message(RTM_NEWLINK, IFF_UP), false},
        {"a link down", message(RTM_NEWLINK, 0), false},
        {"addresses and routes removed", batch({message(RTM_DELADDR), message(RTM_DELROUTE)}), false},
        {"a message cut short", std::vector<char>(address.begin(), address.begin() + 8),
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(NetworkWatch::bringsNetworkBack(row.messages.data(), row.messages.size()), row.back);
    }
}

bool ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(NetworkWatchTest, TheLinkComingBackIsToldAndItsLossIsNot)
{
    // This program's main thread, and what it starts, move to a network namespace of their own: the machine's
    // network is not touched.
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of our own (needs root): " << std::strerror(errno);
    NetworkWatch watch;
    ASSERT_TRUE(watch.isWatching());
    QSignalSpy told(&watch, &NetworkWatch::networkDidChange);

    ASSERT_TRUE(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}));
    EXPECT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    processEvents();

    told.clear();
    ASSERT_TRUE(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("down")}));
    // The kernel has queued its messages by the time ip is done; reading them tells nothing.
    processEvents();
    processEvents();
    EXPECT_TRUE(told.isEmpty());

    ASSERT_TRUE(ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.9.8.7/24"), QStringLiteral("dev"),
                    QStringLiteral("lo")}));
    EXPECT_TRUE(waitUntil([&] { return !told.isEmpty(); })) << "an address came";
}

} // namespace

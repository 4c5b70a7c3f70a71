// The machine's network interfaces: the naming rule, the sysfs and address passes on fixtures, and the real list.
#include "TarnTunnel/session/NetworkInterface.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace tarn;
using netif::LinkFacts;

namespace {

// Field by field, since records compare equal by name alone.
std::vector<std::string> rows(const QList<NetworkInterface> &interfaces)
{
    // Each interface becomes "display|bsd|ipv4|ipv6"; an empty field leaves nothing between its
    // bars, as in "Wi-Fi|wlan0||".
    std::vector<std::string> result;
    for (const NetworkInterface &interface : interfaces) {
        result.push_back(QStringList{interface.displayName(), interface.bsdName(), interface.ipv4Address(),
                                     interface.ipv6Address()}
                             .join(u'|')
                             .toStdString());
    }
    return result;
}

NetworkInterface record(const char *bsdName, const char *displayName, const char *ipv4, const char *ipv6)
{
    // The constructor takes the BSD name first and the display name second; the addresses are set
    // afterwards.
    NetworkInterface interface(QString::fromLatin1(bsdName), QString::fromLatin1(displayName));
    interface.setIpv4Address(QString::fromLatin1(ipv4));
    interface.setIpv6Address(QString::fromLatin1(ipv6));
    return interface;
}

TEST(NetworkInterfaceTest, AddressDescriptionAndIdentity)
{
    struct Row
    {
        NetworkInterface interface;
        const char *address;
        const char *description;
    };
    // address() prefers IPv4 and falls back to IPv6, as wlan0 gives fd00::3. description() is
    // "display (bsd)", or the bare BSD name when there is no display name, as lo shows.
    const Row table[] = {
        {record("eth0", "Ethernet", "192.0.2.2", "fd00::2"), "192.0.2.2", "Ethernet (eth0)"},
        {record("wlan0", "Wi-Fi", "", "fd00::3"), "fd00::3", "Wi-Fi (wlan0)"},
        {record("wlan1", "Wi-Fi", "", ""), "", "Wi-Fi (wlan1)"},
        {record("lo", "", "127.0.0.1", "::1"), "127.0.0.1", "lo"},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.description);
        EXPECT_EQ(row.interface.address(), QString::fromLatin1(row.address));
        EXPECT_EQ(row.interface.description(), QString::fromLatin1(row.description));
    }
    // Equal even though the display names and addresses differ, because equality looks only at the
    // BSD name.
    EXPECT_EQ(record("eth0", "Ethernet", "192.0.2.2", ""), record("eth0", "", "", "fd00::9"));
    EXPECT_FALSE(record("eth0", "Ethernet", "", "") == record("eth1", "Ethernet", "", ""));
}

TEST(NetworkInterfaceTest, ServiceNameOfEachKindOfLink)
{
    struct Row
    {
        const char *what;
        LinkFacts facts;
        const char *expected;
    };
    // An ARPHRD_ETHER link with no devtype is named only when the last flag is set: the wired card
    // is "Ethernet", while veth and ifb get no name. The tun flag gives "VPN" on ARPHRD_NONE but
    // no name on the ARPHRD_ETHER tap. Loopback and ipip tunnels never get a name.
    const Row table[] = {
        {"loopback", {ARPHRD_LOOPBACK, {}, false, false, false, false, false}, ""},
        {"wired card", {ARPHRD_ETHER, {}, false, false, false, false, true}, "Ethernet"},
        {"veth or dummy", {ARPHRD_ETHER, {}, false, false, false, false, false}, ""},
        {"wireless folder", {ARPHRD_ETHER, {}, true, false, false, false, true}, "Wi-Fi"},
        {"wlan devtype", {ARPHRD_ETHER, QStringLiteral("wlan"), false, false, false, false, true}, "Wi-Fi"},
        {"modem", {ARPHRD_NONE, QStringLiteral("wwan"), false, false, false, false, true}, "Mobile Broadband"},
        {"bridge", {ARPHRD_ETHER, QStringLiteral("bridge"), false, true, false, false, false}, "Bridge"},
        {"bond", {ARPHRD_ETHER, QStringLiteral("bond"), false, false, true, false, false}, "Bond"},
        {"vlan on a card", {ARPHRD_ETHER, QStringLiteral("vlan"), false, false, false, false, false}, "VLAN"},
        {"wireguard", {ARPHRD_NONE, QStringLiteral("wireguard"), false, false, false, false, false}, "WireGuard"},
        {"tun", {ARPHRD_NONE, {}, false, false, false, true, false}, "VPN"},
        {"tap of a virtual machine", {ARPHRD_ETHER, {}, false, false, false, true, false}, ""},
        {"ppp", {ARPHRD_PPP, {}, false, false, false, false, false}, "PPP"},
        {"ipip tunnel", {ARPHRD_TUNNEL, {}, false, false, false, false, false}, ""},
        {"ifb", {ARPHRD_ETHER, {}, false, false, false, false, false}, ""},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(netif::serviceName(row.facts), QString::fromLatin1(row.expected));
    }
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // ASSERT_TRUE here returns only from this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// A link folder as sysfs shows it: "type", "ifindex" (unless negative), "uevent", and the named subfolders/files.
void addLink(const QDir &root, const char *name, int type, int index, const QByteArray &uevent,
             const QStringList &folders = {}, const QStringList &files = {})
{
    const QString linkName = QString::fromLatin1(name);
    ASSERT_TRUE(root.mkpath(linkName));
    const QDir link(root.filePath(linkName));
    writeFile(link.filePath(QStringLiteral("type")), QByteArray::number(type) + '\n');
    // A negative index leaves out the ifindex file, for the case of a link whose index is unknown.
    if (index >= 0)
        writeFile(link.filePath(QStringLiteral("ifindex")), QByteArray::number(index) + '\n');
    // uevent always starts with an INTERFACE line naming the link, followed by the extra lines the
    // caller passes.
    writeFile(link.filePath(QStringLiteral("uevent")), "INTERFACE=" + QByteArray(name) + '\n' + uevent);
    for (const QString &folder : folders)
        ASSERT_TRUE(link.mkpath(folder));
    for (const QString &file : files)
        writeFile(link.filePath(file), "0x1002\n");
}

TEST(NetworkInterfaceTest, ServicesComeFromSysfsInIndexOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    addLink(root, "lo", ARPHRD_LOOPBACK, 1, "IFINDEX=1\n");
    // The "device" folder is what separates real cards from veth1a2b, which has none and is left
    // out.
    addLink(root, "wlan0", ARPHRD_ETHER, 3, "DEVTYPE=wlan\nIFINDEX=3\n", {QStringLiteral("device")});
    addLink(root, "eth0", ARPHRD_ETHER, 4, "IFINDEX=4\n", {QStringLiteral("device")});
    addLink(root, "veth1a2b", ARPHRD_ETHER, 7, "IFINDEX=7\n");
    addLink(root, "tun0", ARPHRD_NONE, 9, "IFINDEX=9\n", {}, {QStringLiteral("tun_flags")});
    addLink(root, "tap0", ARPHRD_ETHER, 11, "IFINDEX=11\n", {}, {QStringLiteral("tun_flags")});
    addLink(root, "br0", ARPHRD_ETHER, 10, "DEVTYPE=bridge\nIFINDEX=10\n", {QStringLiteral("bridge")});
    addLink(root, "eth9", ARPHRD_ETHER, -1, "", {QStringLiteral("device")});
    // Files beside the links (bonding_masters) are no links.
    writeFile(root.filePath(QStringLiteral("bonding_masters")), "\n");

    // lo, veth1a2b and tap0 name no service and are dropped. The rest follow ifindex order (wlan0
    // 3, eth0 4, tun0 9, br0 10), with eth9, which has no ifindex file, last.
    const std::vector<std::string> expected = {
        "Wi-Fi|wlan0||", "Ethernet|eth0||", "VPN|tun0||", "Bridge|br0||", "Ethernet|eth9||",
    };
    EXPECT_EQ(rows(netif::serviceInterfaces(dir.path())), expected);
    // A missing sysfs folder gives an empty list rather than a failure.
    EXPECT_TRUE(netif::serviceInterfaces(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

// A chain of getifaddrs entries built by hand, each owning its socket address.
class AddressChain
{
public:
    void add(const char *name, int family, const char *text = nullptr, uint32_t scope = 0)
    {
        // The address is zero-filled by {}; AF_UNSPEC marks an entry with no address, so its
        // ifa_addr is null.
        Entry entry{name, {}, family != AF_UNSPEC};
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&entry.address);
            in->sin_family = AF_INET;
            EXPECT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
        } else if (family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&entry.address);
            in6->sin6_family = AF_INET6;
            in6->sin6_scope_id = scope;
            EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
        } else if (family == AF_PACKET) {
            auto *ll = reinterpret_cast<sockaddr_ll *>(&entry.address);
            ll->sll_family = AF_PACKET;
            // A link-layer entry gets only its family and a six-byte hardware length, with no
            // address bytes, which is enough to stand for a link with no IP address.
            ll->sll_halen = 6;
        }
        m_entries.push_back(entry);
    }

    const ifaddrs *head()
    {
        // Rebuilt on every call, with pointers into m_entries; an add after head may reallocate
        // the vector and leave them dangling, so head is called after every add. An empty chain
        // gives null, like getifaddrs with no entries.
        m_links.assign(m_entries.size(), ifaddrs{});
        for (size_t i = 0; i < m_entries.size(); ++i) {
            m_links[i].ifa_name = m_entries[i].name.data();
            m_links[i].ifa_addr = m_entries[i].hasAddress ? reinterpret_cast<sockaddr *>(&m_entries[i].address)
                                                          : nullptr;
            m_links[i].ifa_next = i + 1 < m_entries.size() ? &m_links[i + 1] : nullptr;
        }
        return m_links.empty() ? nullptr : m_links.data();
    }

private:
    struct Entry
    {
        std::string name;
        sockaddr_storage address;
        bool hasAddress;
    };
    std::vector<Entry> m_entries;
    std::vector<ifaddrs> m_links;
};

TEST(NetworkInterfaceTest, AddressPassKeepsOneAddressOfEachFamily)
{
    AddressChain chain;
    chain.add("lo", AF_PACKET);
    chain.add("lo", AF_INET, "127.0.0.1");
    chain.add("eth0", AF_PACKET);
    chain.add("eth0", AF_INET, "192.0.2.2");
    chain.add("eth0", AF_INET6, "fd00::2");
    chain.add("eth0", AF_INET6, "fe80::fc:ff:fe00:1", 4); // Linux lists link-local after the global ones
    chain.add("eth0", AF_INET, "192.0.2.7");
    chain.add("ifb0", AF_PACKET);
    chain.add("none0", AF_UNSPEC);
    chain.add("ll0", AF_INET6, "fe80::1", 5);
    chain.add("lo", AF_INET6, "::1");

    const std::vector<std::string> expected = {"|lo|127.0.0.1|::1", "|eth0|192.0.2.7|fd00::2"};
    EXPECT_EQ(rows(netif::addressInterfaces(chain.head())), expected);
    EXPECT_TRUE(netif::addressInterfaces(nullptr).isEmpty());
}

TEST(NetworkInterfaceTest, JoinPutsServicesFirstAndFillsTheirAddresses)
{
    struct Row
    {
        const char *what;
        QList<NetworkInterface> services;
        QList<NetworkInterface> addresses;
        std::vector<std::string> expected;
    };
    const QList<NetworkInterface> services = {record("wlan0", "Wi-Fi", "", ""), record("eth0", "Ethernet", "", "")};
    const QList<NetworkInterface> addresses = {record("lo", "", "127.0.0.1", "::1"),
                                               record("eth0", "", "192.0.2.2", ""),
                                               record("tap0", "", "", "fd00::5")};
    const Row table[] = {
        {"both",
         services,
         addresses,
         {"Wi-Fi|wlan0||", "Ethernet|eth0|192.0.2.2|", "|lo|127.0.0.1|::1", "|tap0||fd00::5"}},
        {"no services", {}, addresses, {"|lo|127.0.0.1|::1", "|eth0|192.0.2.2|", "|tap0||fd00::5"}},
        {"no addresses", services, {}, {"Wi-Fi|wlan0||", "Ethernet|eth0||"}},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rows(netif::joinInterfaces(row.services, row.addresses)), row.expected);
    }
}

bool parsesAs(int family, const QString &text)
{
    // Sized for IPv6, which is also large enough for an IPv4 address.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, text.toLatin1().constData(), buffer) == 1;
}

bool loopbackHasIpv6()
{
    // Each line of if_inet6 ends with the interface's name; simplified collapses the column
    // padding so " lo" matches. An unreadable file counts as no IPv6 on loopback.
    QFile file(QStringLiteral("/proc/net/if_inet6"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.simplified().endsWith(" lo"))
            return true;
    }
    return false;
}

TEST(NetworkInterfaceTest, ListsThisMachine)
{
    const QList<NetworkInterface> interfaces = NetworkInterface::list();
    const QStringList links =
        QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);

    QStringList seen;
    bool pastServices = false;
    for (const NetworkInterface &interface : interfaces) {
        SCOPED_TRACE(interface.description().toStdString());
        // Every interface listed must be a link in sysfs, listed once, with each service before
        // any interface without a display name, and with addresses that parse in their family.
        EXPECT_TRUE(links.contains(interface.bsdName()));
        EXPECT_FALSE(seen.contains(interface.bsdName()));
        seen.append(interface.bsdName());
        if (interface.displayName().isEmpty()) {
            pastServices = true;
        } else {
            EXPECT_FALSE(pastServices) << "a service after an interface without one";
        }
        if (!interface.ipv4Address().isEmpty()) {
            EXPECT_TRUE(parsesAs(AF_INET, interface.ipv4Address())) << interface.ipv4Address().toStdString();
        }
        if (!interface.ipv6Address().isEmpty()) {
            EXPECT_TRUE(parsesAs(AF_INET6, interface.ipv6Address())) << interface.ipv6Address().toStdString();
        }
    }

    // The search uses a record with only a name, which works because equality compares BSD names
    // alone.
    const auto lo = std::find(interfaces.begin(), interfaces.end(), NetworkInterface(QStringLiteral("lo")));
    ASSERT_NE(lo, interfaces.end());
    EXPECT_EQ(lo->description(), QStringLiteral("lo"));
    EXPECT_EQ(lo->ipv4Address(), QStringLiteral("127.0.0.1"));
    // ::1 is expected only when the kernel lists an IPv6 address on lo, so hosts with IPv6
    // disabled still pass.
    EXPECT_EQ(lo->ipv6Address(), loopbackHasIpv6() ? QStringLiteral("::1") : QString());
}

} // namespace

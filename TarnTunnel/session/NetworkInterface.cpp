/*
 * Lists the machine's network interfaces, from named services under the Linux sysfs net folder and
 * the addresses that getifaddrs reports. serviceInterfaces reads each link folder's type, its
 * uevent device type and its marker entries, names a kind of service or drops the link, and orders
 * the links by interface index. addressInterfaces gathers one record per interface name, with a
 * numeric IPv4 address and a non-link-local IPv6 address. joinInterfaces copies those addresses
 * onto the matching services and appends the addressed interfaces that have no service.
 */
#include "TarnTunnel/session/NetworkInterface.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarn {

NetworkInterface::NetworkInterface(const QString &bsdName, const QString &displayName)
    : m_displayName(displayName)
    , m_bsdName(bsdName)
{
}

QString NetworkInterface::address() const
{
    // IPv4 is preferred; an interface with neither address gives an empty string.
    return m_ipv4Address.isEmpty() ? m_ipv6Address : m_ipv4Address;
}

QString NetworkInterface::description() const
{
    if (m_displayName.isEmpty())
        return m_bsdName;
    return m_displayName + QLatin1String(" (") + m_bsdName + u')';
}

QList<NetworkInterface> NetworkInterface::list()
{
    QList<NetworkInterface> addresses;
    ifaddrs *raw = nullptr;
    // When getifaddrs fails, the list holds only the services, none of them with addresses.
    if (getifaddrs(&raw) == 0) {
        // freeifaddrs runs when this scope ends, after the addresses have been copied into
        // QStrings.
        const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(raw, &freeifaddrs);
        addresses = netif::addressInterfaces(owned.get());
    }
    return netif::joinInterfaces(netif::serviceInterfaces(QStringLiteral("/sys/class/net")), addresses);
}

namespace netif {

namespace {

QString readSysfsText(const QDir &link, const QString &name)
{
    QFile file(link.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A missing or unreadable file gives an empty string, which toInt reads as 0.
    return QString::fromUtf8(file.readAll()).trimmed();
}

LinkFacts readLinkFacts(const QDir &link)
{
    LinkFacts facts;
    // A missing type file reads as 0, which matches none of the ARPHRD types that serviceName
    // tests.
    facts.type = readSysfsText(link, QStringLiteral("type")).toInt();
    const QString uevent = readSysfsText(link, QStringLiteral("uevent"));
    for (const QString &line : uevent.split(u'\n')) {
        if (line.startsWith(QLatin1String("DEVTYPE=")))
            facts.devType = line.mid(8);
    }
    // Only the presence of these entries inside the link folder is checked, never their contents.
    facts.wireless = link.exists(QStringLiteral("wireless")) || link.exists(QStringLiteral("phy80211"));
    facts.bridge = link.exists(QStringLiteral("bridge"));
    facts.bonding = link.exists(QStringLiteral("bonding"));
    facts.tun = link.exists(QStringLiteral("tun_flags"));
    facts.physical = link.exists(QStringLiteral("device"));
    return facts;
}

} // namespace

QString serviceName(const LinkFacts &facts)
{
    const QString &devType = facts.devType;
    // Loopback is never offered, whatever else its folder holds.
    if (facts.type == ARPHRD_LOOPBACK)
        return QString();
    // The tests run in order, so a wireless link that is also a bridge is named Wi-Fi.
    if (facts.wireless || devType == QLatin1String("wlan"))
        return QStringLiteral("Wi-Fi");
    if (devType == QLatin1String("wwan"))
        return QStringLiteral("Mobile Broadband");
    if (facts.bridge || devType == QLatin1String("bridge"))
        return QStringLiteral("Bridge");
    if (facts.bonding || devType == QLatin1String("bond"))
        return QStringLiteral("Bond");
    if (devType == QLatin1String("vlan"))
        return QStringLiteral("VLAN");
    if (devType == QLatin1String("wireguard"))
        return QStringLiteral("WireGuard");
    // A tun device carries IP without a link layer, as VPN clients use it; a tap device is an Ethernet stand-in.
    if (facts.tun && facts.type == ARPHRD_NONE)
        return QStringLiteral("VPN");
    if (facts.type == ARPHRD_PPP)
        return QStringLiteral("PPP");
    // Ethernet needs a backing device and no tun flags, so a tap device, which has tun_flags,
    // stays unnamed.
    if (facts.type == ARPHRD_ETHER && facts.physical && !facts.tun)
        return QStringLiteral("Ethernet");
    return QString();
}

QList<NetworkInterface> serviceInterfaces(const QString &classNetFolder)
{
    struct Service
    {
        int index;
        NetworkInterface interface;
    };
    std::vector<Service> services;
    const QDir folder(classNetFolder);
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir link(folder.filePath(name));
        const QString displayName = serviceName(readLinkFacts(link));
        // Links that serviceName leaves unnamed are not listed at all.
        if (displayName.isEmpty())
            continue;
        bool ok = false;
        const int index = readSysfsText(link, QStringLiteral("ifindex")).toInt(&ok);
        // An unreadable index becomes INT_MAX, so that link sorts after every indexed one.
        services.push_back({ok ? index : INT_MAX, NetworkInterface(name, displayName)});
    }
    // Names are already in order, so equal (unknown) indexes keep them by name.
    std::stable_sort(services.begin(), services.end(),
                     [](const Service &a, const Service &b) { return a.index < b.index; });

    QList<NetworkInterface> result;
    result.reserve(qsizetype(services.size()));
    for (const Service &service : services)
        result.append(service.interface);
    return result;
}

QList<NetworkInterface> addressInterfaces(const ifaddrs *addresses)
{
    QList<NetworkInterface> result;
    for (const ifaddrs *entry = addresses; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const int family = entry->ifa_addr->sa_family;
        // The length tells getnameinfo which sockaddr type it is reading.
        socklen_t length = 0;
        if (family == AF_INET) {
            length = sizeof(sockaddr_in);
        } else if (family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
                continue;
            length = sizeof(sockaddr_in6);
        } else {
            continue;
        }

        // A failed conversion ends the pass; what was gathered so far still serves.
        char host[NI_MAXHOST];
        // NI_NUMERICHOST gives the address as numeric text and never looks up a name.
        if (getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            break;

        const QString name = QString::fromUtf8(entry->ifa_name);
        // getifaddrs lists one entry per address, so several entries with one name fold into a
        // single record found by this linear search.
        auto record = std::find_if(result.begin(), result.end(),
                                   [&](const NetworkInterface &interface) { return interface.bsdName() == name; });
        if (record == result.end()) {
            result.append(NetworkInterface(name));
            record = result.end() - 1;
        }
        // A later address of the same family replaces the earlier one, so the last one listed
        // wins.
        if (family == AF_INET)
            record->setIpv4Address(QString::fromLatin1(host));
        else
            record->setIpv6Address(QString::fromLatin1(host));
    }
    return result;
}

QList<NetworkInterface> joinInterfaces(QList<NetworkInterface> services, const QList<NetworkInterface> &addresses)
{
    for (const NetworkInterface &addressed : addresses) {
        // std::find matches by NetworkInterface's operator==.
        const auto service = std::find(services.begin(), services.end(), addressed);
        if (service == services.end()) {
            // Services keep their sysfs order, and interfaces known only by address follow in
            // getifaddrs order.
            services.append(addressed);
            continue;
        }
        service->setIpv4Address(addressed.ipv4Address());
        service->setIpv6Address(addressed.ipv6Address());
    }
    return services;
}

} // namespace netif

} // namespace tarn

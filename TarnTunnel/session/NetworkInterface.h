#pragma once

#include <QList>
#include <QString>

struct ifaddrs;

namespace tarn {

// One network interface of the machine as offered for a bind address: the kind of connection the user knows it by,
// its kernel name (the identity) and one IPv4 and one IPv6 address as numeric text.
class NetworkInterface
{
public:
    NetworkInterface() = default;
    explicit NetworkInterface(const QString &bsdName, const QString &displayName = QString());

    const QString &displayName() const { return m_displayName; }
    const QString &bsdName() const { return m_bsdName; }
    const QString &ipv4Address() const { return m_ipv4Address; }
    void setIpv4Address(const QString &address) { m_ipv4Address = address; }
    const QString &ipv6Address() const { return m_ipv6Address; }
    void setIpv6Address(const QString &address) { m_ipv6Address = address; }

    // The IPv4 address when there is one, else the IPv6 address, else empty.
    QString address() const;
    // "Wi-Fi (wlan0)", or the kernel name alone for an interface with no display name.
    QString description() const;

    friend bool operator==(const NetworkInterface &a, const NetworkInterface &b) { return a.m_bsdName == b.m_bsdName; }

    // The interfaces a user configures (Ethernet, Wi-Fi, bridges, VPNs, ...) first, in kernel index order and with
    // or without addresses, then any other interface that has an address (loopback among them), in the order of its
    // first address. Reads the kernel afresh on each call; any thread. A failing source shortens the list.
    static QList<NetworkInterface> list();

private:
    QString m_displayName;
    QString m_bsdName;
    QString m_ipv4Address;
    QString m_ipv6Address;
};

namespace netif {

// What /sys/class/net/<name> tells of a link, enough to name the kind of connection.
struct LinkFacts
{
    int type = 0;          // ARPHRD_* of "type"
    QString devType;       // DEVTYPE of "uevent"
    bool wireless = false; // a "wireless" or "phy80211" folder
    bool bridge = false;   // a "bridge" folder
    bool bonding = false;  // a "bonding" folder
    bool tun = false;      // a "tun_flags" file (tun or tap)
    bool physical = false; // a "device" link: a bus device behind the link, not a virtual one
};

// The display name of a link a user configures, or empty for one that is no such connection (loopback, veth and
// dummy links, tap devices of virtual machines, ...).
QString serviceName(const LinkFacts &facts);

// The named links under a /sys/class/net folder, ordered by their kernel index, without addresses.
QList<NetworkInterface> serviceInterfaces(const QString &classNetFolder);

// One record per interface name holding an IPv4 or IPv6 address, in the order of its first address; a later address
// of a family replaces the earlier one. IPv6 link-local addresses are passed over: they bind only with a scope.
QList<NetworkInterface> addressInterfaces(const ifaddrs *addresses);

// Each address record's addresses go into the first service record of the same name; the others follow in order.
QList<NetworkInterface> joinInterfaces(QList<NetworkInterface> services, const QList<NetworkInterface> &addresses);

} // namespace netif

} // namespace tarn

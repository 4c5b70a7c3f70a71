#pragma once

#include <QObject>

#include <cstddef>

class QSocketNotifier;

namespace tarn {

// Tells when the network may have come back: the kernel's routing messages (netlink) of the network namespace the
// watch was made in report an address or a route added, or a link up with its carrier. Losses are not told: a run
// that lost its way ends by itself. Main thread; a watch that cannot open its socket tells nothing.
class NetworkWatch : public QObject
{
    Q_OBJECT

public:
    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

    bool isWatching() const { return m_socket >= 0; }

    // Whether a batch of routing messages tells of an address, a route or a running link that came.
    static bool bringsNetworkBack(const void *messages, std::size_t size);

Q_SIGNALS:
    // Once for all the messages read at one time.
    void networkDidChange();

private:
    void read();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tarn

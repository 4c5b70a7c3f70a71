/*
 * Turns an optional address and a port into one side of an ssh forwarding argument: the port
 * alone, a socket path, a bracketed address or address:port.
 */
#include "TarnTunnel/session/ForwardingEndpoint.h"

#include "Misc/ShellString.h"
#include "TarnTunnel/model/Forwarding.h"

namespace tarn {

QString forwardingEndpoint(const std::optional<QString> &address, qint32 port)
{
    const QString portText = QString::number(port);
    if (!address || address->isEmpty())
        return portText;
    if (isSocketPath(*address))
        return tildeExpanded(*address);
    // An address already in brackets, such as "[::1]", gets only ":port" and is not bracketed
    // twice.
    const bool bracketed = address->startsWith(u'[') && address->endsWith(u']');
    if (address->contains(u':') && !bracketed)
        return u'[' + *address + QLatin1String("]:") + portText;
    return *address + u':' + portText;
}

} // namespace tarn

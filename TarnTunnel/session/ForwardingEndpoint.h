#pragma once

#include <QString>

#include <optional>

namespace tarn {

// One side of an ssh forwarding argument: the port alone without an address, a Unix-domain socket path (one that
// begins with "/" or "~/", tilde expanded) alone, else the address (bracketed when it holds ":") and the port.
QString forwardingEndpoint(const std::optional<QString> &address, qint32 port);

} // namespace tarn

#pragma once

#include "TarnTunnelHelper/ClientContainer.h"
#include "TarnTunnelHelper/HelperIdentity.h"
#include "TarnTunnelHelper/LoginSessionList.h"
#include "TarnTunnelHelper/ProcessSupervisor.h"
#include "TarnTunnelHelper/SpareOpenSSH.h"

#include <QStringList>

namespace tarn::helper {

// What every connection of one helper run shares: the values fixed at start-up, the children and the registry.
struct HelperRuntime
{
    explicit HelperRuntime(HelperIdentity identity, QStringList childEnvironment)
        : identity(std::move(identity))
        , childEnvironment(std::move(childEnvironment))
    {
    }

    const HelperIdentity identity;
    // The helper's environment without what was meant for the helper alone.
    const QStringList childEnvironment;
    // Declared before the registry, so the registry lets go of its processes before they are all ended.
    ProcessSupervisor processes;
    ClientContainer clients;
    LoginSessionList loginSessions;
    SpareOpenSSH spare;
};

// `environment` less the variables a service manager hands to the process it starts (LISTEN_*, NOTIFY_SOCKET) and
// the helper's own settings.
QStringList childEnvironment(const QStringList &environment);

} // namespace tarn::helper

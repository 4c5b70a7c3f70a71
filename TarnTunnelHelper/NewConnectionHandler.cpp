#include "TarnTunnelHelper/NewConnectionHandler.h"

#include "Platform/IPC/Connection.h"
#include "TarnTunnelHelper/HelperRuntime.h"
#include "TarnTunnelHelper/OpenSSHProcess.h"
#include "TarnTunnelHelper/TarnHelperServiceProvider.h"

namespace tarn::helper {

bool NewConnectionHandler::shouldAcceptNewConnection(const std::shared_ptr<ipc::Connection> &connection)
{
    connection->setExportedInterface(&xpc::TarnHelperServiceProtocol::interface());
    connection->setExportedObject(std::make_shared<TarnHelperServiceProvider>(m_runtime, connection));
    // The connection only names its registry entries here: holding it would keep it alive through its own handler.
    connection->setInvalidationHandler([weak = std::weak_ptr(m_runtime), key = connection.get()] {
        const auto runtime = weak.lock();
        if (!runtime)
            return;
        // Every process started for the connection ends with it, not only the latest.
        for (const auto &process : runtime->clients.remove(key))
            process->terminate();
    });
    connection->resume();
    return true;
}

} // namespace tarn::helper

#include "TarnTunnelHelper/TarnHelperServiceProvider.h"

#include "Platform/IPC/Connection.h"
#include "TarnTunnelHelper/HelperRuntime.h"
#include "TarnTunnelHelper/OpenSSHProcess.h"
#include "TarnXPC/MethodTable.h"

namespace tarn::helper {

TarnHelperServiceProvider::TarnHelperServiceProvider(std::shared_ptr<HelperRuntime> runtime,
                                                     std::weak_ptr<ipc::Connection> connection)
    : m_runtime(std::move(runtime))
    , m_connection(std::move(connection))
{
}

void TarnHelperServiceProvider::launchSSH()
{
    launchOpenSSH(QStringLiteral("ssh"));
}

void TarnHelperServiceProvider::launchSFTP()
{
    launchOpenSSH(QStringLiteral("sftp"));
}

void TarnHelperServiceProvider::launchOpenSSH(const QString &kind)
{
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    connection->setRemoteInterface(&xpc::OpenSSHClientProtocol::interface());
    const auto client = xpc::remoteProxy<xpc::TarnHelperClientProtocol>(*connection);
    if (!client)
        return;
    const HelperIdentity &identity = m_runtime->identity;
    client->checkProtocolVersion(identity.protocolVersion, identity.helperDescription,
                                 [weak = weak_from_this(), kind](bool accepted) {
                                     const auto self = weak.lock();
                                     if (!self)
                                         return;
                                     if (accepted) {
                                         self->startOpenSSH(kind);
                                     } else if (const auto connection = self->m_connection.lock()) {
                                         connection->invalidate();
                                     }
                                 });
}

void TarnHelperServiceProvider::startOpenSSH(const QString &kind)
{
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    // Without a client the run still goes on; its failures are simply not reported.
    const auto client = xpc::remoteProxy<xpc::OpenSSHClientProtocol>(*connection);
    OpenSSHProcess::FailureReport report;
    if (client)
        report = [client](const QString &message) { client->didFailToLaunchWithError(message); };
    const HelperIdentity &identity = m_runtime->identity;
    auto process = OpenSSHProcess::launch(m_runtime->processes, identity.opensshPath,
                                          {kind, identity.machServiceName}, m_runtime->childEnvironment, report);
    if (process->launchError() && client)
        client->didFailToLaunchWithError(*process->launchError());
    m_runtime->clients.add(connection, std::move(process));
}

void TarnHelperServiceProvider::opensshDidLaunchWith(xpc::Endpoint endpoint)
{
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    // The peer's pid was recorded by the kernel when it connected; only a child of ours that has not been reaped can
    // have it, so the match cannot land on a stranger that reuses a pid.
    const pid_t peer = connection->peerPid();
    const auto entry = m_runtime->clients.first(
        [peer](const ClientContainer::Entry &e) { return e.process->isRunningWithPid(peer); });
    if (!entry)
        return;
    if (const auto client = xpc::remoteProxy<xpc::OpenSSHClientProtocol>(*entry->connection))
        client->didLaunchWithEndpoint(std::move(endpoint));
}

void TarnHelperServiceProvider::launchTermioWithGridSize(winsize, std::optional<QString>, std::optional<QString>,
                                                         std::optional<xpc::Environment>, xpc::TermioCompletion)
{
}

} // namespace tarn::helper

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

TarnHelperServiceProvider::~TarnHelperServiceProvider() = default;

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
    handshake(xpc::OpenSSHClientProtocol::interface(),
              [kind](TarnHelperServiceProvider &self) { self.startOpenSSH(kind); });
}

void TarnHelperServiceProvider::handshake(const ipc::Interface &clientInterface,
                                          std::function<void(TarnHelperServiceProvider &)> start)
{
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    connection->setRemoteInterface(&clientInterface);
    const auto client = xpc::remoteProxy<xpc::TarnHelperClientProtocol>(*connection);
    if (!client)
        return;
    const HelperIdentity &identity = m_runtime->identity;
    client->checkProtocolVersion(identity.protocolVersion, identity.helperDescription,
                                 [weak = weak_from_this(), start = std::move(start)](bool accepted) {
                                     const auto self = weak.lock();
                                     if (!self)
                                         return;
                                     if (accepted) {
                                         start(*self);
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
    if (kind == u"ssh") {
        if (auto spare = m_runtime->clients.claimSpare(connection)) {
            // One that has not handed back its endpoint yet sends it on as it comes, as a wrapper started now would.
            if (spare->endpoint.isValid())
                handOver(*spare, std::move(spare->endpoint));
            return;
        }
    }
    // Without a client the run still goes on; its failures are simply not reported.
    const auto client = xpc::remoteProxy<xpc::OpenSSHClientProtocol>(*connection);
    OpenSSHProcess::FailureReport report;
    if (client)
        report = [client](const QString &message) { client->didFailToLaunchWithError(message); };
    const HelperIdentity &identity = m_runtime->identity;
    const auto process = m_runtime->clients.addStarted(connection, [&] {
        return OpenSSHProcess::launch(m_runtime->processes, identity.opensshPath, {kind, identity.machServiceName},
                                      m_runtime->childEnvironment, report, SpareOpenSSH::replenishOnEnd(m_runtime));
    });
    if (process->launchError() && client)
        client->didFailToLaunchWithError(*process->launchError());
}

void TarnHelperServiceProvider::opensshDidLaunchWith(xpc::Endpoint endpoint)
{
    const auto connection = m_connection.lock();
    if (!connection)
        return;
    // The peer's pid was recorded by the kernel when it connected; only a child of ours that has not been reaped can
    // have it, so the match cannot land on a stranger that reuses a pid.
    const pid_t peer = connection->peerPid();
    const auto entry = m_runtime->clients.handBack(
        [peer](const ClientContainer::Entry &e) { return e.process->isRunningWithPid(peer); }, endpoint);
    // A spare keeps its endpoint until a launch claims it.
    if (entry)
        handOver(*entry, std::move(endpoint));
}

void TarnHelperServiceProvider::handOver(const ClientContainer::Entry &entry, xpc::Endpoint endpoint)
{
    entry.process->endpointHandedOver();
    if (const auto client = xpc::remoteProxy<xpc::OpenSSHClientProtocol>(*entry.connection))
        client->didLaunchWithEndpoint(std::move(endpoint));
    // A wrapper has started and served: the next launch gets one started ahead, once this run's ssh is under way.
    m_runtime->spare.replenishLater(m_runtime, SpareOpenSSH::replenishDelay);
}

void TarnHelperServiceProvider::launchTermioWithGridSize(winsize gridSize, std::optional<QString> workingDirectory,
                                                         std::optional<QString> customCommand,
                                                         std::optional<xpc::Environment> environ,
                                                         xpc::TermioCompletion completion)
{
    handshake(xpc::TermioClientProtocol::interface(),
              [gridSize, workingDirectory = std::move(workingDirectory), customCommand = std::move(customCommand),
               environ = std::move(environ), completion = std::move(completion)](TarnHelperServiceProvider &self) {
                  self.startTermio(gridSize, workingDirectory, customCommand, environ, completion);
              });
}

void TarnHelperServiceProvider::startTermio(const winsize &gridSize, const std::optional<QString> &workingDirectory,
                                            const std::optional<QString> &customCommand,
                                            const std::optional<xpc::Environment> &environ,
                                            const xpc::TermioCompletion &completion)
{
    // The whole text names the program: an earlier session of this connection stays when it names nothing.
    if (customCommand && !commandExists(*customCommand)) {
        if (const auto client = termioClient())
            client->commandNotFound(*customCommand);
        return;
    }
    // Replacing the session releases the earlier one, which hangs up its login process.
    m_loginSession = LoginSession::create(weak_from_this());
    m_runtime->loginSessions.add(m_loginSession);

    xpc::Environment environment = environ.value_or(xpc::Environment());
    environment.insert(QStringLiteral("TARN_HELPER_VERSION"), QString::number(m_runtime->identity.buildNumber));
    const LoginSession::OpenResult opened =
        m_loginSession->open(gridSize, workingDirectory, customCommand, environment);
    if (opened.status != LoginSession::OpenStatus::opened) {
        if (const auto client = termioClient())
            client->didFailToLaunch();
        return;
    }
    // The client gets a copy: the session keeps its own master for the title and closes it itself.
    if (completion)
        completion(xpc::FileHandle::duplicate(opened.fd), opened.name);
}

std::shared_ptr<xpc::TermioClientProtocol> TarnHelperServiceProvider::termioClient() const
{
    const auto connection = m_connection.lock();
    return connection ? xpc::remoteProxy<xpc::TermioClientProtocol>(*connection) : nullptr;
}

void TarnHelperServiceProvider::loginSessionDidChangeTitle(LoginSession &, const QString &title)
{
    if (const auto client = termioClient())
        client->didChangeTitle(title);
}

void TarnHelperServiceProvider::loginSessionDidExit(LoginSession &, int status)
{
    if (const auto client = termioClient())
        client->didExitWithStatus(status);
}

} // namespace tarn::helper

#pragma once

#include "TarnTunnelHelper/ClientContainer.h"
#include "TarnTunnelHelper/LoginSession.h"
#include "TarnXPC/Protocols.h"

#include <functional>
#include <memory>

namespace tarn::ipc {
class Connection;
class Interface;
}

namespace tarn::helper {

struct HelperRuntime;

// The object the helper exports on each accepted connection. For the application it runs the version handshake and
// starts the ssh wrapper; for the wrapper it forwards the endpoint it hands back to the application connection
// that asked for it; for a terminal client it opens a login session and forwards the session's reports.
class TarnHelperServiceProvider final : public xpc::TarnHelperServiceProtocol,
                                        public LoginSessionDelegate,
                                        public std::enable_shared_from_this<TarnHelperServiceProvider>
{
public:
    TarnHelperServiceProvider(std::shared_ptr<HelperRuntime> runtime, std::weak_ptr<ipc::Connection> connection);
    // Releases the login session, which hangs up its login process.
    ~TarnHelperServiceProvider() override;

    void opensshDidLaunchWith(xpc::Endpoint endpoint) override;
    void launchSSH() override;
    void launchSFTP() override;
    void launchTermioWithGridSize(winsize gridSize, std::optional<QString> workingDirectory,
                                  std::optional<QString> customCommand, std::optional<xpc::Environment> environ,
                                  xpc::TermioCompletion completion) override;

    void launchOpenSSH(const QString &kind);
    void startOpenSSH(const QString &kind);
    void startTermio(const winsize &gridSize, const std::optional<QString> &workingDirectory,
                     const std::optional<QString> &customCommand, const std::optional<xpc::Environment> &environ,
                     const xpc::TermioCompletion &completion);

    void loginSessionDidChangeTitle(LoginSession &session, const QString &title) override;
    void loginSessionDidExit(LoginSession &session, int status) override;

private:
    // The version handshake every launch begins with, on a connection whose client exports `clientInterface`:
    // `start` runs once the client accepts; a refusal ends the connection.
    void handshake(const ipc::Interface &clientInterface, std::function<void(TarnHelperServiceProvider &)> start);
    std::shared_ptr<xpc::TermioClientProtocol> termioClient() const;
    // Gives the wrapper's endpoint to the connection of `entry`.
    void handOver(const ClientContainer::Entry &entry, xpc::Endpoint endpoint);

    std::shared_ptr<HelperRuntime> m_runtime;
    std::weak_ptr<ipc::Connection> m_connection;
    // The connection's one current session; written on the connection's queue only.
    std::shared_ptr<LoginSession> m_loginSession;
};

} // namespace tarn::helper

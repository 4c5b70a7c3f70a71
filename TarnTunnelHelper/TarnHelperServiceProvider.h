#pragma once

#include "TarnXPC/Protocols.h"

#include <memory>

namespace tarn::ipc {
class Connection;
}

namespace tarn::helper {

struct HelperRuntime;

// The object the helper exports on each accepted connection. For the application it runs the version handshake and
// starts the ssh wrapper; for the wrapper it forwards the endpoint it hands back to the application connection
// that asked for it.
class TarnHelperServiceProvider final : public xpc::TarnHelperServiceProtocol,
                                        public std::enable_shared_from_this<TarnHelperServiceProvider>
{
public:
    TarnHelperServiceProvider(std::shared_ptr<HelperRuntime> runtime, std::weak_ptr<ipc::Connection> connection);

    void opensshDidLaunchWith(xpc::Endpoint endpoint) override;
    void launchSSH() override;
    void launchSFTP() override;
    // Served by the login sessions; until they are wired in, the request is left unanswered.
    void launchTermioWithGridSize(winsize gridSize, std::optional<QString> workingDirectory,
                                  std::optional<QString> customCommand, std::optional<xpc::Environment> environ,
                                  xpc::TermioCompletion completion) override;

    void launchOpenSSH(const QString &kind);
    void startOpenSSH(const QString &kind);

private:
    std::shared_ptr<HelperRuntime> m_runtime;
    std::weak_ptr<ipc::Connection> m_connection;
};

} // namespace tarn::helper

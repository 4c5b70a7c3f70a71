#pragma once

#include "TarnTunnel/session/SessionState.h"
#include "TarnXPC/Protocols.h"

#include <spdlog/common.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarn {

// What a session hears from the launcher of its runs, always on the main thread.
class SessionLauncherClient
{
public:
    virtual ~SessionLauncherClient() = default;

    // The run has ended: its helper connection is gone. Comes once per launch.
    virtual void runDidEnd() = 0;
    // The helper answered the version check with this description (also a helper that is then refused).
    virtual void didConnectHelper(const QString &description) = 0;
    // The helper could not start ssh, or is too old; the run then ends (runDidEnd follows).
    virtual void launchDidFail(const QString &message) = 0;
    // The launch was refused before anything ran (SessionLauncher::refusal(), found late): the run is over, and
    // no runDidEnd follows.
    virtual void launchWasRefused(const QString &message)
    {
        launchDidFail(message);
        runDidEnd();
    }
};

// Starts and stops ssh runs. The real one goes through the helper and the ssh wrapper; tests use a fake that a
// session cannot tell apart.
class SessionLauncher
{
public:
    // Where the launcher reports its own failures (a helper that cannot be reached, a broken endpoint), at the
    // logging front end's levels. Called on the main thread.
    using LogCallback = std::function<void(spdlog::level::level_enum level, const QString &message)>;

    virtual ~SessionLauncher() = default;

    void setClient(SessionLauncherClient *client) { m_client = client; }
    void setLogCallback(LogCallback callback) { m_logCallback = std::move(callback); }

    // The environment of an ssh run.
    virtual xpc::Environment environment(bool setLocale, const std::optional<QString> &termInfo) const = 0;
    // Starts one run with the settings' arguments, handles and grid size; `responder` hears the run's reports.
    virtual void launch(std::shared_ptr<xpc::SSHResponding> responder, const SecureSessionConfig &config,
                        const xpc::Environment &environment) = 0;
    // Why no run can start at all (nothing when runs can start): the session then fails at once, without retrying.
    virtual std::optional<QString> refusal() const { return std::nullopt; }
    // Asks the running ssh to end; drops the helper connection when the run has no endpoint yet.
    virtual void terminate() = 0;

protected:
    SessionLauncherClient *client() const { return m_client; }
    void log(spdlog::level::level_enum level, const QString &message) const
    {
        if (m_logCallback)
            m_logCallback(level, message);
    }

private:
    SessionLauncherClient *m_client = nullptr;
    LogCallback m_logCallback;
};

} // namespace tarn

#pragma once

#include "TarnTunnel/session/SessionState.h"
#include "TarnXPC/Protocols.h"

#include <QString>
#include <QStringList>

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
};

// Starts and stops the ssh runs of one session. The real one goes through the helper and the ssh wrapper; tests
// use a fake that the session cannot tell apart.
class SessionLauncher
{
public:
    virtual ~SessionLauncher() = default;

    void setClient(SessionLauncherClient *client) { m_client = client; }

    // The environment of an ssh run.
    virtual xpc::Environment environment(bool setLocale, const std::optional<QString> &termInfo) const = 0;
    // Starts one run with the settings' arguments, handles and grid size.
    virtual void launch(const SecureSessionConfig &config, const xpc::Environment &environment) = 0;
    // Asks the running ssh to end; drops the helper connection when the run has no endpoint yet.
    virtual void terminate() = 0;

protected:
    SessionLauncherClient *client() const { return m_client; }

private:
    SessionLauncherClient *m_client = nullptr;
};

} // namespace tarn

#pragma once

#include "TarnTunnel/session/SessionLauncher.h"
#include "TarnXPC/Protocols.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarn {

namespace ipc {
class Connection;
}

// The lowest helper protocol version this application works with.
inline constexpr double minimumHelperProtocolVersion = 6.0;

// The object the application exports on the helper connection of one run. Its callbacks run on that connection's
// queue; whoever sets them hops to the main thread.
class OpenSSHClient final : public xpc::OpenSSHClientProtocol
{
public:
    struct Callbacks
    {
        std::function<void(const QString &description)> didConnectHelper;
        std::function<void(const QString &message)> launchDidFail;
        std::function<void(xpc::Endpoint endpoint)> didLaunchWithEndpoint;
    };

    explicit OpenSSHClient(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

    // The helper is described to the session before the verdict, also when it is then refused as outdated.
    void checkProtocolVersion(double version, QString description, xpc::CheckVersionReply result) override;
    void didFailToLaunchWithError(QString message) override;
    void didLaunchWithEndpoint(xpc::Endpoint endpoint) override;

private:
    Callbacks m_callbacks;
};

// Runs ssh through the helper: each launch opens a new connection to the helper's service, which starts the ssh
// wrapper and hands its endpoint back; the run's settings then go to the wrapper over that endpoint, where the
// responder hears the run's reports. Every end of a run, however it came, reaches the client once as runDidEnd.
// All of its state lives on the main thread; the connections' handlers hop there and hold the launcher weakly.
class OpenSSHLauncher final : public SessionLauncher
{
public:
    // With `closeFilesAfterLaunch`, a run's handles are given up once the wrapper has been sent its copies (the
    // handles of a proxy-jump run are ours only to pass on); otherwise they stay with whoever gave them.
    explicit OpenSSHLauncher(bool closeFilesAfterLaunch = false);
    // Ends both connections of a run still going; nothing is reported for it any more.
    ~OpenSSHLauncher() override;
    OpenSSHLauncher(const OpenSSHLauncher &) = delete;
    OpenSSHLauncher &operator=(const OpenSSHLauncher &) = delete;

    xpc::Environment environment(bool setLocale, const std::optional<QString> &termInfo) const override;
    std::optional<QString> refusal() const override;
    // The install's programs found not to be what they should (with what a run then says), for every launcher;
    // main thread only.
    static void setInstallDamage(std::optional<QString> reason);
    // While the install's programs are being checked, runs asked for wait, counted as running (terminate ends one
    // with nothing started); releasing them launches each, or refuses it when the install is damaged by then.
    // Main thread only.
    static void holdRuns();
    static void releaseRuns();
    // Refused, with a log line, while a run is active: the running one goes on.
    void launch(std::shared_ptr<xpc::SSHResponding> responder, const SecureSessionConfig &config,
                const xpc::Environment &environment) override;
    void terminate() override;

    // A run has started and not yet been reported as ended.
    bool isRunning() const;

    // Runs `fn` at once when no run of any launcher is going, otherwise on the main thread once none is (the quit
    // lets the runs it stopped end before it goes on). Main thread only.
    static void whenNoRunGoes(std::function<void()> fn);

private:
    struct Run;
    struct Life;
    class RunCount;

    // Opens the run's helper connection and asks the helper for a wrapper.
    void connectHelper(std::uint64_t runId);
    void releaseHeldRun();
    void run(std::uint64_t runId, xpc::Endpoint endpoint);
    void endpointDidInvalidate(std::uint64_t runId);
    void helperConnectionDidInvalidate(std::uint64_t runId);
    void failLaunch(std::uint64_t runId, const QString &message);
    // A proxy of one of the run's connections failed: said at critical, and that connection ends.
    void connectionDidFail(std::uint64_t runId, bool endpoint, const QString &message);
    // The run `runId` is the one going on, with its helper connection still open.
    bool isCurrent(std::uint64_t runId) const;
    // Runs `fn` with the launcher on the main thread, later, unless the launcher is gone by then.
    static void onMain(const std::weak_ptr<Life> &life, std::function<void(OpenSSHLauncher &)> fn);

    std::shared_ptr<Life> m_life;
    const bool m_closeFilesAfterLaunch;
    std::unique_ptr<Run> m_run;
    std::uint64_t m_lastRunId = 0;
};

} // namespace tarn

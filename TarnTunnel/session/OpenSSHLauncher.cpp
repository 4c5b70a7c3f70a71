/*
 * Runs ssh through a helper service using two connections per run. connectHelper opens the helper
 * connection, exporting an OpenSSHClient whose callbacks hop to the main thread carrying the run
 * id and a weak Life, and asks the helper to launch; when the helper hands back an endpoint, run
 * opens the second connection and sends the arguments, handles and environment. Each hop checks
 * isCurrent(runId), so reports of an older or finished run are dropped. A run ends only when its
 * helper connection is invalidated, which reports runDidEnd. Process-wide statics hold the install
 * damage reason, the hold state with its queued releases, and the count of runs still going.
 */
#include "TarnTunnel/session/OpenSSHLauncher.h"

#include "Misc/BundleConstants.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Platform/IPC/Connection.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/OpenSSHEnvironment.h"
#include "TarnXPC/MethodTable.h"

#include <QLoggingCategory>

#include <utility>
#include <vector>

namespace tarn {

namespace {

Q_LOGGING_CATEGORY(lcLauncher, "tarn.session.launcher")

// Main thread only.
std::optional<QString> &installDamage()
{
    // Set by setInstallDamage; read by refusal and again by releaseHeldRun when a held run is let
    // go.
    static std::optional<QString> reason;
    return reason;
}

struct Holding
{
    // Set by holdRuns and cleared by releaseRuns; launch copies it into each new Run.
    bool held = false;
    // The launchers with a run waiting for the release.
    std::vector<std::function<void()>> waiting;
};

// Main thread only.
Holding &holding()
{
    static Holding state;
    return state;
}

std::optional<xpc::FileHandle> handleFor(const std::shared_ptr<const UniqueFd> &fd)
{
    // No handle for a missing or negative descriptor, so the wrapper is sent nullopt for that
    // stream.
    if (!fd || fd->get() < 0)
        return std::nullopt;
    return xpc::FileHandle::duplicate(fd->get());
}

} // namespace

void OpenSSHClient::checkProtocolVersion(double version, QString description, xpc::CheckVersionReply result)
{
    if (m_callbacks.didConnectHelper)
        m_callbacks.didConnectHelper(description);
    // NaN compares false, so a version that is not a number is refused too.
    if (version >= minimumHelperProtocolVersion) {
        // E.g. a helper at 5.9 against 6.0: the reply false goes back first, then launchDidFail
        // carries the message naming the helper's link.
        result(true);
        return;
    }
    result(false);
    if (m_callbacks.launchDidFail)
        m_callbacks.launchDidFail(
            formatted(localized("ssh.helper.outdated.error.message"), {requireTarnHelperURL().toString()}));
}

void OpenSSHClient::didFailToLaunchWithError(QString message)
{
    if (m_callbacks.launchDidFail)
        m_callbacks.launchDidFail(message);
}

void OpenSSHClient::didLaunchWithEndpoint(xpc::Endpoint endpoint)
{
    if (m_callbacks.didLaunchWithEndpoint)
        m_callbacks.didLaunchWithEndpoint(std::move(endpoint));
}

// Counts the runs of every launcher that have started and not yet ended, for whoever waits for none to go.
class OpenSSHLauncher::RunCount
{
public:
    // Each Run owns one RunCount, so going is the number of Run objects alive, held ones included.
    RunCount() { ++going; }
    ~RunCount()
    {
        // Waiters fire only when the count falls to zero; with none waiting the destructor does
        // nothing more.
        if (--going > 0 || waiters.empty())
            return;
        // The list is moved out before posting, so waiters added while these run wait for the next
        // time the count reaches zero; posting keeps them out of the destructor, which may run
        // inside a callback.
        dispatch::MainQueue::async([waiting = std::exchange(waiters, {})] {
            for (const auto &fn : waiting)
                fn();
        });
    }
    RunCount(const RunCount &) = delete;
    RunCount &operator=(const RunCount &) = delete;

    static void whenNoneGoes(std::function<void()> fn)
    {
        // At zero, fn runs synchronously inside this call.
        if (going == 0)
            fn();
        else
            waiters.push_back(std::move(fn));
    }

private:
    // Main thread only, as are the runs.
    static inline int going = 0;
    static inline std::vector<std::function<void()>> waiters;
};

struct OpenSSHLauncher::Life
{
    // The launcher holds the only shared_ptr to its Life; handlers and queued hops hold weak ones,
    // so resetting it cuts them all off at once.
    OpenSSHLauncher *launcher;
};

// One run from launch until its helper connection has ended.
struct OpenSSHLauncher::Run
{
    // Compared with the runId each handler captured, so a handler of an earlier run never acts on
    // a later one.
    std::uint64_t id = 0;
    QStringList arguments;
    std::shared_ptr<const UniqueFd> stdinHandle;
    std::shared_ptr<const UniqueFd> stdoutHandle;
    std::shared_ptr<const UniqueFd> stderrHandle;
    winsize gridSize = defaultGridSize;
    xpc::Environment environment;
    std::shared_ptr<xpc::SSHResponding> responder;
    std::shared_ptr<ipc::Connection> helperConnection;
    std::shared_ptr<ipc::Connection> connection;
    // Stopped by terminate before its endpoint came: what fails after that is our own doing.
    bool stopped = false;
    // Waits for the release of held runs; nothing has started for it yet.
    bool held = false;
    RunCount count;
};

OpenSSHLauncher::OpenSSHLauncher(bool closeFilesAfterLaunch)
    : m_life(std::make_shared<Life>(Life{this})), m_closeFilesAfterLaunch(closeFilesAfterLaunch)
{
}

OpenSSHLauncher::~OpenSSHLauncher()
{
    // Reset first, so hops queued by the invalidations below, or before them, find no launcher and
    // report nothing.
    m_life.reset();
    if (!m_run)
        return;
    if (m_run->connection)
        m_run->connection->invalidate();
    if (m_run->helperConnection)
        m_run->helperConnection->invalidate();
}

xpc::Environment OpenSSHLauncher::environment(bool setLocale, const std::optional<QString> &termInfo) const
{
    return openSSHEnvironment(setLocale, termInfo);
}

std::optional<QString> OpenSSHLauncher::refusal() const
{
    return installDamage();
}

void OpenSSHLauncher::setInstallDamage(std::optional<QString> reason)
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::setInstallDamage");
    installDamage() = std::move(reason);
}

void OpenSSHLauncher::holdRuns()
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::holdRuns");
    holding().held = true;
}

void OpenSSHLauncher::releaseRuns()
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::releaseRuns");
    holding().held = false;
    // The list is swapped out before the calls, so releases queued during them are kept for the
    // next releaseRuns.
    for (const auto &release : std::exchange(holding().waiting, {}))
        release();
}

void OpenSSHLauncher::releaseHeldRun()
{
    // Nothing to do when the run was replaced, already released, or stopped by terminate, whose
    // own hop then ends it.
    if (!m_run || !m_run->held || m_run->stopped)
        return;
    m_run->held = false;
    // The damage is checked at release time; a refused run is dropped and reported as refused, not
    // as ended.
    if (const auto reason = installDamage()) {
        m_run.reset();
        if (client())
            client()->launchWasRefused(*reason);
        return;
    }
    connectHelper(m_run->id);
}

bool OpenSSHLauncher::isRunning() const
{
    // A held run counts as running although it has no helper connection yet.
    return m_run && (m_run->helperConnection || m_run->held);
}

void OpenSSHLauncher::whenNoRunGoes(std::function<void()> fn)
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::whenNoRunGoes");
    RunCount::whenNoneGoes(std::move(fn));
}

void OpenSSHLauncher::onMain(const std::weak_ptr<Life> &life, std::function<void(OpenSSHLauncher &)> fn)
{
    dispatch::MainQueue::async([life, fn = std::move(fn)] {
        if (const auto alive = life.lock())
            fn(*alive->launcher);
    });
}

bool OpenSSHLauncher::isCurrent(std::uint64_t runId) const
{
    // Requires the helper connection, so a held run is never current and hops for it are ignored.
    return m_run && m_run->id == runId && m_run->helperConnection;
}

void OpenSSHLauncher::launch(std::shared_ptr<xpc::SSHResponding> responder, const SecureSessionConfig &config,
                             const xpc::Environment &environment)
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::launch");
    if (isRunning()) {
        qCWarning(lcLauncher) << "A launch while a run is active was refused; the running one goes on.";
        return;
    }

    // Ids start at 1 and each launch, held or not, takes a fresh one.
    const std::uint64_t runId = ++m_lastRunId;
    const std::weak_ptr<Life> life = m_life;
    // Fields in declaration order: id, arguments, three handles, grid size, environment,
    // responder, two empty connections, stopped false, held from the hold state; count increments
    // the going runs.
    m_run = std::make_unique<Run>(runId, config.params, config.stdinHandle, config.stdoutHandle, config.stderrHandle,
                                  config.gridSize, environment, std::move(responder), nullptr, nullptr, false,
                                  holding().held);
    if (m_run->held) {
        // The queued release holds the launcher only weakly, so a launcher destroyed while held is
        // skipped.
        holding().waiting.push_back([life] {
            if (const auto alive = life.lock())
                alive->launcher->releaseHeldRun();
        });
        return;
    }
    connectHelper(runId);
}

void OpenSSHLauncher::connectHelper(std::uint64_t runId)
{
    const std::weak_ptr<Life> life = m_life;

    // Positional, in Callbacks' order: didConnectHelper, launchDidFail, didLaunchWithEndpoint.
    auto client = std::make_shared<OpenSSHClient>(OpenSSHClient::Callbacks{
        [life, runId](const QString &description) {
            onMain(life, [runId, description](OpenSSHLauncher &launcher) {
                if (launcher.isCurrent(runId) && launcher.client())
                    launcher.client()->didConnectHelper(description);
            });
        },
        [life, runId](const QString &message) {
            onMain(life, [runId, message](OpenSSHLauncher &launcher) { launcher.failLaunch(runId, message); });
        },
        [life, runId](xpc::Endpoint endpoint) {
            onMain(life, [runId, endpoint](OpenSSHLauncher &launcher) { launcher.run(runId, endpoint); });
        },
    });

    auto helper = ipc::Connection::toService(QString::fromLatin1(bundle::helperIdentifier));
    helper->setRemoteInterface(&xpc::TarnHelperServiceProtocol::interface());
    helper->setExportedInterface(&xpc::OpenSSHClientProtocol::interface());
    helper->setExportedObject(std::move(client));
    // The helper connection's end is what ends the run, through helperConnectionDidInvalidate.
    helper->setInvalidationHandler([life, runId] {
        onMain(life, [runId](OpenSSHLauncher &launcher) { launcher.helperConnectionDidInvalidate(runId); });
    });
    // Stored before the call and resume, so isCurrent already holds for any hop they cause.
    m_run->helperConnection = helper;

    // Sent before the connection is resumed: a helper that cannot be reached then fails this call before the
    // connection's end is told, so the run's end comes with its reason.
    const auto proxy = xpc::remoteProxy<xpc::TarnHelperServiceProtocol>(*helper, [life, runId](const ipc::Error &error) {
        onMain(life, [runId, message = error.localizedDescription()](OpenSSHLauncher &launcher) {
            launcher.connectionDidFail(runId, false, message);
        });
    });
    // No reply is taken here: the outcome comes back through the exported client's callbacks.
    proxy->launchSSH();
    helper->resume();
}

void OpenSSHLauncher::failLaunch(std::uint64_t runId, const QString &message)
{
    // A stopped run was invalidated by terminate, so its failure is expected and not reported.
    if (!isCurrent(runId) || m_run->stopped)
        return;
    if (client())
        client()->launchDidFail(message);
    else
        log(spdlog::level::critical, message);
    // The client may have ended the run from its callback.
    if (isCurrent(runId))
        m_run->helperConnection->invalidate();
}

void OpenSSHLauncher::connectionDidFail(std::uint64_t runId, bool endpoint, const QString &message)
{
    if (!isCurrent(runId) || m_run->stopped)
        return;
    // E.g. endpoint true picks the wrapper connection; when that one is already gone, nothing is
    // logged.
    const auto connection = endpoint ? m_run->connection : m_run->helperConnection;
    if (!connection)
        return;
    log(spdlog::level::critical, message);
    // Either invalidation leads to the run's end: the endpoint's through endpointDidInvalidate,
    // the helper's directly.
    connection->invalidate();
}

void OpenSSHLauncher::run(std::uint64_t runId, xpc::Endpoint endpoint)
{
    // A run that ended or was stopped meanwhile drops the endpoint, which ends its wrapper.
    if (!isCurrent(runId) || m_run->connection)
        return;

    const std::weak_ptr<Life> life = m_life;
    auto connection = ipc::Connection::toEndpoint(std::move(endpoint));
    // The second endpoint a helper might send for the same run is ignored by the connection check
    // above.
    connection->setRemoteInterface(&xpc::SSHServiceProtocol::interface());
    connection->setExportedInterface(&xpc::SSHResponding::interface());
    if (m_run->responder)
        connection->setExportedObject(m_run->responder);
    connection->setInvalidationHandler([life, runId] {
        onMain(life, [runId](OpenSSHLauncher &launcher) { launcher.endpointDidInvalidate(runId); });
    });
    // Stored before resume, so an early invalidation finds it and resets it.
    m_run->connection = connection;
    connection->resume();

    const auto proxy = xpc::remoteProxy<xpc::SSHServiceProtocol>(*connection, [life, runId](const ipc::Error &error) {
        onMain(life, [runId, message = error.localizedDescription()](OpenSSHLauncher &launcher) {
            launcher.connectionDidFail(runId, true, message);
        });
    });
    // The handles sent are duplicates: the session's own pipe ends stay open.
    proxy->runWith(m_run->arguments, handleFor(m_run->stdinHandle), handleFor(m_run->stdoutHandle),
                   handleFor(m_run->stderrHandle), m_run->gridSize, m_run->environment);
    if (m_closeFilesAfterLaunch) {
        // Only the run's shared references are dropped here; whoever else holds them keeps them.
        m_run->stdinHandle.reset();
        m_run->stdoutHandle.reset();
        m_run->stderrHandle.reset();
    }
}

void OpenSSHLauncher::endpointDidInvalidate(std::uint64_t runId)
{
    if (!isCurrent(runId))
        return;
    // Cleared first, so helperConnectionDidInvalidate does not invalidate this connection a second
    // time.
    m_run->connection.reset();
    m_run->helperConnection->invalidate();
}

void OpenSSHLauncher::helperConnectionDidInvalidate(std::uint64_t runId)
{
    if (!isCurrent(runId))
        return;
    // Moved out before runDidEnd, so the client sees no run going and may launch again; the Run
    // and its count die when this returns.
    const auto run = std::move(m_run);
    if (run->connection)
        run->connection->invalidate();
    if (client())
        client()->runDidEnd();
}

void OpenSSHLauncher::terminate()
{
    dispatch::MainQueue::assertCurrent("OpenSSHLauncher::terminate");
    if (!isRunning())
        return;
    if (m_run->connection) {
        // With the wrapper reached, it is asked to stop and the run ends when its connections do;
        // without a proxy the helper connection is cut instead.
        if (const auto service = xpc::remoteProxy<xpc::OpenSSHServiceProtocol>(*m_run->connection)) {
            service->terminate();
            return;
        }
    }
    // Marks the coming failures as our own, so failLaunch and connectionDidFail stay silent.
    m_run->stopped = true;
    if (!m_run->held) {
        m_run->helperConnection->invalidate();
        return;
    }
    // Nothing started: the run ends as a stopped one does, on a turn of its own.
    onMain(m_life, [runId = m_run->id](OpenSSHLauncher &launcher) {
        // A later run may have taken this one's place meanwhile; its id then differs.
        if (!launcher.m_run || launcher.m_run->id != runId)
            return;
        launcher.m_run.reset();
        if (launcher.client())
            launcher.client()->runDidEnd();
    });
}

} // namespace tarn

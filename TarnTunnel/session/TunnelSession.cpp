#include "TarnTunnel/session/TunnelSession.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/Pipe.h"
#include "Misc/Plain/OpenFileLimit.h"
#include "Misc/ShownText.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/session/LocalCommandConfirmation.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"
#include "TarnTunnel/session/ParameterBuilder.h"
#include "TarnTunnel/session/StatusImages.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSocketNotifier>

#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tarn {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// Line ends go from both ends; blanks stay.
QString trimmedLineEnds(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineEnd(text[begin]))
        ++begin;
    while (end > begin && isLineEnd(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

std::shared_ptr<const UniqueFd> shared(UniqueFd &fd)
{
    return std::make_shared<UniqueFd>(std::move(fd));
}

} // namespace

// Reads one output pipe on the main thread and hands each chunk on as text. The decoder keeps its state between
// chunks, so a character that ssh's write split in two arrives whole with the second chunk.
class TunnelSession::OutputReader
{
public:
    OutputReader(UniqueFd fd, std::function<void(const QString &)> onText)
        : m_fd(std::move(fd))
        , m_notifier(m_fd.get(), QSocketNotifier::Read)
        , m_onText(std::move(onText))
    {
        // Only our end is non-blocking: the write end ssh holds is a description of its own.
        ::fcntl(m_fd.get(), F_SETFL, ::fcntl(m_fd.get(), F_GETFL) | O_NONBLOCK);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { readAvailable(); });
    }

    // Reads what the pipe holds now, without waiting for more; a writer that keeps on filling it is cut short.
    void drain()
    {
        for (int chunk = 0; chunk < maxDrainedChunks && m_notifier.isEnabled() && readAvailable(); ++chunk) {
        }
    }

private:
    static constexpr qsizetype chunkSize = 64 * 1024;
    static constexpr int maxDrainedChunks = 16;

    // Whether a chunk was read: there may be more.
    bool readAvailable()
    {
        m_buffer.resize(chunkSize);
        ssize_t count;
        do {
            count = ::read(m_fd.get(), m_buffer.data(), size_t(m_buffer.size()));
        } while (count < 0 && errno == EINTR);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (count <= 0) {
            // The end of the pipe, or an error that would only repeat: it is not read again.
            m_notifier.setEnabled(false);
            return false;
        }

        const QString text = m_decoder.decode(QByteArrayView(m_buffer.constData(), count));
        if (m_decoder.hasError()) {
            // Not UTF-8: the chunk is dropped, and a half character kept from before with it.
            m_decoder.resetState();
            return true;
        }
        // Nothing but the start of a character: it comes with the next chunk.
        if (!text.isEmpty())
            m_onText(trimmedLineEnds(text));
        return true;
    }

    UniqueFd m_fd;
    QSocketNotifier m_notifier;
    std::function<void(const QString &)> m_onText;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QByteArray m_buffer;
};

// The pipes of one run and the readers of their read ends.
struct TunnelSession::RunPipes
{
    // The read end of standard input and the write ends of the outputs go to ssh.
    std::shared_ptr<const UniqueFd> stdinRead;
    std::shared_ptr<const UniqueFd> stdoutWrite;
    std::shared_ptr<const UniqueFd> stderrWrite;
    // Kept open, never written: ssh's standard input never ends while the run goes on.
    UniqueFd stdinWrite;
    std::unique_ptr<OutputReader> stderrReader;
    std::unique_ptr<OutputReader> stdoutReader;
};

TunnelSession::TunnelSession(Profile &profile, std::unique_ptr<SessionLauncher> launcher, NotificationPoster poster,
                             QObject *parent)
    : SecureSession(makeConfigWithoutArguments(profile),
                    launcher ? std::move(launcher) : std::make_unique<OpenSSHLauncher>(), nullptr, std::move(poster),
                    parent)
    , m_profile(&profile)
    , m_logName(config().name)
    , m_stateImage(image(SessionState::notConnected))
    , m_settings(SSHParameterSettings::current())
{
    QObject::connect(this, &SecureSession::lastErrorMessageChanged, this, &TunnelSession::updateShortfallImage);
}

TunnelSession::~TunnelSession() = default;

std::shared_ptr<spdlog::logger> TunnelSession::makeLogger() const
{
    // A line logged off the main thread may make the log; it changes on the main thread all the same.
    auto log = dispatch::MainQueue::makeShared<ConnectionLog>();
    if (QCoreApplication *app = QCoreApplication::instance(); app && log->thread() != app->thread())
        log->moveToThread(app->thread());
    m_logHandler = TextStorageLogHandler::create(log.get(), spdlog::level::trace);
    m_connectionLog = std::move(log);
    m_logHandler->log(spdlog::level::info, QLatin1String("## ") + shownText(m_logName) + QLatin1String(" ##\n"),
                      QLatin1String(vanillaSource));
    return makeSourceLogger(m_logHandler, QLatin1String(loggerLabel));
}

const std::shared_ptr<TextStorageLogHandler> &TunnelSession::textStorageLogHandler() const
{
    logger();
    return m_logHandler;
}

const std::shared_ptr<ConnectionLog> &TunnelSession::connectionLog() const
{
    logger();
    return m_connectionLog;
}

bool TunnelSession::hasConnectionLog() const
{
    return hasLogger();
}

Profile *TunnelSession::profile() const
{
    return m_profile;
}

void TunnelSession::setProfile(Profile *profile)
{
    m_profile = profile;
}

SecureSession::Config TunnelSession::makeConfigWithoutArguments(Profile &profile)
{
    Config config;
    config.uuid = profile.uuid().isNull() ? QUuid::createUuid() : profile.uuid();
    config.address = profile.address();
    config.name = profile.name();
    config.allowUserNotification = profile.userNotification();
    config.retryAttempts = profile.retryAttempts();
    config.setLocale = false;
    config.termInfo.reset();
    config.gridSize = defaultGridSize;
    return config;
}

SecureSession::Config TunnelSession::makeConfig(Profile &profile, const SSHParameterSettings &settings)
{
    SSHParameters parameters = sshParameters(profile, settings);
    Config config = makeConfigWithoutArguments(profile);
    config.command = std::move(parameters.equivalentCommand);
    config.params = std::move(parameters.arguments);
    return config;
}

QString TunnelSession::equivalentCommand() const
{
    if (m_argumentsHeld || !m_profile)
        return config().command;
    return sshParameters(*m_profile, m_settings).equivalentCommand;
}

QStringList TunnelSession::launchArguments() const
{
    if (m_argumentsHeld || !m_profile)
        return config().params;
    return sshParameters(*m_profile, m_settings).arguments;
}

void TunnelSession::holdArguments()
{
    if (m_argumentsHeld || !m_profile)
        return;
    SSHParameters parameters = sshParameters(*m_profile, m_settings);
    Config held = config();
    held.command = std::move(parameters.equivalentCommand);
    held.params = std::move(parameters.arguments);
    setConfig(held);
    m_argumentsHeld = true;
}

void TunnelSession::reportConnectTimeout(int seconds)
{
    const bool shows = seconds > 0;
    if (shows == m_settings.showsDefaultConnectTimeout)
        return;
    m_settings.showsDefaultConnectTimeout = shows;
    if (!m_profile)
        return;
    Config shown = config();
    shown.command = sshParameters(*m_profile, m_settings).equivalentCommand;
    setConfig(shown);
    Q_EMIT equivalentCommandChanged(equivalentCommand());
    // The run's log began with the command as it was expected; it is told what ssh was given after all.
    log(spdlog::level::info, formatted(localized("ssh.common.equivalent-command"), {shownText(shown.command)}),
        QLatin1String(vanillaSource));
}

void TunnelSession::refreshConfig()
{
    refreshConfig(SSHParameterSettings::current());
}

void TunnelSession::refreshConfig(const SSHParameterSettings &settings)
{
    dispatch::MainQueue::assertCurrent("TunnelSession::refreshConfig");
    if (!m_profile)
        return;
    // What the last run learnt from ssh's configuration stays.
    const bool showsDefaultConnectTimeout = m_settings.showsDefaultConnectTimeout;
    m_settings = settings;
    m_settings.showsDefaultConnectTimeout = showsDefaultConnectTimeout;
    Config fresh = m_argumentsHeld ? makeConfig(*m_profile, m_settings) : makeConfigWithoutArguments(*m_profile);
    if (m_run) {
        fresh.stdinHandle = m_run->stdinRead;
        fresh.stdoutHandle = m_run->stdoutWrite;
        fresh.stderrHandle = m_run->stderrWrite;
    }
    setConfig(fresh);
    // The command is made for those who show it, when the session holds none.
    if (m_argumentsHeld || isSignalConnected(QMetaMethod::fromSignal(&TunnelSession::equivalentCommandChanged)))
        Q_EMIT equivalentCommandChanged(equivalentCommand());
    m_localCommands.reset();
    updateDestination();
}

namespace {

QString describedOptions(const LocalCommandOptions &options, bool withValues)
{
    QStringList parts;
    for (const LocalCommandOption &option : options)
        parts.append(withValues ? u'“' + displayText(option) + u'”' : option.name);
    return parts.join(localized("common.punctuation.comma") + u' ');
}

} // namespace

LocalCommandOptions TunnelSession::unconfirmedLocalCommands() const
{
    if (!m_localCommands)
        m_localCommands = m_profile ? localCommandOptions(*m_profile) : LocalCommandOptions();
    return LocalCommandApprovals::shared().unconfirmed(*m_localCommands);
}

void TunnelSession::connect()
{
    connect(Confirmation::ask);
}

TunnelSession::ConnectOutcome TunnelSession::connect(Confirmation confirmation)
{
    dispatch::MainQueue::assertCurrent("TunnelSession::connect");
    if (!canConnect() || m_asking)
        return ConnectOutcome::unavailable;
    const RunBlock block = runBlock();
    if (block.missingKey) {
        refuse(block);
        return ConnectOutcome::keyMissing;
    }
    if (!block.blocks()) {
        SecureSession::connect();
        return ConnectOutcome::started;
    }
    const auto asked = confirmation == Confirmation::ask ? LocalCommandConfirmation::installed() : nullptr;
    if (!asked) {
        refuse(block);
        return ConnectOutcome::refused;
    }
    const LocalCommandOptions &open = block.unconfirmed;
    m_asking = true;
    asked->ask({config().uuid, config().name, open}, [self = QPointer<TunnelSession>(this), open](bool run) {
        if (!self)
            return;
        self->m_asking = false;
        if (!run) {
            self->log(spdlog::level::warn,
                      formatted(localized("ssh.local-command.cancelled"), {describedOptions(open, false)}));
            return;
        }
        LocalCommandApprovals::shared().confirm(open);
        // Values that changed while the question was open are asked about in their turn.
        self->connect(Confirmation::ask);
    });
    return ConnectOutcome::asking;
}

void TunnelSession::launch()
{
    const RunBlock block = runBlock();
    if (!block.blocks()) {
        holdArguments();
        SecureSession::launch();
        return;
    }
    if (lastState() == SessionState::retrying)
        disconnect();
    refuse(block);
}

std::optional<QString> TunnelSession::openRun()
{
    // A launch the launcher refuses while a run goes on must leave that run its pipes.
    if (m_run)
        return std::nullopt;
    // Short of descriptors, a run is refused before it takes the last ones: without them another thread's
    // event loop cannot start, and that ends the whole program.
    if (plain::spareDescriptors() < descriptorReserve + 6)
        return localized("ssh.openssh.too-many-open-files");
    auto run = std::make_unique<RunPipes>();
    try {
        Pipe in;
        Pipe out;
        Pipe err;
        run->stdinRead = shared(in.fileHandleForReading());
        run->stdinWrite = std::move(in.fileHandleForWriting());
        run->stdoutWrite = shared(out.fileHandleForWriting());
        run->stderrWrite = shared(err.fileHandleForWriting());
        run->stderrReader = std::make_unique<OutputReader>(std::move(err.fileHandleForReading()),
                                                           [this](const QString &text) {
                                                               log(spdlog::level::err, text,
                                                                   QLatin1String(stderrSource));
                                                           });
        run->stdoutReader = std::make_unique<OutputReader>(std::move(out.fileHandleForReading()),
                                                           [this](const QString &text) {
                                                               log(spdlog::level::info, text,
                                                                   QLatin1String(vanillaSource));
                                                           });
    } catch (const std::system_error &) {
        return localized("ssh.openssh.too-many-open-files");
    }
    m_run = std::move(run);
    Config withPipes = config();
    withPipes.stdinHandle = m_run->stdinRead;
    withPipes.stdoutHandle = m_run->stdoutWrite;
    withPipes.stderrHandle = m_run->stderrWrite;
    setConfig(withPipes);
    return std::nullopt;
}

void TunnelSession::runDidEnd()
{
    closeRun();
    SecureSession::runDidEnd();
}

void TunnelSession::launchWasRefused(const QString &message)
{
    closeRun();
    SecureSession::launchWasRefused(message);
}

void TunnelSession::closeRun()
{
    if (!m_run)
        return;
    // Output still in the pipes belongs to this run: its last error decides how the run's end reads.
    m_run->stderrReader->drain();
    m_run->stdoutReader->drain();
    m_run.reset();
    Config without = config();
    without.stdinHandle.reset();
    without.stdoutHandle.reset();
    without.stderrHandle.reset();
    setConfig(without);
}

void TunnelSession::refuse(const RunBlock &block)
{
    refuseWith(block.missingKey
                   ? *block.missingKey
                   : formatted(localized("ssh.local-command.refused"), {describedOptions(block.unconfirmed, true)}));
}

TunnelSession::RunBlock TunnelSession::runBlock() const
{
    if (auto reason = missingKey())
        return {std::move(reason), {}};
    return {std::nullopt, unconfirmedLocalCommands()};
}

std::optional<QString> TunnelSession::missingKey() const
{
    if (!m_profile)
        return std::nullopt;
    const QUrl key = m_profile->privateKeyURL();
    if (key.isEmpty() || QFileInfo::exists(key.toLocalFile()))
        return std::nullopt;
    return formatted(localized("ssh.identity.missing"), {m_profile->privateKeyName()});
}

void TunnelSession::refuseWith(const QString &reason)
{
    log(spdlog::level::warn, reason);
    setFailureReason(reason);
}

void TunnelSession::stateDidChange(SessionState state)
{
    SecureSession::stateDidChange(state);
    m_stateImage = shownImage();
    Q_EMIT stateImageChanged(m_stateImage);
}

QIcon TunnelSession::shownImage() const
{
    return connectedShortfall() ? statusShortfallImage() : image(lastState());
}

void TunnelSession::updateShortfallImage()
{
    const QIcon shown = shownImage();
    if (shown.cacheKey() == m_stateImage.cacheKey())
        return;
    m_stateImage = shown;
    Q_EMIT stateImageChanged(m_stateImage);
}

} // namespace tarn

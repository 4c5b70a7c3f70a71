/*
 * Handles an ssh run's reports as they arrive on the endpoint connection's queue. The log callback
 * and the latest host sit under m_mutex and can be read from any thread. Work on prompt state or
 * jump launchers is posted to the main queue through a weak pointer, so a responder released
 * meanwhile simply drops it. A connection or an accepted auth method makes AskInput keep
 * remembered answers, and a proxy-jump request starts a nested run whose log lines come back
 * prefixed with the jump host.
 */
#include "TarnTunnel/session/SSHResponder.h"

#include "Misc/GridSize.h"
#include "Misc/Plain/UniqueFd.h"
#include "Platform/IPC/Connection.h"
#include "TarnTunnel/session/AskInput.h"
#include "TarnTunnel/session/OpenSSHLauncher.h"

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

// Only line breaks are stripped, not other whitespace; the end is trimmed first, so "\r\n" alone
// gives end 0 and an empty result.
QString withoutLineBreaksAround(QString text)
{
    const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };
    qsizetype end = text.size();
    while (end > 0 && isBreak(text.at(end - 1)))
        --end;
    qsizetype begin = 0;
    while (begin < end && isBreak(text.at(begin)))
        ++begin;
    return text.mid(begin, end - begin);
}

std::shared_ptr<const UniqueFd> ownedHandle(xpc::FileHandle &handle)
{
    // Taking the descriptor moves its ownership into the shared UniqueFd; a negative one yields
    // null, so that stream gets no handle.
    const int fd = handle.take();
    return fd < 0 ? nullptr : std::make_shared<const UniqueFd>(fd);
}

} // namespace

SSHResponder::SSHResponder(std::optional<QString> name, LogCallback logCallback)
    : m_logCallback(std::move(logCallback)), m_askInput(std::make_unique<AskInput>(std::move(name)))
{
    m_askInput->setLogCallback(m_logCallback);
}

SSHResponder::~SSHResponder() = default;

spdlog::level::level_enum SSHResponder::logLevel(qint64 sshLevel)
{
    // Example: 4 (verbose) logs as info like 3, while 0, negatives and anything above 4 fall to
    // debug.
    switch (sshLevel) {
    case 1: return spdlog::level::critical;
    case 2: return spdlog::level::err;
    case 3:
    case 4: return spdlog::level::info;
    default: return spdlog::level::debug;
    }
}

void SSHResponder::setLogCallback(LogCallback callback)
{
    // AskInput gets its copy before the lock, so the lock guards only this responder's own field.
    m_askInput->setLogCallback(callback);
    const std::lock_guard lock(m_mutex);
    m_logCallback = std::move(callback);
}

std::optional<QString> SSHResponder::host() const
{
    const std::lock_guard lock(m_mutex);
    return m_host;
}

void SSHResponder::log(spdlog::level::level_enum level, const QString &message) const
{
    LogCallback callback;
    {
        const std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so a callback that logs back here or
        // replaces itself cannot deadlock.
        callback = m_logCallback;
    }
    if (callback)
        callback(level, message);
}

std::shared_ptr<SSHResponder> SSHResponder::makeJumpResponder()
{
    return make<SSHResponder>();
}

void SSHResponder::reportLogWithLevel(qint64 level, QString content)
{
    log(logLevel(level), withoutLineBreaksAround(std::move(content)));
}

void SSHResponder::reportConnected()
{
    keepAcceptedAnswers();
}

void SSHResponder::reportAuthMethod(QString)
{
    keepAcceptedAnswers();
}

void SSHResponder::keepAcceptedAnswers()
{
    // AskInput lives on the main thread, so keeping is posted there; the weak pointer does not
    // prolong the responder's life.
    dispatch::MainQueue::async([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->m_askInput->keepAcceptedAnswers();
    });
}

void SSHResponder::reportConnectInfoWithHost(QString host, quint16 port, QString user)
{
    {
        const std::lock_guard lock(m_mutex);
        m_host = host;
    }
    m_askInput->setConnectInfo(host, port, user);
}

void SSHResponder::reportAttempt(qint64 attempt)
{
    // A negative attempt becomes 0 and one past the int range becomes its maximum.
    m_askInput->setAttempt(int(std::clamp<qint64>(attempt, 0, std::numeric_limits<int>::max())));
}

void SSHResponder::reportExit(qint64)
{
    if (const auto connection = ipc::Connection::current())
        connection->invalidate();
}

void SSHResponder::proxyJump(QString jumpHost, xpc::FileHandle fin, xpc::FileHandle fout, xpc::FileHandle ferr,
                             QStringList params, xpc::Environment envs)
{
    // A responder that is gone by then drops the handles, and ssh's proxy command sees its end.
    dispatch::MainQueue::async([weak = weak_from_this(), jumpHost = std::move(jumpHost), fin, fout, ferr,
                                params = std::move(params), envs = std::move(envs)] {
        if (const auto self = weak.lock())
            self->startJump(jumpHost, fin, fout, ferr, params, envs);
    });
}

void SSHResponder::startJump(const QString &jumpHost, xpc::FileHandle fin, xpc::FileHandle fout,
                             xpc::FileHandle ferr, const QStringList &params, const xpc::Environment &envs)
{
    dispatch::MainQueue::assertCurrent("SSHResponder::startJump");
    const std::shared_ptr<SSHResponder> jump = makeJumpResponder();
    // Each jump line gets a prefix such as "[bastion] "; the weak capture lets the jump outlive
    // this responder without keeping it alive.
    jump->setLogCallback([weak = weak_from_this(), prefix = QString(u'[' + jumpHost + QLatin1String("] "))](
                             spdlog::level::level_enum level, const QString &line) {
        if (const auto self = weak.lock())
            self->log(level, prefix + line);
    });

    // One launcher per responder, made at the first jump and reused by later ones; its own lines
    // go through this responder's log unprefixed.
    if (!m_jumpLauncher) {
        m_jumpLauncher = std::make_unique<OpenSSHLauncher>(true);
        m_jumpLauncher->setLogCallback(
            [this](spdlog::level::level_enum level, const QString &message) { log(level, message); });
    }
    SecureSessionConfig config;
    config.params = params;
    config.stdinHandle = ownedHandle(fin);
    config.stdoutHandle = ownedHandle(fout);
    config.stderrHandle = ownedHandle(ferr);
    config.gridSize = defaultGridSize;
    m_jumpLauncher->launch(jump, config, envs);
}

void SSHResponder::askPassWithPrompt(QString prompt, bool echo, QByteArray publicKey, xpc::AskPassReply reply)
{
    // Without a reply there is nothing to answer, so the prompt never reaches the main queue.
    if (!reply)
        return;
    dispatch::MainQueue::async([weak = weak_from_this(), prompt = std::move(prompt), echo,
                                publicKey = std::move(publicKey), reply = std::move(reply)] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_askInput->answerPrompt(prompt, echo, publicKey,
                                       [reply](std::optional<QByteArray> encryptedAnswer, bool endRun) {
                                           reply(std::move(encryptedAnswer), endRun);
                                       });
    });
}

} // namespace tarn

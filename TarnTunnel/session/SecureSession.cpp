#include "TarnTunnel/session/SecureSession.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShellString.h"
#include "Misc/ShownText.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/SSHResponder.h"
#include "TarnTunnel/session/TarnNotifications.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <utility>

namespace tarn {

namespace {

using Level = spdlog::level::level_enum;

Level stateLineLevel(SessionState state)
{
    switch (state) {
    case SessionState::retrying: return spdlog::level::warn;
    case SessionState::abnormalDisconnect: return spdlog::level::critical;
    default: return spdlog::level::info;
    }
}

template <typename T, typename Signal>
void assign(SecureSession *session, T &field, const T &value, Signal signal)
{
    field = value;
    Q_EMIT(session->*signal)(value);
}

void assignText(SecureSession *session, std::optional<QString> &field, const std::optional<QString> &value,
                void (SecureSession::*signal)(const QString &))
{
    field = value;
    Q_EMIT(session->*signal)(value.value_or(QString()));
}

// Runs `apply` with the session on the main thread, later, unless the session is gone by then.
void onSession(const QPointer<SecureSession> &session, std::function<void(SecureSession &)> apply)
{
    dispatch::MainQueue::async([session, apply = std::move(apply)] {
        if (session)
            apply(*session);
    });
}

} // namespace

// The logins of one run: its own ssh's and each proxy jump's. A login begun (ssh authenticating) and not got through
// when the run ends was refused there (a key, a password, a host key, a prompt the user cancelled), which a retry
// would only meet again; anything else that ends a run (a host out of reach, a refused forwarding) may pass later.
// Counted on the connections' queues as the reports come, so the count is whole when the run's end is looked at.
struct SecureSession::RunLogins
{
    std::atomic<int> underway = 0;
};

namespace {

// One ssh's part in its run's logins: begun at its authenticating report, through at its first method accepted.
class Login
{
public:
    explicit Login(std::shared_ptr<SecureSession::RunLogins> logins) : m_logins(std::move(logins)) {}

    void began()
    {
        if (!std::exchange(m_underway, true))
            ++m_logins->underway;
    }
    void gotThrough()
    {
        if (std::exchange(m_underway, false))
            --m_logins->underway;
    }
    const std::shared_ptr<SecureSession::RunLogins> &logins() const { return m_logins; }

private:
    std::shared_ptr<SecureSession::RunLogins> m_logins;
    bool m_underway = false;
};

// The responder of a proxy-jump run of a session: only its authentication shows in the session.
class SecureSessionJumpSSHResponder : public SSHResponder
{
public:
    SecureSessionJumpSSHResponder(QPointer<SecureSession> session, std::shared_ptr<SecureSession::RunLogins> logins)
        : m_session(std::move(session)), m_login(std::move(logins))
    {
    }

    std::shared_ptr<SSHResponder> makeJumpResponder() override
    {
        return make<SecureSessionJumpSSHResponder>(m_session, m_login.logins());
    }
    void reportAuthenticating() override
    {
        m_login.began();
        onSession(m_session, [](SecureSession &session) { session.reportAuthenticating(); });
    }
    void reportAuthMethod(QString method) override
    {
        SSHResponder::reportAuthMethod(method);
        m_login.gotThrough();
    }

private:
    QPointer<SecureSession> m_session;
    Login m_login;
};

// The responder of a session's own run: its reports drive the session.
class SecureSessionResponder : public SSHResponder
{
public:
    SecureSessionResponder(QPointer<SecureSession> session, const QString &name, LogCallback logCallback,
                           std::shared_ptr<SecureSession::RunLogins> logins)
        : SSHResponder(name, std::move(logCallback)), m_session(std::move(session)), m_login(std::move(logins))
    {
    }

    std::shared_ptr<SSHResponder> makeJumpResponder() override
    {
        return make<SecureSessionJumpSSHResponder>(m_session, m_login.logins());
    }
    void reportAuthenticating() override
    {
        m_login.began();
        onSession(m_session, [](SecureSession &session) { session.reportAuthenticating(); });
    }
    void reportJumping() override
    {
        onSession(m_session, [](SecureSession &session) { session.reportJumping(); });
    }
    void reportConnected() override
    {
        SSHResponder::reportConnected();
        onSession(m_session, [](SecureSession &session) { session.reportConnected(); });
    }
    void reportConnectTimeout(qint64 seconds) override
    {
        onSession(m_session, [seconds](SecureSession &session) { session.reportConnectTimeout(int(seconds)); });
    }
    void reportHostWithHost(QString host, QString ip) override
    {
        onSession(m_session, [host, ip](SecureSession &session) { session.reportHost(host, ip); });
    }
    void reportAuthMethod(QString method) override
    {
        SSHResponder::reportAuthMethod(method);
        m_login.gotThrough();
        onSession(m_session, [method](SecureSession &session) { session.reportAuthMethod(method); });
    }
    void reportIdentity(QString identity) override
    {
        onSession(m_session, [identity](SecureSession &session) { session.reportIdentity(identity); });
    }
    void reportHostKey(QString hostKey) override
    {
        onSession(m_session, [hostKey](SecureSession &session) { session.reportHostKey(hostKey); });
    }
    void reportAlgorithm(QString algorithm) override
    {
        onSession(m_session, [algorithm](SecureSession &session) { session.reportAlgorithm(algorithm); });
    }
    void reportCipher(QString cipher, bool ctos) override
    {
        onSession(m_session, [cipher, ctos](SecureSession &session) { session.reportCipher(cipher, ctos); });
    }
    // The status is in place, after every report queued before it, before the run's end is looked at.
    void reportExit(qint64 status) override
    {
        const QPointer<SecureSession> session = m_session;
        dispatch::MainQueue::sync([session, status] {
            if (session)
                session->reportExit(int(status));
        });
        SSHResponder::reportExit(status);
    }

private:
    QPointer<SecureSession> m_session;
    Login m_login;
};

} // namespace

QString SecureSession::separatorLine()
{
    return QString(70, QChar(0x2013));
}

SecureSession::SecureSession(Config config, std::unique_ptr<SessionLauncher> launcher,
                             std::shared_ptr<spdlog::logger> logger, NotificationPoster poster, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_launcher(std::move(launcher))
    , m_poster(std::move(poster))
    , m_logger(std::move(logger))
    , m_statusSummary(description(SessionState::notConnected))
{
    dispatch::MainQueue::assertCurrent("SecureSession::SecureSession");
    if (!m_poster) {
        m_poster = [](const QString &subtitle, const QUuid &identifier, const QUuid &session, const QString &title) {
            TarnNotifications::shared().post(subtitle, identifier, session, title);
        };
    }
    m_launcher->setClient(this);
    m_launcher->setLogCallback(logCallback());
    m_retryRemains = m_config.retryAttempts;
    updateDestination();
}

namespace {

int disconnectable = 0;

} // namespace

int SecureSession::disconnectableCount()
{
    return disconnectable;
}

SecureSession::~SecureSession()
{
    if (m_canDisconnect)
        --disconnectable;
    // The launcher ends a run that is still going as it goes, without telling this half-destroyed session.
    m_launcher->setClient(nullptr);
    m_launcher.reset();
}

std::optional<QString> SecureSession::fatalMessage() const
{
    const std::lock_guard lock(m_fatalMutex);
    return m_fatalMessage;
}

void SecureSession::setLastState(SessionState state)
{
    dispatch::MainQueue::assertCurrent("SecureSession::setLastState");
    if (state == m_lastState)
        return;
    m_lastState = state;
    Q_EMIT lastStateChanged(state);
    if (m_canConnect != tarn::canConnect(state))
        assign(this, m_canConnect, tarn::canConnect(state), &SecureSession::canConnectChanged);
    if (m_canDisconnect != tarn::canDisconnect(state)) {
        disconnectable += tarn::canDisconnect(state) ? 1 : -1;
        assign(this, m_canDisconnect, tarn::canDisconnect(state), &SecureSession::canDisconnectChanged);
    }
    stateDidChange(state);
    if (state == SessionState::connected)
        logNotice(description(state));
    else
        log(stateLineLevel(state), description(state));
    Q_EMIT SessionEvents::shared().sessionStateDidChange(this, state);
}

void SecureSession::stateDidChange(SessionState state)
{
    dispatch::MainQueue::assertCurrent("SecureSession::stateDidChange");
    QString summary = description(state);
    if (state == SessionState::abnormalDisconnect)
        summary = fatalMessage().value_or(m_lastErrorMessage.value_or(summary));
    if (state == SessionState::abnormalDisconnect)
        setFailureReason(summary);
    assign(this, m_statusSummary, summary, &SecureSession::statusSummaryChanged);

    if (state == SessionState::connecting) {
        const QString vanilla = QLatin1String(vanillaSource);
        log(spdlog::level::debug, separatorLine(), vanilla);
        // Written out, not isolated: the command is there to be copied, and an isolate would go along into a shell.
        log(spdlog::level::info, formatted(localized("ssh.common.equivalent-command"), {shownText(m_config.command)}),
            vanilla);
    }
}

void SecureSession::updateDestination()
{
    const QString destination = m_hostIP && *m_hostIP != m_config.address
        ? m_config.address + QLatin1String(" (") + *m_hostIP + u')'
        : m_config.address;
    assign(this, m_destination, destination, &SecureSession::destinationChanged);
}

void SecureSession::updateAuthInfo()
{
    QString info = m_authMethods.join(QLatin1String(", "));
    if (m_identityPath) {
        info.replace(QLatin1String("publickey"),
                     QLatin1String("publickey(") + tildeAbbreviated(*m_identityPath) + u')');
    }
    assign(this, m_authInfo, info, &SecureSession::authInfoChanged);
}

void SecureSession::setAuthMethods(const QStringList &methods)
{
    assign(this, m_authMethods, methods, &SecureSession::authMethodsChanged);
    updateAuthInfo();
}

void SecureSession::setIdentityPath(const QString &path)
{
    assignText(this, m_identityPath, path, &SecureSession::identityPathChanged);
    updateAuthInfo();
}

std::shared_ptr<spdlog::logger> SecureSession::logger() const
{
    const std::lock_guard lock(m_loggersMutex);
    if (!m_logger)
        m_logger = makeLogger();
    return m_logger;
}

bool SecureSession::hasLogger() const
{
    const std::lock_guard lock(m_loggersMutex);
    return m_logger != nullptr;
}

std::shared_ptr<spdlog::logger> SecureSession::loggerFor(const QString &source)
{
    const std::lock_guard lock(m_loggersMutex);
    auto &logger = m_sourceLoggers[source];
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(source.toStdString(), m_logger->sinks().begin(),
                                                  m_logger->sinks().end());
        logger->set_level(m_logger->level());
    }
    return logger;
}

SessionLauncher::LogCallback SecureSession::logCallback()
{
    // Lines from a connection's queue are logged on the main thread, where the session cannot go away meanwhile;
    // the main queue keeps them in order with the run's other reports.
    return [session = QPointer<SecureSession>(this)](Level level, const QString &message) {
        if (dispatch::MainQueue::isCurrent()) {
            if (session)
                session->log(level, message);
            return;
        }
        onSession(session, [level, message](SecureSession &s) { s.log(level, message); });
    };
}

void SecureSession::write(Level level, const QString &message, const std::optional<QString> &source,
                          const spdlog::source_loc &location)
{
    if (const auto made = logger(); made && made->should_log(level)) {
        const std::string text = message.toStdString();
        loggerFor(source.value_or(QLatin1String(moduleSource)))->log(location, level, spdlog::string_view_t(text));
    }
}

void SecureSession::logNotice(const QString &message)
{
    write(spdlog::level::info, message, std::nullopt, TextStorageLogHandler::noticeMark);
}

void SecureSession::log(Level level, const QString &message, const std::optional<QString> &source)
{
    write(level, message, source, {});

    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return;
    if (level == spdlog::level::err) {
        // On the main thread at once: an end of the run queued meanwhile must see it.
        if (dispatch::MainQueue::isCurrent()) {
            setLastErrorMessage(trimmed);
            return;
        }
        dispatch::MainQueue::async([self = QPointer<SecureSession>(this), trimmed] {
            if (self)
                self->setLastErrorMessage(trimmed);
        });
    } else if (level == spdlog::level::critical && !fatalMessage()) {
        dispatch::MainQueue::sync([this, trimmed] {
            const std::lock_guard lock(m_fatalMutex);
            if (!m_fatalMessage)
                m_fatalMessage = trimmed;
        });
    }
}

void SecureSession::connect()
{
    dispatch::MainQueue::assertCurrent("SecureSession::connect");
    if (!m_canConnect)
        return;
    m_exitStatus.reset();
    m_retryRemains = m_config.retryAttempts;
    m_canRetry = true;
    m_isRetrying = false;
    setFailureReason(std::nullopt);
    launch();
}

void SecureSession::launch()
{
    dispatch::MainQueue::assertCurrent("SecureSession::launch");
    setLastState(SessionState::connecting);
    m_stopAsked = false;
    m_restartAsked = false;
    m_hostIP.reset();
    updateDestination();
    setAuthMethods({});
    assignText(this, m_identityPath, std::nullopt, &SecureSession::identityPathChanged);
    updateAuthInfo();
    assignText(this, m_hostKey, std::nullopt, &SecureSession::hostKeyChanged);
    assignText(this, m_algorithm, std::nullopt, &SecureSession::algorithmChanged);
    assignText(this, m_cipherStoC, std::nullopt, &SecureSession::cipherStoCChanged);
    assignText(this, m_cipherCtoS, std::nullopt, &SecureSession::cipherCtoSChanged);
    m_loginThrough = false;
    setLastErrorMessage(std::nullopt);
    {
        const std::lock_guard lock(m_fatalMutex);
        m_fatalMessage.reset();
    }
    // A refused launch is not tried again: nothing changes by waiting.
    auto failure = m_launcher->refusal();
    if (!failure)
        failure = openRun();
    if (failure) {
        launchDidFail(*failure);
        endAbnormally();
        return;
    }
    m_runLogins = std::make_shared<RunLogins>();
    auto responder = SSHResponder::make<SecureSessionResponder>(this, m_config.name, logCallback(), m_runLogins);
    m_launcher->launch(std::move(responder), m_config,
                       m_launcher->environment(m_config.setLocale, m_config.termInfo));
}

void SecureSession::disconnect()
{
    dispatch::MainQueue::assertCurrent("SecureSession::disconnect");
    if (!m_canDisconnect)
        return;
    m_canRetry = false;
    setFailureReason(std::nullopt);
    if (m_lastState == SessionState::retrying) {
        setLastState(SessionState::disconnected);
        return;
    }
    m_isRetrying = false;
    m_stopAsked = true;
    m_launcher->terminate();
}

void SecureSession::networkDidChange()
{
    dispatch::MainQueue::assertCurrent("SecureSession::networkDidChange");
    switch (m_lastState) {
    case SessionState::retrying: retryNow(); break;
    case SessionState::connecting:
    case SessionState::jumping:
        // Its connect may wait on a route that is gone; what it logged in with is not at stake yet.
        if (!m_stopAsked && !m_restartAsked) {
            m_restartAsked = true;
            m_launcher->terminate();
        }
        break;
    default: break;
    }
}

bool SecureSession::isDownAndRetrying() const
{
    return m_lastState == SessionState::retrying || (m_isRetrying && m_lastState != SessionState::connected);
}

void SecureSession::reportAuthenticating()
{
    // A login (again, after a method taken with partial success, or the target's after the jump host's) begins:
    // what ssh says of it is not about the connection.
    m_loginThrough = false;
    m_shortfall.reset();
    setLastState(SessionState::authenticating);
}

void SecureSession::reportJumping()
{
    setLastState(SessionState::jumping);
}

void SecureSession::reportConnected()
{
    didConnect();
}

void SecureSession::reportHost(const QString &, const QString &ip)
{
    m_hostIP = ip;
    updateDestination();
}

void SecureSession::reportAuthMethod(const QString &method)
{
    m_loginThrough = true;
    setAuthMethods(m_authMethods + QStringList{method});
}

void SecureSession::reportIdentity(const QString &path)
{
    setIdentityPath(path);
}

void SecureSession::reportHostKey(const QString &key)
{
    assignText(this, m_hostKey, key, &SecureSession::hostKeyChanged);
}

void SecureSession::reportAlgorithm(const QString &algorithm)
{
    assignText(this, m_algorithm, algorithm, &SecureSession::algorithmChanged);
}

void SecureSession::reportCipher(const QString &cipher, bool clientToServer)
{
    if (clientToServer)
        assignText(this, m_cipherCtoS, cipher, &SecureSession::cipherCtoSChanged);
    else
        assignText(this, m_cipherStoC, cipher, &SecureSession::cipherStoCChanged);
}

void SecureSession::reportExit(int status)
{
    dispatch::MainQueue::assertCurrent("SecureSession::reportExit");
    m_exitStatus = status;
}

void SecureSession::didConnect()
{
    dispatch::MainQueue::assertCurrent("SecureSession::didConnect");
    setFailureReason(std::nullopt);
    m_loginThrough = true;
    setLastState(SessionState::connected);
    // Connected, the run is past every login, whatever ssh's reports of them said.
    if (m_runLogins)
        m_runLogins->underway = 0;
    m_canRetry = true;
    m_retryRemains = m_config.retryAttempts;
    if (m_config.allowUserNotification) {
        postNotification(m_isRetrying ? localized("common.notification.connection-restored")
                                      : description(SessionState::connected));
    }
    m_isRetrying = false;
}

void SecureSession::runDidEnd()
{
    dispatch::MainQueue::assertCurrent("SecureSession::runDidEnd");
    // A run asked to stop ends as asked, whatever ssh said on its way out (a proxy that went first) or however its
    // connection went (the helper stopped at the quit); only a failure it reported itself still counts.
    const bool stopAsked = std::exchange(m_stopAsked, false);
    if (std::exchange(m_restartAsked, false) && !stopAsked) {
        log(spdlog::level::info, localized("ssh.network.changed"));
        m_exitStatus.reset();
        launch();
        return;
    }
    const bool failed = m_exitStatus && *m_exitStatus != 0;
    const bool abnormal = stopAsked ? failed : fatalMessage() || !m_exitStatus || failed;
    m_loginRefused = m_runLogins && m_runLogins->underway > 0;
    if (m_loginRefused)
        m_canRetry = false;
    if (!m_exitStatus && !stopAsked)
        log(spdlog::level::critical, localized("ssh.openssh.exited-unexpectedly"));
    if (abnormal)
        endAbnormally();
    else
        endNormally();
}

void SecureSession::endNormally()
{
    setLastState(SessionState::disconnected);
    if (reactivateAfterDisconnected) {
        reactivateAfterDisconnected = false;
        connect();
    }
}

void SecureSession::endAbnormally()
{
    // The first failure is told; a series of retries that ends without a connection is told once more, so the
    // last word the user has is not one that promised a retry.
    if (m_config.allowUserNotification) {
        if (!m_isRetrying) {
            postNotification(m_lastState == SessionState::connected
                                 ? localized("common.notification.connection-interrupted")
                                 : localized("common.notification.connect-failed"));
        } else if (!mayRetry()) {
            postNotification(localized("common.notification.retrying-stopped"), retryingStoppedReason());
        }
    }
    setLastState(SessionState::abnormalDisconnect);
    dispatch::MainQueue::async([self = QPointer<SecureSession>(this)] {
        if (self)
            self->retryIfAllowed();
    });
}

bool SecureSession::mayRetry() const
{
    return m_retryRemains > 0 && m_canRetry;
}

void SecureSession::retryIfAllowed()
{
    if (mayRetry())
        scheduleRetry();
}

void SecureSession::scheduleRetry()
{
    setLastState(SessionState::retrying);
    // The session is the timer's context: a session that is gone is never retried. A timer whose retry went early
    // (the network came back) starts none of a later wait.
    const quint64 timer = ++m_retryTimers;
    dispatch::MainQueue::after(std::chrono::seconds(retryDelaySeconds), this, [this, timer] {
        if (timer == m_retryTimers)
            retryNow();
    });
}

void SecureSession::retryNow()
{
    if (!mayRetry() || m_lastState != SessionState::retrying)
        return;
    --m_retryRemains;
    m_isRetrying = true;
    launch();
}

void SecureSession::didConnectHelper(const QString &description)
{
    log(spdlog::level::info, formatted(localized("ssh.helper.use-with-version"), {description}));
}

void SecureSession::launchDidFail(const QString &message)
{
    log(spdlog::level::critical, message);
    m_canRetry = false;
}

void SecureSession::launchWasRefused(const QString &message)
{
    launchDidFail(message);
    endAbnormally();
}

void SecureSession::setLastErrorMessage(const std::optional<QString> &message)
{
    const std::optional<QString> shortfall = connectedShortfall();
    if (!message)
        m_shortfall.reset();
    else if (m_loginThrough)
        m_shortfall = message;
    const bool shortfallChanged = connectedShortfall() != shortfall;
    if (message == m_lastErrorMessage && !shortfallChanged)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
    if (shortfallChanged)
        Q_EMIT SessionEvents::shared().sessionShortfallDidChange(this);
}

void SecureSession::setFailureReason(const std::optional<QString> &reason)
{
    if (reason == m_failureReason)
        return;
    m_failureReason = reason;
    Q_EMIT failureReasonChanged();
}

void SecureSession::postNotification(const QString &title, const std::optional<QString> &reason)
{
    // The name is the user's or a file's: a line feed, a NUL or a bidi override in it must not reach the desktop.
    const QString name = isolatedText(m_config.name);
    m_poster(reason ? name + u'\n' + *reason : name, m_config.uuid, m_config.uuid, title);
}

QString SecureSession::retryingStoppedReason() const
{
    if (m_loginRefused)
        return localized("ssh.retry.stopped.login-refused");
    if (m_retryRemains <= 0) {
        const qint64 attempts = m_config.retryAttempts;
        return attempts == 1 ? localized("ssh.retry.stopped.attempts-used")
                             : formatted(localized("ssh.retry.stopped.attempts-used.plural"), {attempts});
    }
    return localized("ssh.retry.stopped.not-started");
}

} // namespace tarn

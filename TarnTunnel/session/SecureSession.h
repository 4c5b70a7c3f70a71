#pragma once

#include "TarnTunnel/session/SessionLauncher.h"
#include "TarnTunnel/session/SessionState.h"

#include <spdlog/logger.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarn {

// One ssh session: runs ssh for its launch settings, follows each run through the session states, retries a run
// that ended abnormally (3 s apart, within a budget), stops a run on request, and keeps what the user interface
// shows about it. All state lives on the main thread; log() may be called from any thread.
class SecureSession : public QObject, public SessionLauncherClient
{
    Q_OBJECT
    Q_PROPERTY(tarn::SessionState lastState READ lastState NOTIFY lastStateChanged)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY canConnectChanged)
    Q_PROPERTY(bool canDisconnect READ canDisconnect NOTIFY canDisconnectChanged)
    Q_PROPERTY(QString statusSummary READ statusSummary NOTIFY statusSummaryChanged)
    Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)
    Q_PROPERTY(QString authInfo READ authInfo NOTIFY authInfoChanged)
    Q_PROPERTY(QStringList authMethods READ authMethods WRITE setAuthMethods NOTIFY authMethodsChanged)
    Q_PROPERTY(QString identityPath READ identityPath WRITE setIdentityPath NOTIFY identityPathChanged)
    Q_PROPERTY(QString hostKey READ hostKey NOTIFY hostKeyChanged)
    Q_PROPERTY(QString algorithm READ algorithm NOTIFY algorithmChanged)
    Q_PROPERTY(QString cipherCtoS READ cipherCtoS NOTIFY cipherCtoSChanged)
    Q_PROPERTY(QString cipherStoC READ cipherStoC NOTIFY cipherStoCChanged)

public:
    using Config = SecureSessionConfig;
    // Posts a user notification: subtitle (the tunnel's name, then a reason on a line of its own where there is one),
    // identifier, the session's uuid, title.
    using NotificationPoster =
        std::function<void(const QString &subtitle, const QUuid &identifier, const QUuid &sessionUUID, const QString &title)>;

    static constexpr int retryDelaySeconds = 3;
    // The source of the lines a session logs without one.
    static constexpr char moduleSource[] = "TarnTunnel";
    static constexpr char vanillaSource[] = "vanilla";

    // 70 EN DASH characters: the first line of each run in the connection log.
    static QString separatorLine();

    // Main thread only. Without a poster, notifications go to TarnNotifications::shared().
    SecureSession(Config config, std::unique_ptr<SessionLauncher> launcher,
                  std::shared_ptr<spdlog::logger> logger = nullptr, NotificationPoster poster = {},
                  QObject *parent = nullptr);
    ~SecureSession() override;

    const Config &config() const { return m_config; }
    void setConfig(const Config &config) { m_config = config; }

    SessionState lastState() const { return m_lastState; }
    bool canConnect() const { return m_canConnect; }
    bool canDisconnect() const { return m_canDisconnect; }
    // How many sessions of the process can disconnect: none lets the group commands say so without a walk of
    // every session. Main thread only.
    static int disconnectableCount();
    QString statusSummary() const { return m_statusSummary; }
    QString destination() const { return m_destination; }
    QString authInfo() const { return m_authInfo; }
    QStringList authMethods() const { return m_authMethods; }
    void setAuthMethods(const QStringList &methods);
    QString identityPath() const { return m_identityPath.value_or(QString()); }
    void setIdentityPath(const QString &path);
    QString hostKey() const { return m_hostKey.value_or(QString()); }
    QString algorithm() const { return m_algorithm.value_or(QString()); }
    QString cipherCtoS() const { return m_cipherCtoS.value_or(QString()); }
    QString cipherStoC() const { return m_cipherStoC.value_or(QString()); }

    // ssh's last error line of the current run: the status of an abnormal end, and while connected what ssh could
    // not set up (a forwarding whose port is taken).
    std::optional<QString> lastErrorMessage() const { return m_lastErrorMessage; }
    // What the run lacks while it is connected (a forwarding ssh could not set up): ssh's last error line written
    // once its login was through; none in every other state. A line of the connecting or the login (an address
    // that did not answer, a method refused before another was taken) is no shortfall of the connection.
    std::optional<QString> connectedShortfall() const
    {
        return m_lastState == SessionState::connected ? m_shortfall : std::nullopt;
    }
    // Why the latest run ended abnormally, kept through the retries that follow: a retry's own run starts without
    // ssh's words; or why a connect was refused. Gone once a run connects or the user connects or disconnects.
    std::optional<QString> failureReason() const { return m_failureReason; }
    std::optional<QString> fatalMessage() const;
    std::optional<int> exitStatus() const { return m_exitStatus; }
    qint64 retryRemains() const { return m_retryRemains; }
    bool isRetrying() const { return m_isRetrying; }

    // The logins of the current run, as its responders count them.
    struct RunLogins;

    // Set right before disconnect() to connect again once the run has ended normally.
    bool reactivateAfterDisconnected = false;

    // Starts a run when the state allows it; otherwise nothing.
    virtual void connect();
    // Stops the session when the state allows it; otherwise nothing.
    virtual void disconnect();
    // The network may have come back: a retry that waits goes at once, and a run still trying to reach its host
    // (connecting, or through its jump host) starts afresh, without counting as a retry. A run that is logging in
    // or connected is left alone.
    void networkDidChange();
    // Whether the session is down and retrying: waiting for a retry, or in a run that a retry started.
    bool isDownAndRetrying() const;

    // One line of the session's log, from any thread; no source means the module's own.
    void log(spdlog::level::level_enum level, const QString &message, const std::optional<QString> &source = {});
    // A line at notice level, which spdlog lacks: the connection log shows it in the notice colour.
    void logNotice(const QString &message);

    // The ssh process's reports of the session's own run, on the main thread. reportAuthenticating also comes
    // from proxy-jump runs.
    void reportAuthenticating();
    void reportJumping();
    void reportConnected();
    void reportHost(const QString &host, const QString &ip);
    void reportAuthMethod(const QString &method);
    void reportIdentity(const QString &path);
    void reportHostKey(const QString &key);
    void reportAlgorithm(const QString &algorithm);
    void reportCipher(const QString &cipher, bool clientToServer);
    // Records the status; the launcher then ends the run.
    void reportExit(int status);
    // The bound on a connect attempt the run was given beside its arguments, 0 when ssh's configuration has one.
    virtual void reportConnectTimeout(int) {}

    // SessionLauncherClient
    void runDidEnd() override;
    void didConnectHelper(const QString &description) override;
    void launchDidFail(const QString &message) override;
    void launchWasRefused(const QString &message) override;

Q_SIGNALS:
    void lastStateChanged(tarn::SessionState state);
    void canConnectChanged(bool);
    void canDisconnectChanged(bool);
    void statusSummaryChanged(const QString &);
    void destinationChanged(const QString &);
    void authInfoChanged(const QString &);
    void authMethodsChanged(const QStringList &);
    void identityPathChanged(const QString &);
    void hostKeyChanged(const QString &);
    void algorithmChanged(const QString &);
    void cipherCtoSChanged(const QString &);
    void cipherStoCChanged(const QString &);
    void lastErrorMessageChanged();
    void failureReasonChanged();

protected:
    // Runs on every change of the state, before the state line is logged.
    virtual void stateDidChange(SessionState state);
    // Starts one run of the launch settings: at a connect and at each retry.
    virtual void launch();
    // Readies what one run needs of this process, right before it starts; a text says why it cannot start, and
    // the run then fails without a retry.
    virtual std::optional<QString> openRun() { return std::nullopt; }
    void setLastState(SessionState state);
    void setFailureReason(const std::optional<QString> &reason);
    SessionLauncher &launcher() { return *m_launcher; }

    // The logger of the session's lines when none was given: made at the first line or the first need of the log,
    // so that a session that never logs holds none. Called once it returns one, from any thread, under the
    // loggers' lock (it must not log through the session). None here: the lines then go nowhere.
    virtual std::shared_ptr<spdlog::logger> makeLogger() const { return nullptr; }
    // The session's logger, made on first need; none when there is none to make.
    std::shared_ptr<spdlog::logger> logger() const;
    // Whether the logger is there, without making it.
    bool hasLogger() const;

    // The destination from the address and the reported IP; a subclass calls it when the address changes.
    void updateDestination();

private:
    void updateAuthInfo();
    void didConnect();
    void endNormally();
    void endAbnormally();
    bool mayRetry() const;
    void retryIfAllowed();
    void scheduleRetry();
    void retryNow();
    // The tunnel's name, then `reason` on a line of its own, lead the notification's body.
    void postNotification(const QString &title, const std::optional<QString> &reason = std::nullopt);
    // Why a series of retries ended without a connection, in the user's words.
    QString retryingStoppedReason() const;
    void setLastErrorMessage(const std::optional<QString> &message);
    // A log function that holds the session weakly and logs on the main thread, with no source.
    SessionLauncher::LogCallback logCallback();
    std::shared_ptr<spdlog::logger> loggerFor(const QString &source);
    void write(spdlog::level::level_enum level, const QString &message, const std::optional<QString> &source,
               const spdlog::source_loc &location);

    Config m_config;
    std::unique_ptr<SessionLauncher> m_launcher;
    NotificationPoster m_poster;

    mutable std::shared_ptr<spdlog::logger> m_logger;
    mutable std::mutex m_loggersMutex;
    QHash<QString, std::shared_ptr<spdlog::logger>> m_sourceLoggers;

    SessionState m_lastState = SessionState::notConnected;
    bool m_canConnect = true;
    bool m_canDisconnect = false;
    QString m_statusSummary;
    QString m_destination;
    QString m_authInfo;
    QStringList m_authMethods;
    std::optional<QString> m_identityPath;
    std::optional<QString> m_hostKey;
    std::optional<QString> m_algorithm;
    std::optional<QString> m_cipherCtoS;
    std::optional<QString> m_cipherStoC;
    std::optional<QString> m_hostIP;

    std::optional<QString> m_lastErrorMessage;
    // The last error line since the run's login went through, and whether it has.
    std::optional<QString> m_shortfall;
    bool m_loginThrough = false;
    std::optional<QString> m_failureReason;
    // Read from any thread by log(), written on the main thread.
    mutable std::mutex m_fatalMutex;
    std::optional<QString> m_fatalMessage;
    std::optional<int> m_exitStatus;
    qint64 m_retryRemains = 0;
    bool m_canRetry = true;
    // The latest run ended with a login that was begun and not through: the server refused it.
    bool m_loginRefused = false;
    bool m_isRetrying = false;
    std::shared_ptr<RunLogins> m_runLogins;
    // The run was asked to stop (a disconnect, also the one of the quit); cleared at each launch.
    bool m_stopAsked = false;
    // The run was asked to stop so that it starts afresh (the network changed); cleared at each launch.
    bool m_restartAsked = false;
    // Counts the retry timers, so that only the latest one may start a retry.
    quint64 m_retryTimers = 0;
};

} // namespace tarn

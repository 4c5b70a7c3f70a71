#pragma once

#include "TarnTunnel/model/LocalCommandApprovals.h"
#include "TarnTunnel/session/ParameterBuilder.h"
#include "TarnTunnel/session/SecureSession.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStringDecoder>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace tarn {

class Profile;

// The session of one tunnel profile: its launch settings come from the profile, ssh's standard output and error go
// through pipes into the session's connection log, and it shows its state as an image and its ssh command line as
// text. The pipes and their readers exist only while a run goes on, so an idle session holds no descriptor and
// the main loop watches nothing for it. The log, its handler and logger are made at the first line logged or the
// first need of the log, so a library of tunnels that never ran holds none; so are its ssh arguments and command,
// at its first launch, and kept up to date from then on. Main thread only, except log().
class TunnelSession : public SecureSession
{
    Q_OBJECT
    Q_PROPERTY(QIcon stateImage READ stateImage NOTIFY stateImageChanged)
    Q_PROPERTY(QString equivalentCommand READ equivalentCommand NOTIFY equivalentCommandChanged)

public:
    // The label of the session's logger.
    static constexpr char loggerLabel[] = "io.tarnssh.tunnel-session";
    static constexpr char stderrSource[] = "stderr";

    // Without a launcher the session runs ssh through the helper (OpenSSHLauncher); tests give a fake one.
    explicit TunnelSession(Profile &profile, std::unique_ptr<SessionLauncher> launcher = nullptr,
                           NotificationPoster poster = {}, QObject *parent = nullptr);
    ~TunnelSession() override;

    // The launch settings of `profile`, without pipe ends (a run adds its own).
    static Config makeConfig(Profile &profile, const SSHParameterSettings &settings);
    // makeConfig() but for the ssh arguments and the command: what a session that has not launched yet holds.
    static Config makeConfigWithoutArguments(Profile &profile);
    // Descriptors that must stay free after a run's pipes are open: the run's helper connections and whatever
    // the rest of the program opens meanwhile (a thread's wake-up, a file) need them.
    static constexpr long descriptorReserve = 64;

    // None once the profile object is gone (its context was reset).
    Profile *profile() const;
    // The container rebinds the session when the profile arrives as another object; refreshConfig() follows.
    void setProfile(Profile *profile);

    // Rebuilds the launch settings and the shown command from the profile (and `settings`, the current ones
    // without; kept for the arguments built later). A run going on keeps its arguments; the new ones take effect at
    // the next launch.
    void refreshConfig();
    void refreshConfig(const SSHParameterSettings &settings);

    // Whether a connect may put unconfirmed values to the installed confirmation (a user's connect) or refuses them
    // (the connect at start-up, scripting).
    enum class Confirmation { ask, refuse };
    enum class ConnectOutcome {
        started,
        // The installed confirmation was asked: Run confirms the values and connects, Cancel starts nothing.
        asking,
        // Values to confirm and no one to ask: nothing started; the log says why.
        refused,
        // The state allows no connect now, or a question of this session is still open.
        unavailable,
        // The profile's private key is gone from the identities: nothing started; the log says why.
        keyMissing,
    };
    // The outcomes in which a connect left the session alone for a reason its caller passes on: refused and
    // keyMissing. Started, asking and unavailable are not refusals.
    static constexpr bool isRefusal(ConnectOutcome outcome)
    {
        return outcome == ConnectOutcome::refused || outcome == ConnectOutcome::keyMissing;
    }
    // Connects as SecureSession::connect() does once every value of the launch settings that makes ssh run a
    // program on this computer is confirmed on this machine (LocalCommandApprovals); values typed here or confirmed
    // before connect at once. The others are asked about or refused, as `confirmation` says.
    ConnectOutcome connect(Confirmation confirmation);
    // A user's connect: connect(Confirmation::ask).
    void connect() override;
    // The options of the launch settings that make ssh run a program here and whose values are not confirmed.
    LocalCommandOptions unconfirmedLocalCommands() const;
    // Why a run may not start: the private key the profile names is no longer in the identity folder, and ssh would
    // go on without it. None when the key is there or the profile names none.
    std::optional<QString> missingKey() const;
    // What keeps a run from starting now, asked alike by a connect and by every launch (a retry too). The key comes
    // first: with it gone no confirmation would help, so the options are not looked at then.
    struct RunBlock
    {
        std::optional<QString> missingKey;
        LocalCommandOptions unconfirmed;
        bool blocks() const { return missingKey || !unconfirmed.isEmpty(); }
    };
    RunBlock runBlock() const;

    // What ssh wrote before its end reaches the log, then the run's pipes close.
    void runDidEnd() override;
    void launchWasRefused(const QString &message) override;
    // The shown command takes in whether the run was given the program's bound on a connect attempt.
    void reportConnectTimeout(int seconds) override;

    QIcon stateImage() const { return m_stateImage; }
    // The ssh command line of the next launch (of the run going on, while one does); made for the look when the
    // session has not launched yet.
    QString equivalentCommand() const;
    // The ssh arguments the same way.
    QStringList launchArguments() const;

    // The handler that writes the connection log.
    const std::shared_ptr<TextStorageLogHandler> &textStorageLogHandler() const;
    // The connection log, shared: a view showing it keeps it after the session has gone, and goes on showing it.
    // It is released on the main thread. Made on first need, opening with the session's name.
    const std::shared_ptr<ConnectionLog> &connectionLog() const;
    // Whether the log has been made: not before the session logs a line or someone asks for it.
    bool hasConnectionLog() const;

Q_SIGNALS:
    void stateImageChanged(const QIcon &image);
    void equivalentCommandChanged(const QString &command);

protected:
    void stateDidChange(SessionState state) override;
    // A retry whose values changed since the connect (by sync) does not run them unasked: the session comes to rest.
    void launch() override;
    // Opens the run's pipes and their readers, unless too few descriptors are left.
    std::optional<QString> openRun() override;
    // The log, its handler and the logger that writes to it.
    std::shared_ptr<spdlog::logger> makeLogger() const override;

private:
    struct RunPipes;
    class OutputReader;

    // Builds the ssh arguments and the command into the launch settings, unless held already.
    void holdArguments();
    // Says in the log and as the failure reason what `block` keeps from running.
    void refuse(const RunBlock &block);
    void closeRun();
    void refuseWith(const QString &reason);
    // The state's image, or the shortfall mark while connected without something.
    QIcon shownImage() const;
    void updateShortfallImage();

    QPointer<Profile> m_profile;
    // The name the session was made with: the log's first line, whenever the log is made.
    QString m_logName;
    // Made with the logger, under its lock, and never changed after.
    mutable std::shared_ptr<ConnectionLog> m_connectionLog;
    mutable std::shared_ptr<TextStorageLogHandler> m_logHandler;
    std::unique_ptr<RunPipes> m_run;
    QIcon m_stateImage;
    // The settings the arguments are built with; the launch settings hold the arguments once it launched.
    SSHParameterSettings m_settings;
    bool m_argumentsHeld = false;
    // Those options of the launch settings, with the values ssh gets.
    // Read from the profile when first asked for (a start makes thousands of sessions and asks few of them).
    mutable std::optional<LocalCommandOptions> m_localCommands;
    bool m_asking = false;
};

} // namespace tarn

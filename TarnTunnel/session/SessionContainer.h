#pragma once

#include "Misc/Dispatch/Clock.h"
#include "Platform/ObjectStore/ResultsController.h"
#include "Platform/ObjectStore/Subscription.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn {

class NetworkWatch;
class Profile;
class Tag;
class TarnPreferences;

// The application's registry of tunnel sessions: one TunnelSession for every tunnel profile of its context, keyed by
// the profile's uuid and kept in step with the store; the summary of all their states for the status icon; and the
// group operations of the menus, the tag pane and scripting. Main thread only.
class SessionContainer : public QObject, private ostore::ResultsControllerDelegate
{
    Q_OBJECT
    Q_PROPERTY(int currentState READ currentState NOTIFY currentStateChanged)

public:
    // The summary values.
    static constexpr int someConnected = 1;
    static constexpr int allIdle = 2;
    static constexpr int someBusy = 3;
    // State changes within this span after the first one lead to one summary update at its end.
    static constexpr dispatch::Duration statesUpdateDelay{500};

    // Makes the session of a profile; tests give one with a fake launcher, benchmarks none for most profiles (the
    // profile then has no session).
    using SessionFactory = std::function<std::shared_ptr<TunnelSession>(Profile &profile)>;

    // The one registry of the run, over the view context of the shared profile stack; made on first use and never
    // destroyed.
    static SessionContainer &shared();

    // A registry of the tunnel profiles of `context`, which must outlive it. Without a factory, sessions run ssh
    // through the helper. `preferences` is where the custom ssh configuration file is observed. Without a poster,
    // the registry's own notifications go to TarnNotifications::shared().
    explicit SessionContainer(ostore::Context &context, SessionFactory factory = {},
                              TarnPreferences *preferences = nullptr, SecureSession::NotificationPoster poster = {},
                              QObject *parent = nullptr);
    ~SessionContainer() override;

    int currentState() const { return m_currentState; }
    // How many tunnels are connected, and how many down and retrying, as of the latest summary update.
    int connectedCount() const { return m_connectedCount; }
    int retryingCount() const { return m_retryingCount; }
    // Whether a connected tunnel lacks something (a forwarding not set up), as of the latest summary update.
    bool someShortfall() const { return m_someShortfall; }
    // The sessions are made when first asked for (by any call below but sessionIfMade()), all at once: a start
    // paints its window before it makes thousands, and the shell makes them once the window is painted.
    void makeSessions() const;
    bool sessionsMade() const { return m_sessionsMade; }
    const QHash<QUuid, std::shared_ptr<TunnelSession>> &sessions() const;
    // `Profile.session`: none without a uuid or a session for it.
    std::shared_ptr<TunnelSession> session(const Profile &profile) const;
    // The session, when the sessions are made; none before. For what paints a row or a pane, where a profile
    // without a session shows as one that never connected.
    std::shared_ptr<TunnelSession> sessionIfMade(const Profile &profile) const;

    // Whether at least one of the profiles has a session that can connect (or disconnect).
    bool canConnectAny(const std::vector<Profile *> &profiles) const;
    bool canDisconnectAny(const std::vector<Profile *> &profiles) const;
    // The same over every tunnel: the registry holds a session for each, so nothing is fetched.
    bool canConnectAny() const;
    bool canDisconnectAny() const;

    // A session that a connect left alone, and why: values that make ssh run a program on this computer are not
    // confirmed (only when nobody was to be asked), or its private key is gone.
    struct Refusal
    {
        TunnelSession *session;
        TunnelSession::ConnectOutcome outcome;
    };
    // In the order the sessions came.
    using RefusedSessions = std::vector<Refusal>;

    // Each connects (or disconnects) the sessions of its profiles in order; a profile without a session, or whose
    // session cannot do so in its state, is left alone. A connect asks about unconfirmed values, or refuses them
    // (scripting, where nobody is at the screen) as `confirmation` says.
    // Every tunnel profile, priority descending, then name.
    RefusedSessions connectAll(TunnelSession::Confirmation confirmation = TunnelSession::Confirmation::ask);
    void disconnectAll();
    // The tag's profiles by ascending priority.
    RefusedSessions connectTag(const Tag &tag,
                               TunnelSession::Confirmation confirmation = TunnelSession::Confirmation::ask);
    void disconnectTag(const Tag &tag);
    void connectProfiles(const std::vector<Profile *> &profiles);
    void disconnectProfiles(const std::vector<Profile *> &profiles);
    // The profiles marked for automatic connection; once, at start-up. Nobody is asked then: a profile whose
    // values that make ssh run a program here are not confirmed is skipped, and one notification names them all.
    void connectAutoConnectProfiles();
    // The identifier of that notification.
    static const QUuid &autoConnectSkippedNotification();

    // Rebuilds the launch settings of every session; runs going on keep theirs.
    void refreshAllConfigs();
    // Opens the summary window unless one is open.
    void scheduleStatesUpdate();
    // Busy wins over connected, connected over idle.
    void updateCurrentState();

Q_SIGNALS:
    // Told at every summary update, also when the value stays.
    void currentStateChanged(int state);
    // Told at a summary update that changes it.
    void connectedCountChanged(int count);
    void retryingCountChanged(int count);
    void someShortfallChanged(bool shortfall);
    // `Profile.session` of the profile with this uuid has changed: a session came or went.
    void sessionChanged(const QUuid &uuid);

private:
    void didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &, ostore::ResultsChange type,
                         const ostore::IndexPath &) override;
    void rebuildSessions(const std::vector<ostore::ManagedObject *> &profiles);
    void addSession(Profile &profile);
    // The factory's session for `profile`; none, said in the log, when it cannot be made (no descriptors left for
    // its pipes): the profile then cannot connect, and the others keep theirs.
    std::shared_ptr<TunnelSession> makeSession(Profile &profile);
    void removeSession(const Profile &profile);
    void forEachSession(const std::optional<std::vector<Profile *>> &profiles,
                        const std::function<void(TunnelSession &)> &fn) const;
    RefusedSessions connectEach(const std::optional<std::vector<Profile *>> &profiles,
                                TunnelSession::Confirmation confirmation) const;

    ostore::Context &m_context;
    SessionFactory m_factory;
    SecureSession::NotificationPoster m_poster;
    QHash<QUuid, std::shared_ptr<TunnelSession>> m_sessions;
    bool m_sessionsMade = false;
    bool m_statesChangingScheduled = false;
    int m_currentState = allIdle;
    int m_connectedCount = 0;
    int m_retryingCount = 0;
    bool m_someShortfall = false;
    // The network's return restarts the runs that wait or still try to reach their hosts.
    std::unique_ptr<NetworkWatch> m_networkWatch;
    std::unique_ptr<ostore::ResultsController> m_controller;
    // A changed forwarding changes its profile's ssh arguments, but not the profile object itself.
    ostore::Subscription m_forwardingChanges;
};

// `Profile.session`: the session that the shared registry keeps for the profile (making the registry on first
// use), or none. Main thread only.
std::shared_ptr<TunnelSession> sessionOf(const Profile &profile);

} // namespace tarn

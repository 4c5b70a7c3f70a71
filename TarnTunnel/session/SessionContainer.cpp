/*
 * Keeps one TunnelSession per tunnel profile, keyed by the profile's UUID, and makes them all at
 * the first need from a results controller that follows the store's tunnel profiles. Controller
 * callbacks then add, drop or refresh single sessions; a store change hook refreshes the sessions
 * whose forwardings changed, and the custom config file path refreshes every session's config.
 * Session state and shortfall events are gathered into one delayed recount of the busy, connected,
 * retrying and shortfall figures. Group commands walk profiles, connect or disconnect each
 * profile's session and collect the refusals.
 */
#include "TarnTunnel/session/SessionContainer.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShownText.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/NetworkWatch.h"
#include "TarnTunnel/session/ParameterBuilder.h"
#include "TarnTunnel/session/TarnNotifications.h"

#include <QLoggingCategory>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tarn {

Q_LOGGING_CATEGORY(lcSessions, "tarn.session.container")

SessionContainer &SessionContainer::shared()
{
    dispatch::MainQueue::assertCurrent("SessionContainer::shared");
    // Made once, at the first call, over the shared profile stack's view context; the static
    // pointer is never deleted.
    static auto *const container = new SessionContainer(ProfileStack::shared().viewContext());
    return *container;
}

// An empty factory or poster falls back to the defaults set below, and a null preferences object
// means TarnPreferences::shared().
SessionContainer::SessionContainer(ostore::Context &context, SessionFactory factory, TarnPreferences *preferences,
                                   SecureSession::NotificationPoster poster, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_factory(std::move(factory))
    , m_poster(std::move(poster))
{
    dispatch::MainQueue::assertCurrent("SessionContainer::SessionContainer");
    if (!m_poster) {
        m_poster = [](const QString &subtitle, const QUuid &identifier, const QUuid &session, const QString &title) {
            TarnNotifications::shared().post(subtitle, identifier, session, title);
        };
    }
    if (!m_factory) {
        // A session may be let go last by a view's queue; it still ends on the main thread.
        m_factory = [](Profile &profile) { return dispatch::MainQueue::makeShared<TunnelSession>(profile); };
    }

    m_networkWatch = std::make_unique<NetworkWatch>();
    // Only sessions already made hear of the change; sessions made later start with no pending
    // retry to hurry.
    connect(m_networkWatch.get(), &NetworkWatch::networkDidChange, this, [this] {
        for (const auto &session : std::as_const(m_sessions))
            session->networkDidChange();
    });

    // The registry follows which tunnels exist, in no order: sorting thousands by their names would only slow the
    // start.
    ostore::FetchRequest tunnels = Profile::tunnelQuery();
    // Clearing the sort descriptors keeps the tunnel filter but drops the ordering, so
    // fetchedObjects() comes back in no set order.
    tunnels.sortDescriptors.clear();
    m_controller = std::make_unique<ostore::ResultsController>(context, std::move(tunnels));
    m_controller->setDelegate(this);
    // A StoreError from the fetch is swallowed so that construction still finishes; other
    // exceptions pass through.
    try {
        m_controller->performFetch();
    } catch (const ostore::StoreError &) {
        // The registry then starts with whatever the controller holds, and follows later changes.
    }

    // Gathers each distinct profile that owns an updated or refreshed Forwarding, then refreshes
    // only sessions already made. Example: two forwardings of one profile updated together give a
    // single refreshConfig() call. sessionIfMade() keeps the hook from making every session.
    m_forwardingChanges = context.onObjectsDidChange([this](const ostore::ChangeSet &changes) {
        std::vector<Profile *> changed;
        for (const auto *list : {&changes.updated, &changes.refreshed}) {
            for (ostore::ManagedObject *object : *list) {
                const auto *forwarding = dynamic_cast<Forwarding *>(object);
                Profile *profile = forwarding ? forwarding->profile() : nullptr;
                if (profile && std::find(changed.begin(), changed.end(), profile) == changed.end())
                    changed.push_back(profile);
            }
        }
        for (Profile *profile : changed) {
            if (const auto found = sessionIfMade(*profile))
                found->refreshConfig();
        }
    });

    TarnPreferences &observed = preferences ? *preferences : TarnPreferences::shared();
    QObject::connect(&observed, &TarnPreferences::customConfigFilePathChanged, this,
                     &SessionContainer::refreshAllConfigs);
    refreshAllConfigs();
    // State changes and shortfall changes both only schedule the recount, so a burst of either
    // costs one update.
    QObject::connect(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange, this,
                     &SessionContainer::scheduleStatesUpdate);
    QObject::connect(&SessionEvents::shared(), &SessionEvents::sessionShortfallDidChange, this,
                     &SessionContainer::scheduleStatesUpdate);
}

SessionContainer::~SessionContainer()
{
    // The delegate is cleared first so the controller does not call back into a container that is
    // being destroyed.
    m_controller->setDelegate(nullptr);
}

void SessionContainer::makeSessions() const
{
    dispatch::MainQueue::assertCurrent("SessionContainer::makeSessions");
    // Sessions are made once; after that the controller's callbacks keep the registry current.
    if (m_sessionsMade)
        return;
    // Asked for from const calls too: making them changes what the registry holds, not what it answers.
    const_cast<SessionContainer *>(this)->rebuildSessions(m_controller->fetchedObjects());
}

const QHash<QUuid, std::shared_ptr<TunnelSession>> &SessionContainer::sessions() const
{
    makeSessions();
    return m_sessions;
}

std::shared_ptr<TunnelSession> SessionContainer::session(const Profile &profile) const
{
    makeSessions();
    return sessionIfMade(profile);
}

std::shared_ptr<TunnelSession> SessionContainer::sessionIfMade(const Profile &profile) const
{
    dispatch::MainQueue::assertCurrent("SessionContainer::session");
    const QUuid uuid = profile.uuid();
    // A null UUID never matches; a UUID with no entry gives the empty pointer QHash::value()
    // returns by default.
    return uuid.isNull() ? nullptr : m_sessions.value(uuid);
}

void SessionContainer::rebuildSessions(const std::vector<ostore::ManagedObject *> &objects)
{
    // The first making tells nobody: until then each profile showed as the new session it now has.
    const bool first = !std::exchange(m_sessionsMade, true);
    QHash<QUuid, std::shared_ptr<TunnelSession>> rebuilt;
    for (ostore::ManagedObject *object : objects) {
        auto *profile = dynamic_cast<Profile *>(object);
        if (!profile || profile->uuid().isNull())
            continue;
        const QUuid uuid = profile->uuid();
        // A profile that already has a session keeps that same object, with its profile pointer
        // and config refreshed. Sessions whose profile is missing from `objects` are dropped when
        // m_sessions is replaced below.
        if (const auto kept = m_sessions.value(uuid)) {
            kept->setProfile(profile);
            kept->refreshConfig();
            rebuilt.insert(uuid, kept);
            continue;
        }
        // A profile whose session could not be made is left out of the registry.
        if (auto made = makeSession(*profile)) {
            rebuilt.insert(uuid, std::move(made));
            if (!first)
                Q_EMIT sessionChanged(uuid);
        }
    }
    m_sessions = std::move(rebuilt);
}

void SessionContainer::didChangeObject(ostore::ManagedObject *object, const ostore::IndexPath &,
                                       ostore::ResultsChange type, const ostore::IndexPath &)
{
    dispatch::MainQueue::assertCurrent("SessionContainer::didChangeObject");
    auto *profile = dynamic_cast<Profile *>(object);
    // Sessions not made yet are made from the results as they are then.
    if (!profile || !m_sessionsMade)
        return;
    switch (type) {
    case ostore::ResultsChange::Insert:
        addSession(*profile);
        break;
    case ostore::ResultsChange::Delete:
        removeSession(*profile);
        break;
    case ostore::ResultsChange::Update:
    case ostore::ResultsChange::Move:
        // A profile moves in the sort order only when one of its values changed (a rename): both rebuild.
        if (const auto found = session(*profile)) {
            found->setProfile(profile);
            found->refreshConfig();
        }
        break;
    }
}

void SessionContainer::addSession(Profile &profile)
{
    const QUuid uuid = profile.uuid();
    if (uuid.isNull())
        return;
    // A duplicate insert updates the existing session rather than replacing it, so its run and
    // state survive.
    if (const auto kept = m_sessions.value(uuid)) {
        // The same profile delivered again as another object keeps its session.
        kept->setProfile(&profile);
        kept->refreshConfig();
        return;
    }
    if (auto made = makeSession(profile)) {
        m_sessions.insert(uuid, std::move(made));
        Q_EMIT sessionChanged(uuid);
    }
}

std::shared_ptr<TunnelSession> SessionContainer::makeSession(Profile &profile)
{
    try {
        // Only std::system_error is caught; it is logged and the profile gets no session. Any
        // other exception reaches the caller.
        return m_factory(profile);
    } catch (const std::system_error &error) {
        qCWarning(lcSessions).noquote() << QStringLiteral("No session for the tunnel “%1”: %2")
                                               .arg(profile.name(), QString::fromLocal8Bit(error.what()));
        return nullptr;
    }
}

void SessionContainer::removeSession(const Profile &profile)
{
    const QUuid uuid = profile.uuid();
    if (uuid.isNull())
        return;
    // Not disconnected: when nothing else holds the session, it goes now and its run ends with it, unannounced.
    const auto removed = m_sessions.take(uuid);
    Q_EMIT sessionChanged(uuid);
}

void SessionContainer::refreshAllConfigs()
{
    dispatch::MainQueue::assertCurrent("SessionContainer::refreshAllConfigs");
    // Read once for all, and afresh: this may run before the kept settings hear of the change.
    const SSHParameterSettings settings = SSHParameterSettings::reload();
    // Sessions made later read the settings then.
    for (const auto &session : std::as_const(m_sessions))
        session->refreshConfig(settings);
}

void SessionContainer::scheduleStatesUpdate()
{
    dispatch::MainQueue::assertCurrent("SessionContainer::scheduleStatesUpdate");
    // Coalesces events: however many arrive before statesUpdateDelay has passed, one recount runs.
    // Example: ten sessions changing state inside the delay lead to a single updateCurrentState().
    if (m_statesChangingScheduled)
        return;
    m_statesChangingScheduled = true;
    dispatch::MainQueue::after(statesUpdateDelay, this, [this] {
        m_statesChangingScheduled = false;
        updateCurrentState();
    });
}

void SessionContainer::updateCurrentState()
{
    dispatch::MainQueue::assertCurrent("SessionContainer::updateCurrentState");
    // Sessions not made yet are all idle: nothing changes.
    int state = allIdle;
    int connected = 0;
    for (const auto &session : std::as_const(m_sessions)) {
        const SessionState sessionState = session->lastState();
        if (isBusy(sessionState)) {
            state = someBusy;
        } else if (sessionState == SessionState::connected) {
            ++connected;
            if (state != someBusy)
                state = someConnected;
        }
    }
    m_currentState = state;
    // The overall state is emitted at every recount, whether it changed or not; the three figures
    // below are emitted only when they differ from the last ones.
    Q_EMIT currentStateChanged(state);
    const int retrying = int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                                           [](const auto &session) { return session->isDownAndRetrying(); }));
    if (connected != m_connectedCount) {
        m_connectedCount = connected;
        Q_EMIT connectedCountChanged(connected);
    }
    if (retrying != m_retryingCount) {
        m_retryingCount = retrying;
        Q_EMIT retryingCountChanged(retrying);
    }
    const bool shortfall = std::any_of(m_sessions.cbegin(), m_sessions.cend(), [](const auto &session) {
        return session->connectedShortfall().has_value();
    });
    if (shortfall != m_someShortfall) {
        m_someShortfall = shortfall;
        Q_EMIT someShortfallChanged(shortfall);
    }
}

bool SessionContainer::canConnectAny(const std::vector<Profile *> &profiles) const
{
    // A look at the sessions alone first: a profile's session is found through its stored UUID, which costs more
    // than a session's state, and the window asks this of every listed profile on each selection change.
    if (!canConnectAny())
        return false;
    // Sessions not made yet would each be new, and a new session can connect.
    if (!m_sessionsMade) {
        // A profile counts when its UUID is set and it matches the tunnel predicate, which is the
        // condition for getting a session once sessions are made.
        const ostore::Predicate tunnel = Profile::tunnelPredicate();
        return std::any_of(profiles.begin(), profiles.end(),
                           [&](const Profile *p) { return !p->uuid().isNull() && tunnel.evaluate(*p); });
    }
    // A profile without a session cannot connect.
    return std::any_of(profiles.begin(), profiles.end(), [this](const Profile *profile) {
        const auto found = session(*profile);
        return found && found->canConnect();
    });
}

bool SessionContainer::canDisconnectAny(const std::vector<Profile *> &profiles) const
{
    // The process-wide counter answers "no" without any lookup when nothing can disconnect.
    if (SecureSession::disconnectableCount() == 0)
        return false;
    return std::any_of(profiles.begin(), profiles.end(), [this](const Profile *profile) {
        const auto found = session(*profile);
        return found && found->canDisconnect();
    });
}

bool SessionContainer::canConnectAny() const
{
    // Before the sessions are made, any fetched tunnel means a new session could connect; this
    // avoids making every session for the question.
    if (!m_sessionsMade)
        return !m_controller->fetchedObjects().empty();
    return std::any_of(m_sessions.cbegin(), m_sessions.cend(),
                       [](const auto &session) { return session && session->canConnect(); });
}

bool SessionContainer::canDisconnectAny() const
{
    if (SecureSession::disconnectableCount() == 0)
        return false;
    // Sessions are made only once the counter shows some session can disconnect.
    makeSessions();
    return std::any_of(m_sessions.cbegin(), m_sessions.cend(),
                       [](const auto &session) { return session && session->canDisconnect(); });
}

void SessionContainer::forEachSession(const std::optional<std::vector<Profile *>> &profiles,
                                      const std::function<void(TunnelSession &)> &fn) const
{
    dispatch::MainQueue::assertCurrent("SessionContainer group operation");
    // With no profile list nothing runs; profiles without a session are skipped.
    if (!profiles)
        return;
    for (const Profile *profile : *profiles) {
        if (const auto found = session(*profile))
            fn(*found);
    }
}

SessionContainer::RefusedSessions SessionContainer::connectEach(const std::optional<std::vector<Profile *>> &profiles,
                                                                TunnelSession::Confirmation confirmation) const
{
    RefusedSessions refused;
    forEachSession(profiles, [&](TunnelSession &session) {
        const auto outcome = session.connect(confirmation);
        // Only refusals are collected; each entry points at a session the registry holds.
        if (TunnelSession::isRefusal(outcome))
            refused.push_back({&session, outcome});
    });
    return refused;
}

SessionContainer::RefusedSessions SessionContainer::connectAll(TunnelSession::Confirmation confirmation)
{
    // Every tunnel in the context, in the order allTunnels() returns them.
    return connectEach(Profile::allTunnels(&m_context), confirmation);
}

void SessionContainer::disconnectAll()
{
    forEachSession(Profile::allTunnels(&m_context), [](TunnelSession &session) { session.disconnect(); });
}

SessionContainer::RefusedSessions SessionContainer::connectTag(const Tag &tag, TunnelSession::Confirmation confirmation)
{
    return connectEach(tag.sortedProfiles(), confirmation);
}

void SessionContainer::disconnectTag(const Tag &tag)
{
    forEachSession(tag.sortedProfiles(), [](TunnelSession &session) { session.disconnect(); });
}

void SessionContainer::connectProfiles(const std::vector<Profile *> &profiles)
{
    forEachSession(profiles, [](TunnelSession &session) { session.connect(); });
}

void SessionContainer::disconnectProfiles(const std::vector<Profile *> &profiles)
{
    forEachSession(profiles, [](TunnelSession &session) { session.disconnect(); });
}

void SessionContainer::connectAutoConnectProfiles()
{
    // The notification is about options waiting for confirmation; a missing key says so in its own session.
    QStringList skipped;
    QUuid first;
    for (const auto &[session, outcome] :
         connectEach(Profile::autoConnectQuery(&m_context), TunnelSession::Confirmation::refuse)) {
        if (outcome != TunnelSession::ConnectOutcome::refused)
            continue;
        // The notification carries the first skipped session's UUID.
        if (first.isNull())
            first = session->config().uuid;
        skipped.append(isolatedText(session->config().name));
    }
    if (skipped.isEmpty())
        return;
    // Names are isolated one by one and then joined with the localized comma and a space.
    const QString names = skipped.join(localized("common.punctuation.comma") + u' ');
    m_poster(formatted(localized("ssh.local-command.autoconnect.message"), {names}), autoConnectSkippedNotification(),
             first, localized("ssh.local-command.autoconnect.title"));
}

const QUuid &SessionContainer::autoConnectSkippedNotification()
{
    // A fixed identifier, so every skipped-autoconnect notification shares one identity.
    static const QUuid identifier(QStringLiteral("{6f1d3c2a-5b8e-4e07-9a41-2c7d0b9e8f53}"));
    return identifier;
}

std::shared_ptr<TunnelSession> sessionOf(const Profile &profile)
{
    dispatch::MainQueue::assertCurrent("sessionOf");
    // A profile without a UUID returns before SessionContainer::shared() is called, so such a
    // profile never brings the shared container into being.
    if (profile.uuid().isNull())
        return nullptr;
    return SessionContainer::shared().session(profile);
}

} // namespace tarn

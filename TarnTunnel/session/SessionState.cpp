/*
 * Turns session states into status texts and status dots, and provides the process-wide hub for
 * state events. `description` localizes each state's text on first request and caches it in a
 * per-state slot under a mutex. `image` folds the nine states onto four shared icons.
 * `SessionEvents::shared` registers the `SessionState` metatype once, before it creates the
 * instance, so signals carrying a state can be queued.
 */
#include "TarnTunnel/session/SessionState.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/StatusImages.h"

#include <array>
#include <mutex>

namespace tarn {

namespace {

// This must equal the number of `SessionState` enumerators, because each state's ordinal indexes
// `texts` and `at()` throws when an ordinal reaches this count.
constexpr std::size_t stateCount = 9;

QString lookUp(SessionState state)
{
    switch (state) {
    case SessionState::notConnected: return localized("ssh.status.not-connected");
    case SessionState::retrying: return localized("ssh.status.retrying");
    case SessionState::connecting: return localized("ssh.status.connecting");
    case SessionState::jumping: return localized("ssh.status.jumping");
    case SessionState::authenticating: return localized("ssh.status.authenticating");
    case SessionState::connected: return localized("ssh.status.connected");
    case SessionState::disconnecting: return localized("ssh.status.disconnecting");
    case SessionState::disconnected: return localized("ssh.status.disconnected");
    case SessionState::abnormalDisconnect: return localized("ssh.status.abnormal-disconnect");
    }
    // This is reached only for a value outside the enumerators, which gets an empty text.
    return {};
}

} // namespace

QString description(SessionState state)
{
    static std::mutex mutex;
    static std::array<std::optional<QString>, stateCount> texts;
    // The lookup runs under the lock, so no two threads fill the same slot and each state is
    // localized at most once; for example, `connected` (ordinal 5) fills slot 5 on its first call.
    const std::lock_guard lock(mutex);
    auto &text = texts.at(static_cast<std::size_t>(state));
    if (!text)
        text = lookUp(state);
    return *text;
}

const QIcon &image(SessionState state)
{
    switch (state) {
    case SessionState::notConnected:
    case SessionState::disconnected:
        return statusNoneImage();
    case SessionState::connected:
        return statusAvailableImage();
    case SessionState::abnormalDisconnect:
        return statusUnavailableImage();
    case SessionState::retrying:
    case SessionState::connecting:
    case SessionState::jumping:
    case SessionState::authenticating:
    case SessionState::disconnecting:
        // Every state still on its way up or down falls out of the switch and gets the partially
        // available dot.
        break;
    }
    return statusPartiallyAvailableImage();
}

SessionEvents &SessionEvents::shared()
{
    // The static is initialized once even when first calls race, and the instance is never
    // deleted.
    static SessionEvents *events = [] {
        qRegisterMetaType<tarn::SessionState>();
        return new SessionEvents;
    }();
    return *events;
}

} // namespace tarn

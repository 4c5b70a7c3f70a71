#pragma once

#include "Misc/GridSize.h"
#include "Misc/Plain/UniqueFd.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarn {

// The nine states of a session, in ordinal order.
enum class SessionState {
    notConnected,
    retrying,
    connecting,
    jumping,
    authenticating,
    connected,
    disconnecting,
    disconnected,
    abnormalDisconnect,
};

constexpr bool canConnect(SessionState state)
{
    return state == SessionState::notConnected || state == SessionState::disconnected
        || state == SessionState::abnormalDisconnect;
}

// Every state from retrying through disconnecting, although nothing enters disconnecting.
constexpr bool canDisconnect(SessionState state)
{
    return !canConnect(state);
}

constexpr bool isBusy(SessionState state)
{
    return canDisconnect(state) && state != SessionState::connected;
}

// The state's status text, looked up once per state and kept for the run. Safe from any thread.
QString description(SessionState state);

// The state's status dot: the same object for every state that shares a dot (main thread only).
const QIcon &image(SessionState state);

// Everything a session launches ssh with. A plain value; the three pipe ends are shared by every copy and live as
// long as their tunnel session.
struct SecureSessionConfig
{
    QUuid uuid;
    QString address;
    QString name;
    bool allowUserNotification = false;
    qint64 retryAttempts = 0;
    QString command;
    QStringList params;
    std::shared_ptr<const UniqueFd> stdinHandle;
    std::shared_ptr<const UniqueFd> stdoutHandle;
    std::shared_ptr<const UniqueFd> stderrHandle;
    bool setLocale = false;
    std::optional<QString> termInfo;
    winsize gridSize = defaultGridSize;
};

// Where every session announces each change of its state, on the main thread, after the change. Observers that
// follow all sessions connect to the one process-wide instance.
class SessionEvents : public QObject
{
    Q_OBJECT

public:
    static SessionEvents &shared();

Q_SIGNALS:
    // "TarnSSHSessionStateDidChangeNotificationName": `session` is the session whose state is now `newState`.
    void sessionStateDidChange(QObject *session, tarn::SessionState newState);
    // `session`, connected, now lacks something else or nothing (SecureSession::connectedShortfall()); its state
    // stays.
    void sessionShortfallDidChange(QObject *session);

private:
    SessionEvents() = default;
};

} // namespace tarn

Q_DECLARE_METATYPE(tarn::SessionState)

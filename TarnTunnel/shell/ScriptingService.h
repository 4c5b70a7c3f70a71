#pragma once

#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/SessionState.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QDBusArgument;

namespace tarn {

class Profile;

// One entry of ListTunnels: a tunnel's object path and its UUID.
struct ScriptTunnel
{
    QDBusObjectPath path;
    QString uuid;
};
using ScriptTunnelList = QList<ScriptTunnel>;

QDBusArgument &operator<<(QDBusArgument &argument, const ScriptTunnel &tunnel);
const QDBusArgument &operator>>(const QDBusArgument &argument, ScriptTunnel &tunnel);

// What scripts reach on the session bus: the root object's commands (connect and disconnect by profile name, by tag
// name, or all; the list of tunnels; showing the window) and one object per tunnel profile with a uuid, with its
// UUID, its state in fixed English words, PropertiesChanged when that changes, and its own connect and disconnect.
// The tunnel objects are answered by one virtual object for the whole subtree, so a library of any size costs no
// registration per tunnel. Nothing here shows or changes a profile's settings, and no question is ever asked: values
// that would make ssh run a program here unconfirmed make the call fail. Main thread only.
class ScriptingService : public QObject, protected QDBusContext, private ostore::ResultsControllerDelegate
{
    Q_OBJECT

public:
    static constexpr char objectPath[] = "/io/tarnssh/TarnTunnel";
    static constexpr char interfaceName[] = "io.tarnssh.TarnTunnel1";
    static constexpr char tunnelPath[] = "/io/tarnssh/TarnTunnel/tunnel";
    static constexpr char tunnelInterfaceName[] = "io.tarnssh.TarnTunnel1.Tunnel";
    static constexpr char notFoundError[] = "io.tarnssh.TarnTunnel1.Error.NotFound";
    static constexpr char noSessionError[] = "io.tarnssh.TarnTunnel1.Error.NoSession";
    static constexpr char notConfirmedError[] = "io.tarnssh.TarnTunnel1.Error.NotConfirmed";
    static constexpr char keyMissingError[] = "io.tarnssh.TarnTunnel1.Error.KeyMissing";

    // Over the profiles of `context` and their sessions in `sessions`; both must outlive the service.
    ScriptingService(ostore::Context &context, SessionContainer &sessions, QObject *parent = nullptr);
    // Takes the objects off the bus.
    ~ScriptingService() override;

    // Exports the root object and the tunnel subtree (before the bus name is taken, so that a call that started the
    // program finds them). False, with the reason, when a path is taken.
    bool registerOn(QDBusConnection bus, QString *error = nullptr);

    // The word for a session's state; the empty text without a session.
    static QString stateWord(std::optional<SessionState> state);
    // The object path of the tunnel profile with this uuid, and back (nothing for a path that names no uuid).
    static QString pathOf(const QUuid &uuid);
    static std::optional<QUuid> uuidOfPath(const QString &path);
    // The Tunnel interface as the interface description in the program's resources has it.
    static const QString &tunnelInterfaceXml();

public Q_SLOTS:
    void ShowMainWindow();
    void Connect(const QString &name);
    void Disconnect(const QString &name);
    void ConnectTag(const QString &tag);
    void DisconnectTag(const QString &tag);
    void ConnectAll();
    void DisconnectAll();
    ScriptTunnelList ListTunnels();

Q_SIGNALS:
    void showMainWindowRequested();

private:
    class TunnelTree;
    friend class TunnelTree;

    // What a connect or disconnect of one profile ended in: an empty error name on success.
    struct Outcome
    {
        QString errorName;
        QString message;
    };
    // The error of a connect that left tunnels alone, naming each with what keeps it from running. Options to
    // confirm come first: they give the error its name when both kinds are there.
    static Outcome refusalOutcome(const SessionContainer::RefusedSessions &refused);
    // Connect or disconnect of a profile found under `name` (none when nothing was found).
    enum class Command { connect, disconnect };
    Outcome command(Command command, Profile *profile, const QString &name);
    // Fails the current call (a no-op for an empty outcome).
    void reply(const Outcome &outcome);
    void onSessionStateChanged(QObject *session, SessionState state);
    // The tunnel profiles in the list order, kept until the store changes them, so that a script's calls do not
    // search 10,000 profiles each. The order is followed from the first use on, so that the start costs nothing.
    struct Index
    {
        ScriptTunnelList tunnels; // those with a uuid
        QHash<QString, QPointer<Profile>> byName; // the first of each name
        QHash<QUuid, QPointer<Profile>> byUUID;
    };
    const Index &index();
    // `Profile::named` and `Profile::withUUID` over the index; the store is asked when a change is not yet in it.
    Profile *profileNamed(const QString &name);
    Profile *profileWithUUID(const QUuid &uuid);
    void didChangeContent() override;

    ostore::Context &m_context;
    SessionContainer &m_sessions;
    std::unique_ptr<TunnelTree> m_tree;
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<ostore::ResultsController> m_order;
    std::optional<Index> m_index;
};

} // namespace tarn

Q_DECLARE_METATYPE(tarn::ScriptTunnel)
Q_DECLARE_METATYPE(tarn::ScriptTunnelList)

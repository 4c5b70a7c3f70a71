#pragma once

#include "Platform/ObjectStore/FetchRequest.h"
#include "Platform/ObjectStore/ManagedObject.h"
#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/model/MirrowenSyncable.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarn {

class Profile;

// The direction of a port forwarding, by its stored raw value.
enum class ForwardingType : qint16 { local = 0, remote = 1, dynamic = 2 };

// The type of a raw value: only 0, 1 and 2 name one.
std::optional<ForwardingType> forwardingType(qint64 rawValue);
// The type's text in the user's language.
QString description(ForwardingType type);
// The ssh flag: "-L", "-R" or "-D".
QString sshFlag(ForwardingType type);
// A bind or target address that begins with "/" or "~/" names a Unix-domain socket; ssh then takes no port.
bool isSocketPath(const QString &address);

// One port forwarding of a profile.
class Forwarding : public SyncableObject
{
public:
    static QString entityName();
    // Entity "Forwarding", no predicate, no sort.
    static ostore::FetchRequest fetchRequest();

    void awakeFromInsert() override;

    // A bind or target address may be a socket path (isSocketPath).
    QString bindAddress() const;
    void setBindAddress(const QString &address);
    qint32 bindPort() const;
    void setBindPort(qint32 port);
    QString targetAddress() const;
    void setTargetAddress(const QString &address);
    qint32 targetPort() const;
    void setTargetPort(qint32 port);
    bool enabled() const;
    void setEnabled(bool on);
    QString note() const;
    void setNote(const QString &note);
    // Order within the profile, ascending.
    qint16 priority() const;
    void setPriority(qint16 priority);
    // The raw stored type; forwardingType() reads it.
    qint16 type() const;
    void setType(ForwardingType type);

    Profile *profile() const;
    void setProfile(Profile *profile);

    // The type's text; a stored value outside 0-2 reads as local.
    QString typeString() const;

    // The forwardings of `profile` (only the enabled ones with `enabledOnly`) by ascending priority, not yet
    // fetched; over the view context when none is given.
    static std::unique_ptr<ostore::ResultsController> resultsController(const Profile &profile, bool enabledOnly,
                                                                        ostore::Context *context = nullptr);
};

} // namespace tarn

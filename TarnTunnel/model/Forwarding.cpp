/*
 * Defines a profile's port forward as a stored object: its type is kept as a raw integer,
 * alongside the bind and target address and port, an enabled flag, a note and a priority. Free
 * functions turn a raw type into the enum, a shown description and the ssh option letter. Getters
 * narrow the stored 64-bit integers to the field's width, and setters widen them again. New
 * objects start enabled, local, at priority 0. resultsController fetches the forwards of one
 * profile, optionally only the enabled ones, sorted by priority.
 */
#include "TarnTunnel/model/Forwarding.h"

#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"

namespace tarn {

using ostore::CompareOp;
using ostore::Predicate;

std::optional<ForwardingType> forwardingType(qint64 rawValue)
{
    // Any raw value other than the three enumerators gives nothing, so callers choose their own
    // fallback.
    switch (rawValue) {
    case qint64(ForwardingType::local):
        return ForwardingType::local;
    case qint64(ForwardingType::remote):
        return ForwardingType::remote;
    case qint64(ForwardingType::dynamic):
        return ForwardingType::dynamic;
    default:
        return std::nullopt;
    }
}

// Local, and any value outside the enum, falls through to the local text.
QString description(ForwardingType type)
{
    switch (type) {
    case ForwardingType::remote:
        return localized("tunnel.port-forwarding.remote");
    case ForwardingType::dynamic:
        return localized("tunnel.port-forwarding.dynamic");
    case ForwardingType::local:
        break;
    }
    return localized("tunnel.port-forwarding.local");
}

// The OpenSSH options -L, -R and -D for local, remote and dynamic forwarding; unknown values get
// -L.
QString sshFlag(ForwardingType type)
{
    switch (type) {
    case ForwardingType::remote:
        return QStringLiteral("-R");
    case ForwardingType::dynamic:
        return QStringLiteral("-D");
    case ForwardingType::local:
        break;
    }
    return QStringLiteral("-L");
}

// "/run/x.sock" and "~/x.sock" count as socket paths; "~x" and "localhost" do not.
bool isSocketPath(const QString &address)
{
    return address.startsWith(u'/') || address.startsWith(QLatin1String("~/"));
}

QString Forwarding::entityName()
{
    return QStringLiteral("Forwarding");
}

ostore::FetchRequest Forwarding::fetchRequest()
{
    // No predicate and no sort order.
    return {entityName(), {}, {}, 0, 0};
}

void Forwarding::awakeFromInsert()
{
    // The base class runs first, then the defaults are set without going through setValue.
    SyncableObject::awakeFromInsert();
    setPrimitiveValue(key::priority, qint64(0));
    setPrimitiveValue(key::enabled, true);
    setPrimitiveValue(key::type, qint64(ForwardingType::local));
}

QString Forwarding::bindAddress() const
{
    return stored::text(*this, key::bindAddress);
}

void Forwarding::setBindAddress(const QString &address)
{
    stored::setText(*this, key::bindAddress, address);
}

// Stored as a 64-bit integer and narrowed to 32 bits here; setBindPort widens it back.
qint32 Forwarding::bindPort() const
{
    return qint32(stored::integer(*this, key::bindPort));
}

void Forwarding::setBindPort(qint32 port)
{
    setValue(key::bindPort, qint64(port));
}

QString Forwarding::targetAddress() const
{
    return stored::text(*this, key::targetAddress);
}

void Forwarding::setTargetAddress(const QString &address)
{
    stored::setText(*this, key::targetAddress, address);
}

qint32 Forwarding::targetPort() const
{
    return qint32(stored::integer(*this, key::targetPort));
}

void Forwarding::setTargetPort(qint32 port)
{
    setValue(key::targetPort, qint64(port));
}

bool Forwarding::enabled() const
{
    return stored::boolean(*this, key::enabled);
}

void Forwarding::setEnabled(bool on)
{
    setValue(key::enabled, on);
}

QString Forwarding::note() const
{
    return stored::text(*this, key::note);
}

void Forwarding::setNote(const QString &note)
{
    stored::setText(*this, key::note, note);
}

// Narrowed to 16 bits, matching setPriority.
qint16 Forwarding::priority() const
{
    return qint16(stored::integer(*this, key::priority));
}

void Forwarding::setPriority(qint16 priority)
{
    setValue(key::priority, qint64(priority));
}

// The raw stored value, not the enum; pass it through forwardingType before trusting it.
qint16 Forwarding::type() const
{
    return qint16(stored::integer(*this, key::type));
}

void Forwarding::setType(ForwardingType type)
{
    setValue(key::type, qint64(type));
}

Profile *Forwarding::profile() const
{
    // Null when no profile is set or the related object is not a Profile.
    return dynamic_cast<Profile *>(toOne(key::profile));
}

void Forwarding::setProfile(Profile *profile)
{
    setToOne(key::profile, profile);
}

QString Forwarding::typeString() const
{
    // An unknown raw type is described as local.
    return description(forwardingType(type()).value_or(ForwardingType::local));
}

std::unique_ptr<ostore::ResultsController> Forwarding::resultsController(const Profile &profile, bool enabledOnly,
                                                                         ostore::Context *context)
{
    // Matches this profile's object ID; when enabledOnly is set, it is combined with enabled ==
    // true.
    Predicate predicate = Predicate::IsObject(key::profile, profile.objectID());
    if (enabledOnly)
        predicate = Predicate::And({predicate, Predicate::Cmp(key::enabled, CompareOp::Equal, true)});
    // Sorted on priority, with no limit or offset given beyond the two zeros.
    ostore::FetchRequest request{entityName(), predicate, {{key::priority, true, {}}}, 0, 0};
    return std::make_unique<ostore::ResultsController>(contextOrView(context), std::move(request));
}

} // namespace tarn

/*
 * Implements the stored attributes of a tunnel profile on top of the object store: each getter
 * reads its key through the stored:: helpers, and each setter writes it back. Integers are stored
 * as 64-bit values and narrowed when read. Relationships come back as vectors of typed objects. A
 * newly inserted profile gets a uuid, a localized placeholder name and default keep-alive ssh
 * options. Pinning is not an attribute of its own but a reserved priority value.
 */
#include "TarnTunnel/model/Profile.h"

#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Tag.h"

namespace tarn {

QString Profile::entityName()
{
    return QStringLiteral("Profile");
}

ostore::FetchRequest Profile::fetchRequest()
{
    return {entityName(), {}, {}, 0, 0};
}

void Profile::awakeFromInsert()
{
    // The base call runs first, so the profile has its uuid before its own defaults are written.
    SyncableObject::awakeFromInsert();
    setPrimitiveValue(key::name, localized("profile.name.unnamed"));
    // With ServerAliveInterval 15 and ServerAliveCountMax 3, an unresponsive server is dropped
    // after about 45 seconds. ExitOnForwardFailure makes ssh quit when a forwarding cannot be set
    // up.
    setPrimitiveValue(key::options, stored::dictionaryValue({{QStringLiteral("ExitOnForwardFailure"), QStringLiteral("yes")},
                                                             {QStringLiteral("ServerAliveInterval"), QStringLiteral("15")},
                                                             {QStringLiteral("ServerAliveCountMax"), QStringLiteral("3")}}));
}

QString Profile::name() const
{
    return stored::text(*this, key::name);
}

void Profile::setName(const QString &name)
{
    stored::setText(*this, key::name, name);
}

QString Profile::address() const
{
    return stored::text(*this, key::address);
}

void Profile::setAddress(const QString &address)
{
    stored::setText(*this, key::address, address);
}

qint32 Profile::port() const
{
    return qint32(stored::integer(*this, key::port));
}

void Profile::setPort(qint32 port)
{
    // The value is widened to qint64 for storage, so every qint32 port reads back unchanged
    // through port().
    setValue(key::port, qint64(port));
}

QString Profile::user() const
{
    return stored::text(*this, key::user);
}

void Profile::setUser(const QString &user)
{
    stored::setText(*this, key::user, user);
}

QString Profile::note() const
{
    return stored::text(*this, key::note);
}

void Profile::setNote(const QString &note)
{
    stored::setText(*this, key::note, note);
}

qint16 Profile::priority() const
{
    return qint16(stored::integer(*this, key::priority));
}

void Profile::setPriority(qint16 priority)
{
    // Stored widened, like the port; priority() narrows it back to 16 bits.
    setValue(key::priority, qint64(priority));
}

bool Profile::autoConnect() const
{
    return stored::boolean(*this, key::autoConnect);
}

void Profile::setAutoConnect(bool on)
{
    setValue(key::autoConnect, on);
}

qint16 Profile::retryAttempts() const
{
    return qint16(stored::integer(*this, key::retryAttempts));
}

void Profile::setRetryAttempts(qint16 attempts)
{
    setValue(key::retryAttempts, qint64(attempts));
}

bool Profile::logToFile() const
{
    return stored::boolean(*this, key::logToFile);
}

void Profile::setLogToFile(bool on)
{
    setValue(key::logToFile, on);
}

QString Profile::logFilePath() const
{
    return stored::text(*this, key::logFilePath);
}

void Profile::setLogFilePath(const QString &path)
{
    stored::setText(*this, key::logFilePath, path);
}

QString Profile::privateKeyName() const
{
    return stored::text(*this, key::privateKeyName);
}

void Profile::setPrivateKeyName(const QString &name)
{
    stored::setText(*this, key::privateKeyName, name);
}

QString Profile::certificateName() const
{
    return stored::text(*this, key::certificateName);
}

void Profile::setCertificateName(const QString &name)
{
    stored::setText(*this, key::certificateName, name);
}

std::vector<Forwarding *> Profile::forwardings() const
{
    return objectsOf<Forwarding>(toMany(key::forwardings));
}

std::vector<Tag *> Profile::tags() const
{
    return objectsOf<Tag>(toMany(key::tags));
}

void Profile::addTagsObject(Tag *tag)
{
    addTo(key::tags, tag);
}

void Profile::removeTagsObject(Tag *tag)
{
    removeFrom(key::tags, tag);
}

bool Profile::pinned() const
{
    // The comparison is on the stored 64-bit integer before any narrowing, so only exactly 32767
    // counts as pinned.
    return stored::integer(*this, key::priority) == pinnedPriority;
}

void Profile::setPinned(bool pinned)
{
    setPriority(pinned ? pinnedPriority : 0);
}

} // namespace tarn

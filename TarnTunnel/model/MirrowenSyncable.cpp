/*
 * Keeps each syncable object's identity in its stored uuid attribute and derives the global
 * identifier text from it.
 */
#include "TarnTunnel/model/MirrowenSyncable.h"

#include "TarnTunnel/model/ProfileModel.h"

namespace tarn {

QUuid SyncableObject::uuid() const
{
    return stored::uuid(*this, key::uuid).value_or(QUuid());
}

void SyncableObject::setUuid(const QUuid &uuid)
{
    setValue(key::uuid, uuid);
}

QString SyncableObject::globalIdentifier() const
{
    return tarn::globalIdentifier(stored::uuid(*this, key::uuid));
}

void SyncableObject::awakeFromInsert()
{
    ManagedObject::awakeFromInsert();
    // A new uuid on every insert keeps new objects from sharing an identifier.
    setPrimitiveValue(key::uuid, QUuid::createUuid());
}

} // namespace tarn

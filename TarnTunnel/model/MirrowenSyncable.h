#pragma once

#include "Platform/ObjectStore/ManagedObject.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace tarn {

// An object that the store synchronisation recognises on another machine by its global identifier.
class MirrowenSyncable
{
public:
    virtual ~MirrowenSyncable() = default;
    virtual QString globalIdentifier() const = 0;
};

// The standard text of a uuid: 32 hexadecimal digits in capitals, grouped 8-4-4-4-12 with hyphens. An object
// without a uuid (a forwarding imported with a malformed one) answers the empty text, which matches nothing.
inline QString globalIdentifier(const std::optional<QUuid> &uuid)
{
    return uuid ? uuid->toString(QUuid::WithoutBraces).toUpper() : QString();
}

// An entity object identified by its attribute "uuid", which a new object receives fresh.
class SyncableObject : public ostore::ManagedObject, public MirrowenSyncable
{
public:
    // The null uuid when the object has none.
    QUuid uuid() const;
    void setUuid(const QUuid &uuid);
    QString globalIdentifier() const override;

    void awakeFromInsert() override;
};

} // namespace tarn

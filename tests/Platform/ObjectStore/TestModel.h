/*
 * Builds an object model with three entities (profiles, forwardings and tags) and a fixture that
 * opens a store over it in a temporary folder, plus the helpers the tests use to fetch, list and
 * insert. makeModel declares each entity's attributes, its relationships with their inverses and
 * delete rules, and one derived flag computed from a stored attribute. Each entity is bound to one
 * of the ManagedObject subclasses here, whose awakeFromInsert gives a new object its first values.
 * TempStore keeps one model for both opening and reopening the same file, so a case can drop its
 * store and open it again with the data kept.
 */
#pragma once

// A small library of profiles, forwardings and tags, shaped like the application's, over a store in a temporary
// folder.

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Store.h"

#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tarn::ostore::testing {

// Used both to declare the entities in makeModel and to name them in fetch requests and in each
// object class's entityName.
inline const QString kProfile = QStringLiteral("Profile");
inline const QString kForwarding = QStringLiteral("Forwarding");
inline const QString kTag = QStringLiteral("Tag");

class Profile : public ManagedObject
{
public:
    static QString entityName() { return kProfile; }
    void awakeFromInsert() override
    {
        // A new profile gets a fresh uuid, port 22 where the model's default is 0, and priority 0.
        setPrimitiveValue(QStringLiteral("uuid"), QUuid::createUuid());
        setPrimitiveValue(QStringLiteral("port"), qint64(22));
        setPrimitiveValue(QStringLiteral("priority"), qint64(0));
    }
};

class Forwarding : public ManagedObject
{
public:
    static QString entityName() { return kForwarding; }
    void awakeFromInsert() override { setPrimitiveValue(QStringLiteral("uuid"), QUuid::createUuid()); }
};

class Tag : public ManagedObject
{
public:
    static QString entityName() { return kTag; }
    void awakeFromInsert() override { setPrimitiveValue(QStringLiteral("uuid"), QUuid::createUuid()); }
};

inline std::shared_ptr<Model> makeModel(int version = 1)
{
    auto model = std::make_shared<Model>(version);
    // Deleting a profile cascades to its forwardings, while its tags are only unlinked. Each
    // relationship names its inverse on the other entity: forwardings with profile, and tags with
    // profiles.
    model->entity(kProfile)
        .objectClass<Profile>()
        .attribute({QStringLiteral("uuid"), AttrType::UUID, false, {}})
        .attribute({QStringLiteral("name"), AttrType::String, true, {}})
        .attribute({QStringLiteral("address"), AttrType::String, true, {}})
        .attribute({QStringLiteral("user"), AttrType::String, true, {}})
        .attribute({QStringLiteral("port"), AttrType::Int32, false, qint64(0)})
        .attribute({QStringLiteral("priority"), AttrType::Int16, false, qint64(0)})
        .attribute({QStringLiteral("autoConnect"), AttrType::Bool, false, false})
        .attribute({QStringLiteral("options"), AttrType::Transformable, true, {}})
        .attribute({QStringLiteral("lastUsed"), AttrType::Date, true, {}})
        .attribute({QStringLiteral("blob"), AttrType::Binary, true, {}})
        .attribute({QStringLiteral("ratio"), AttrType::Double, true, {}})
        .relationship({QStringLiteral("forwardings"), kForwarding, true, QStringLiteral("profile"),
                       DeleteRule::Cascade, true, 0})
        .relationship({QStringLiteral("tags"), kTag, true, QStringLiteral("profiles"), DeleteRule::Nullify, true, 0})
        .derived({QStringLiteral("pinned"),
                  [](const ManagedObject &o) {
                      // pinned is true exactly when priority holds 32767, the top of the Int16
                      // range that priority is declared with. Any other priority, 0 included,
                      // reads as false.
                      return Value(valuesEqual(o.value(QStringLiteral("priority")), qint64(32767)));
                  },
                  [](ManagedObject &o, const Value &v) {
                      // Writes the only stored value behind the flag: true sets priority to 32767,
                      // false sets it to 0. std::get throws std::bad_variant_access if v does not
                      // hold a bool.
                      o.setValue(QStringLiteral("priority"), qint64(std::get<bool>(v) ? 32767 : 0));
                  },
                  {QStringLiteral("priority")}});
    model->entity(kForwarding)
        .objectClass<Forwarding>()
        .attribute({QStringLiteral("uuid"), AttrType::UUID, false, {}})
        .attribute({QStringLiteral("bindPort"), AttrType::Int32, false, qint64(0)})
        .attribute({QStringLiteral("targetAddress"), AttrType::String, true, {}})
        .attribute({QStringLiteral("targetPort"), AttrType::Int32, false, qint64(0)})
        .attribute({QStringLiteral("enabled"), AttrType::Bool, false, true})
        .relationship({QStringLiteral("profile"), kProfile, false, QStringLiteral("forwardings"),
                       DeleteRule::Nullify, true, 0});
    // Tags form a tree through children and parent, with each naming the other as its inverse.
    // Both are nullified rather than cascaded, so deleting a tag leaves its children in place.
    model->entity(kTag)
        .objectClass<Tag>()
        .attribute({QStringLiteral("uuid"), AttrType::UUID, false, {}})
        .attribute({QStringLiteral("name"), AttrType::String, true, {}})
        .relationship({QStringLiteral("profiles"), kProfile, true, QStringLiteral("tags"), DeleteRule::Nullify, true, 0})
        .relationship({QStringLiteral("children"), kTag, true, QStringLiteral("parent"), DeleteRule::Nullify, true, 0})
        .relationship({QStringLiteral("parent"), kTag, false, QStringLiteral("children"), DeleteRule::Nullify, true, 0});
    return model;
}

// A store file in a temporary folder that a case can close and open again.
struct TempStore
{
    QTemporaryDir dir;
    // Made once per fixture, so each reopen hands Store::open the same model.
    std::shared_ptr<const Model> model = makeModel();
    std::shared_ptr<Store> store;

    TempStore() { open(); }
    QString path() const { return dir.filePath(QStringLiteral("TarnSSH.sqlite")); }
    void open() { store = Store::open(path(), model); }
    // Drops the fixture's reference to the old store before opening the same path again, so the
    // data written so far is what the new store reads.
    void reopen()
    {
        store.reset();
        open();
    }
    Context &view() { return store->viewContext(); }
};

inline FetchRequest request(const QString &entity, Predicate predicate = {}, std::vector<SortDescriptor> sorts = {})
{
    FetchRequest r;
    r.entity = entity;
    r.predicate = std::move(predicate);
    r.sortDescriptors = std::move(sorts);
    return r;
}

// Reads key from each object and converts it with textOf, keeping the order of objects. A fetch
// without sort descriptors therefore gives a list in whatever order the store returned.
inline QStringList names(const std::vector<ManagedObject *> &objects, const QString &key = QStringLiteral("name"))
{
    QStringList list;
    for (const auto *o : objects)
        list << textOf(o->value(key));
    return list;
}

// The priority written here replaces the 0 set by awakeFromInsert. A priority of 32767 makes the
// profile read as pinned.
inline Profile *addProfile(Context &context, const QString &name, qint64 priority = 0)
{
    auto *p = context.insert<Profile>();
    p->setValue(QStringLiteral("name"), name);
    p->setValue(QStringLiteral("priority"), priority);
    return p;
}

} // namespace tarn::ostore::testing

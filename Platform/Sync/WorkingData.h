#pragma once

#include "Platform/Sync/EventFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarn::sync {

// A failure of the working tables; the message is SQLite's.
class WorkingDataError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The facility's own bookkeeping, in tables beside the store's in the same SQLite file, so that a save and its
// record commit together. Works on whichever connection it is given: the store's inside a save, the facility's
// own elsewhere. Values are always bound, never spliced into SQL text.
//
// Objects (entity and global identifier) and names (entities, properties, relationships, store identifiers) are
// kept once each and referred to by number, so that what a save records lands at the end of small tables instead
// of being spread, as text keys in random order, over the pages of large indexes.
class WorkingData
{
public:
    explicit WorkingData(sqlite3 *db) : m_db(db) {}

    // Creates the tables, and brings those of an earlier layout over to the current one in one transaction.
    void createTables();
    void clear();
    void begin();
    void commit();
    void rollback();
    // Runs `work` in one transaction of its own, rolled back when it throws.
    template<class Fn>
    void transaction(Fn &&work)
    {
        begin();
        try {
            work();
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    }

    QString meta(const QString &key) const;
    qint64 metaNumber(const QString &key) const { return meta(key).toLongLong(); }
    void setMeta(const QString &key, const QString &value);
    void setMeta(const QString &key, qint64 value) { setMeta(key, QString::number(value)); }

    // Global identifiers of local objects, both ways.
    QString globalIdentifier(const QString &entity, qint64 key) const;
    qint64 localKey(const QString &entity, const QString &gid) const; // 0: unknown
    void setGlobalIdentifier(const QString &entity, qint64 key, const QString &gid);
    void removeGlobalIdentifier(const QString &entity, qint64 key);
    std::vector<std::pair<qint64, QString>> globalIdentifiers(const QString &entity) const;

    std::optional<Stamp> stamp(const QString &entity, const QString &gid, const QString &property) const;
    void setStamp(const QString &entity, const QString &gid, const QString &property, const Stamp &stamp);
    // Whether any property of the object was written by another store.
    bool hasStampsFromOthers(const QString &entity, const QString &gid, const QString &own) const;
    std::vector<std::pair<QString, Stamp>> stamps(const QString &entity, const QString &gid) const;
    // The attributes and to-ones whose last write carries `store`'s stamps (values left empty).
    std::vector<PropertyWrite> stampsBy(const QString &store) const;

    struct Member
    {
        bool present = false;
        Stamp stamp;
    };
    std::optional<Member> member(const QString &entity, const QString &gid, const QString &rel,
                                 const QString &member) const;
    void setMember(const MemberWrite &write);
    QStringList presentMembers(const QString &entity, const QString &gid, const QString &rel) const;
    std::vector<MemberWrite> allMembers() const;

    std::optional<Stamp> tombstone(const QString &entity, const QString &gid) const;
    void setTombstone(const Tombstone &tombstone);
    std::vector<Tombstone> allTombstones() const;

    bool isApplied(const QString &store, qint64 revision) const;
    void setApplied(const QString &store, qint64 revision);
    std::vector<qint64> appliedRevisions(const QString &store) const; // ascending
    bool isBaselineApplied(const QString &fileName) const;
    void setBaselineApplied(const QString &fileName);
    QHash<QString, qint64> coverage() const;
    void raiseCoverage(const QString &store, qint64 revision);
    // The newest baseline this store wrote or applied, and its coverage; nothing before the first.
    struct BaselineRecord
    {
        QString fileName;
        QHash<QString, qint64> coverage;
    };
    std::optional<BaselineRecord> lastBaseline() const;
    void setLastBaseline(const BaselineRecord &record);

    struct Pending
    {
        qint64 revision = 0;
        qint64 globalCount = 0;
        QByteArray body;
    };
    void addPending(const Pending &pending);
    std::vector<Pending> pending() const;
    void removePending(qint64 revision);
    void clearPending();

    // The event files this store has written, by name, with a digest of each body.
    std::optional<QByteArray> publishedDigest(const QString &fileName) const;
    void setPublished(const QString &fileName, const QByteArray &digest);
    void clearPublished();

private:
    class Statement;
    void exec(const char *sql) const;
    bool hasTable(const char *name) const;
    void migrateTextKeyedTables();
    // The number of a name or an object; 0 when it is not kept (the lookups) or after adding it (the others).
    qint64 nameId(const QString &name) const;
    qint64 addName(const QString &name);
    qint64 objectId(const QString &entity, const QString &gid) const;
    qint64 addObject(const QString &entity, const QString &gid);

    sqlite3 *m_db;
    // Numbers already looked up in this object's transaction; forgotten when it rolls back, as added ones may go.
    mutable QHash<QString, qint64> m_names;
    mutable QHash<QString, qint64> m_objects;
};

} // namespace tarn::sync

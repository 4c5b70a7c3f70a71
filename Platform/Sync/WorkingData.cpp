/*
 * Keeps the synchronisation state in an SQLite database. Texts such as entity, property,
 * relationship and store names are interned into sync_names, and each (entity, gid) pair gets a
 * row in sync_objects with an optional local key. Stamps, members and tombstones refer to these
 * integer ids, while applied revisions, coverage, baselines, pending events and published digests
 * are keyed directly. Statement wraps one prepared statement and throws WorkingDataError on any
 * SQLite error. Name and object ids are cached in m_names and m_objects, and the add* methods
 * insert if missing and then look up again. createTables must run before anything else and also
 * converts earlier layouts in place.
 */
#include "Platform/Sync/WorkingData.h"

#include <QByteArray>

#include <sqlite3.h>

#include <string>

namespace tarn::sync {

// Holds one prepared statement for its lifetime. Each bind fills the next placeholder, counting
// from 1, so bind calls must follow the order of the ? marks in the SQL.
class WorkingData::Statement
{
public:
    Statement(sqlite3 *db, const char *sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // when this method returns.
        sqlite3_bind_text(m_stmt, ++m_index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(qint64 number)
    {
        sqlite3_bind_int64(m_stmt, ++m_index, number);
        return *this;
    }
    Statement &bind(const QByteArray &blob)
    {
        sqlite3_bind_blob(m_stmt, ++m_index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Returns true for each row and false once the statement is done; any other result throws.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    QString text(int column) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column)),
                                 sqlite3_column_bytes(m_stmt, column));
    }
    // A NULL column reads as 0, which lookups such as localKey rely on.
    qint64 number(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray blob(int column) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_stmt, column)),
                          sqlite3_column_bytes(m_stmt, column));
    }

private:
    [[noreturn]] void fail() { throw WorkingDataError(sqlite3_errmsg(m_db)); }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    int m_index = 0;
};

// Runs one or more SQL statements. The error text SQLite allocates is freed before the throw.
void WorkingData::exec(const char *sql) const
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw WorkingDataError(text);
    }
}

void WorkingData::createTables()
{
    // The partial unique index on (entity, key) lets each local key belong to at most one object
    // per entity, while objects without a key are unrestricted.
    exec("CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
         "CREATE TABLE IF NOT EXISTS sync_names (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
         // An object's local key, while it has one here.
         "CREATE TABLE IF NOT EXISTS sync_objects (id INTEGER PRIMARY KEY, entity INTEGER NOT NULL,"
         " gid TEXT NOT NULL, key INTEGER);"
         "CREATE UNIQUE INDEX IF NOT EXISTS sync_objects_by_gid ON sync_objects (entity, gid);"
         "CREATE UNIQUE INDEX IF NOT EXISTS sync_objects_by_key ON sync_objects (entity, key) WHERE key IS NOT NULL;"
         "CREATE TABLE IF NOT EXISTS sync_stamps (object INTEGER NOT NULL, property INTEGER NOT NULL, g INTEGER,"
         " store INTEGER, PRIMARY KEY (object, property)) WITHOUT ROWID;"
         "CREATE TABLE IF NOT EXISTS sync_members (object INTEGER NOT NULL, rel INTEGER NOT NULL, member TEXT NOT NULL,"
         " present INTEGER, g INTEGER, store INTEGER, PRIMARY KEY (object, rel, member)) WITHOUT ROWID;"
         "CREATE TABLE IF NOT EXISTS sync_tombstones (object INTEGER PRIMARY KEY, g INTEGER, store INTEGER);"
         "CREATE TABLE IF NOT EXISTS sync_applied (store TEXT, revision INTEGER, PRIMARY KEY (store, revision));"
         "CREATE TABLE IF NOT EXISTS sync_baseline_applied (name TEXT PRIMARY KEY);"
         "CREATE TABLE IF NOT EXISTS sync_coverage (store TEXT PRIMARY KEY, revision INTEGER);"
         // A body is kept compressed when `packed` is 1.
         "CREATE TABLE IF NOT EXISTS sync_pending (revision INTEGER PRIMARY KEY, g INTEGER, body BLOB,"
         " packed INTEGER NOT NULL DEFAULT 0);"
         "CREATE TABLE IF NOT EXISTS sync_published (name TEXT PRIMARY KEY, digest BLOB);");
    // Converts the first, text-keyed layout inside one transaction, so a failure leaves the old
    // tables untouched.
    if (hasTable("sync_gid") || hasTable("sync_stamp") || hasTable("sync_member") || hasTable("sync_tombstone"))
        transaction([this] { migrateTextKeyedTables(); });
    // Meta values as the first layout kept them: a table and an index beside it, both written by every save.
    const auto found = [this](const char *sql) { return Statement(m_db, sql).step(); };
    // A sync_meta table that has a rowid is rebuilt as WITHOUT ROWID. INSERT OR REPLACE keeps the
    // last row per key, and rows with a NULL key are dropped.
    if (found("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_meta'"
              " AND sql NOT LIKE '%WITHOUT ROWID%'")) {
        transaction([this] {
            exec("CREATE TABLE sync_meta_by_key (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
                 "INSERT OR REPLACE INTO sync_meta_by_key SELECT key, value FROM sync_meta WHERE key IS NOT NULL;"
                 "DROP TABLE sync_meta; ALTER TABLE sync_meta_by_key RENAME TO sync_meta;");
        });
    }
    // Older databases lack the packed column; the default of 0 marks their existing bodies as
    // uncompressed.
    if (!found("SELECT 1 FROM pragma_table_info('sync_pending') WHERE name = 'packed'"))
        exec("ALTER TABLE sync_pending ADD COLUMN packed INTEGER NOT NULL DEFAULT 0");
}

bool WorkingData::hasTable(const char *name) const
{
    Statement s(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    s.bind(QString::fromLatin1(name));
    return s.step();
}

// The first layout kept every identifier and name as text in each row. Every row comes over; a missing text
// counts as empty, as it read before.
void WorkingData::migrateTextKeyedTables()
{
    struct Old
    {
        const char *table;
        const char *names; // its columns holding names
    };
    const Old old[] = {{"sync_gid", "entity"},
                       {"sync_stamp", "entity, property, store"},
                       {"sync_member", "entity, rel, store"},
                       {"sync_tombstone", "entity, store"}};
    // Every text column of each old table is interned first, with NULL stored as '', so that the
    // joins below always find a name id.
    for (const auto &[table, names] : old) {
        if (!hasTable(table))
            continue;
        for (const QString &column : QString::fromLatin1(names).split(QStringLiteral(", "))) {
            exec(QStringLiteral("INSERT OR IGNORE INTO sync_names (name) SELECT DISTINCT ifnull(%1, '') FROM %2")
                     .arg(column, QLatin1String(table))
                     .toUtf8()
                     );
        }
    }
    // Mapped objects first, with their keys; then those only stamped, linked or deleted.
    if (hasTable("sync_gid"))
        exec("INSERT OR IGNORE INTO sync_objects (entity, gid, key)"
             " SELECT e.id, ifnull(t.gid, ''), t.key FROM sync_gid t JOIN sync_names e ON e.name = ifnull(t.entity, '')"
             " ORDER BY t.entity, t.key");
    // Objects that had no local key, but appear in stamps, members or tombstones, are added
    // without a key; those already added keep the key they got above.
    for (const char *table : {"sync_stamp", "sync_member", "sync_tombstone"}) {
        if (hasTable(table))
            exec(QStringLiteral("INSERT OR IGNORE INTO sync_objects (entity, gid) SELECT DISTINCT e.id, ifnull(t.gid, '')"
                                " FROM %1 t JOIN sync_names e ON e.name = ifnull(t.entity, '')")
                     .arg(QLatin1String(table))
                     .toUtf8()
                     );
    }
    const auto run = [this](const QByteArray &sql) { exec(sql.constData()); };
    // Shared joins that map an old row's entity, gid and store texts to their new ids.
    const QByteArray object = " JOIN sync_names e ON e.name = ifnull(t.entity, '')"
                              " JOIN sync_objects o ON o.entity = e.id AND o.gid = ifnull(t.gid, '')"
                              " JOIN sync_names s ON s.name = ifnull(t.store, '')";
    if (hasTable("sync_stamp"))
        run("INSERT OR REPLACE INTO sync_stamps (object, property, g, store) SELECT o.id, p.id, t.g, s.id"
            " FROM sync_stamp t" % object % " JOIN sync_names p ON p.name = ifnull(t.property, '')");
    if (hasTable("sync_member"))
        run("INSERT OR REPLACE INTO sync_members (object, rel, member, present, g, store)"
            " SELECT o.id, r.id, ifnull(t.member, ''), t.present, t.g, s.id FROM sync_member t" % object
            % " JOIN sync_names r ON r.name = ifnull(t.rel, '')");
    if (hasTable("sync_tombstone"))
        run("INSERT OR IGNORE INTO sync_tombstones (object, g, store) SELECT o.id, t.g, s.id FROM sync_tombstone t"
            % object);
    // The old tables are dropped only after every copy has succeeded.
    exec("DROP TABLE IF EXISTS sync_gid; DROP TABLE IF EXISTS sync_stamp; DROP TABLE IF EXISTS sync_member;"
         "DROP TABLE IF EXISTS sync_tombstone;");
}

void WorkingData::clear()
{
    exec("DELETE FROM sync_meta; DELETE FROM sync_names; DELETE FROM sync_objects; DELETE FROM sync_stamps;"
         "DELETE FROM sync_members; DELETE FROM sync_tombstones; DELETE FROM sync_applied;"
         "DELETE FROM sync_baseline_applied; DELETE FROM sync_coverage; DELETE FROM sync_pending;"
         "DELETE FROM sync_published;");
    // The caches must be cleared with the tables, because cached ids would now point at nothing.
    m_names.clear();
    m_objects.clear();
}

void WorkingData::begin()
{
    // IMMEDIATE takes the write lock at the start, so later writes in the transaction do not fail
    // midway on a lock held by another connection.
    exec("BEGIN IMMEDIATE");
}

void WorkingData::commit()
{
    exec("COMMIT");
}

void WorkingData::rollback()
{
    // Errors are ignored, e.g. when no transaction is open. The caches are cleared because ids
    // inserted during the transaction are gone.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_names.clear();
    m_objects.clear();
}

// Returns 0 for an unknown name. Only hits are cached, so a name added later is still found.
qint64 WorkingData::nameId(const QString &name) const
{
    if (auto it = m_names.constFind(name); it != m_names.cend())
        return *it;
    Statement s(m_db, "SELECT id FROM sync_names WHERE name = ?");
    s.bind(name);
    if (!s.step())
        return 0;
    return *m_names.insert(name, s.number(0));
}

qint64 WorkingData::addName(const QString &name)
{
    if (const qint64 id = nameId(name))
        return id;
    // Outside a transaction another connection may add the same name after the lookup: its row serves as well.
    Statement s(m_db, "INSERT INTO sync_names (name) VALUES (?) ON CONFLICT DO NOTHING");
    s.bind(name).step();
    return nameId(name);
}

namespace {
QString objectKey(const QString &entity, const QString &gid)
{
    // The two parts are joined with the 0x1f control character, which keeps the key of ("a", "bc")
    // apart from that of ("ab", "c").
    return entity % u'\x1f' % gid;
}
} // namespace

// Returns 0 when either the entity name or the object is unknown, without adding anything.
qint64 WorkingData::objectId(const QString &entity, const QString &gid) const
{
    const QString key = objectKey(entity, gid);
    if (auto it = m_objects.constFind(key); it != m_objects.cend())
        return *it;
    const qint64 e = nameId(entity);
    if (!e)
        return 0;
    Statement s(m_db, "SELECT id FROM sync_objects WHERE entity = ? AND gid = ?");
    s.bind(e).bind(gid);
    if (!s.step())
        return 0;
    return *m_objects.insert(key, s.number(0));
}

qint64 WorkingData::addObject(const QString &entity, const QString &gid)
{
    if (const qint64 id = objectId(entity, gid))
        return id;
    // As with names, the object may have been added through another connection since the lookup.
    Statement s(m_db, "INSERT INTO sync_objects (entity, gid) VALUES (?, ?) ON CONFLICT DO NOTHING");
    s.bind(addName(entity)).bind(gid).step();
    return objectId(entity, gid);
}

QString WorkingData::meta(const QString &key) const
{
    Statement s(m_db, "SELECT value FROM sync_meta WHERE key = ?");
    s.bind(key);
    // A missing key gives a null QString, which callers such as lastBaseline treat as absent.
    return s.step() ? s.text(0) : QString();
}

void WorkingData::setMeta(const QString &key, const QString &value)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES (?, ?)");
    s.bind(key).bind(value).step();
}

QString WorkingData::globalIdentifier(const QString &entity, qint64 key) const
{
    const qint64 e = nameId(entity);
    if (!e)
        return {};
    Statement s(m_db, "SELECT gid FROM sync_objects WHERE entity = ? AND key = ?");
    s.bind(e).bind(key);
    return s.step() ? s.text(0) : QString();
}

qint64 WorkingData::localKey(const QString &entity, const QString &gid) const
{
    const qint64 e = nameId(entity);
    if (!e)
        return 0;
    Statement s(m_db, "SELECT key FROM sync_objects WHERE entity = ? AND gid = ?");
    s.bind(e).bind(gid);
    return s.step() ? s.number(0) : 0;
}

// The order matters: the key is first freed from whatever object holds it, or the unique (entity,
// key) index would reject the second update. For example, if key 7 belongs to gid A and gid B is
// set for 7, A's key becomes NULL and B gets 7; any key B had before is simply replaced.
void WorkingData::setGlobalIdentifier(const QString &entity, qint64 key, const QString &gid)
{
    // The key's earlier identifier lets go of it; an identifier that moved to another key (a copy that kept its
    // uuid) follows the newest object.
    const qint64 e = addName(entity);
    Statement drop(m_db, "UPDATE sync_objects SET key = NULL WHERE entity = ? AND key = ?");
    drop.bind(e).bind(key).step();
    Statement s(m_db, "UPDATE sync_objects SET key = ? WHERE id = ?");
    s.bind(key).bind(addObject(entity, gid)).step();
}

void WorkingData::removeGlobalIdentifier(const QString &entity, qint64 key)
{
    const qint64 e = nameId(entity);
    if (!e)
        return;
    Statement s(m_db, "UPDATE sync_objects SET key = NULL WHERE entity = ? AND key = ?");
    s.bind(e).bind(key).step();
}

std::vector<std::pair<qint64, QString>> WorkingData::globalIdentifiers(const QString &entity) const
{
    std::vector<std::pair<qint64, QString>> out;
    const qint64 e = nameId(entity);
    if (!e)
        return out;
    // Only objects that currently have a local key are returned, in key order.
    Statement s(m_db, "SELECT key, gid FROM sync_objects WHERE entity = ? AND key IS NOT NULL ORDER BY key");
    s.bind(e);
    while (s.step())
        out.emplace_back(s.number(0), s.text(1));
    return out;
}

std::optional<Stamp> WorkingData::stamp(const QString &entity, const QString &gid, const QString &property) const
{
    // If the object or the property name is unknown, no stamp can exist, so no query is made.
    const qint64 object = objectId(entity, gid), p = nameId(property);
    if (!object || !p)
        return std::nullopt;
    Statement s(m_db, "SELECT t.g, n.name FROM sync_stamps t JOIN sync_names n ON n.id = t.store"
                      " WHERE t.object = ? AND t.property = ?");
    s.bind(object).bind(p);
    if (!s.step())
        return std::nullopt;
    return Stamp{s.number(0), s.text(1)};
}

void WorkingData::setStamp(const QString &entity, const QString &gid, const QString &property, const Stamp &stamp)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_stamps (object, property, g, store) VALUES (?, ?, ?, ?)");
    // The object and the names are created as needed. A stamp already on this property is replaced
    // whatever its g, so the comparison is up to the caller.
    s.bind(addObject(entity, gid)).bind(addName(property)).bind(stamp.g).bind(addName(stamp.store)).step();
}

bool WorkingData::hasStampsFromOthers(const QString &entity, const QString &gid, const QString &own) const
{
    const qint64 object = objectId(entity, gid);
    if (!object)
        return false;
    Statement s(m_db, "SELECT 1 FROM sync_stamps t JOIN sync_names n ON n.id = t.store"
                      " WHERE t.object = ? AND n.name != ? LIMIT 1");
    s.bind(object).bind(own);
    return s.step();
}

std::vector<std::pair<QString, Stamp>> WorkingData::stamps(const QString &entity, const QString &gid) const
{
    std::vector<std::pair<QString, Stamp>> out;
    const qint64 object = objectId(entity, gid);
    if (!object)
        return out;
    Statement s(m_db, "SELECT p.name, t.g, n.name FROM sync_stamps t JOIN sync_names p ON p.id = t.property"
                      " JOIN sync_names n ON n.id = t.store WHERE t.object = ? ORDER BY p.name");
    s.bind(object);
    while (s.step())
        out.emplace_back(s.text(0), Stamp{s.number(1), s.text(2)});
    return out;
}

std::vector<PropertyWrite> WorkingData::stampsBy(const QString &store) const
{
    std::vector<PropertyWrite> out;
    const qint64 id = nameId(store);
    if (!id)
        return out;
    Statement s(m_db, "SELECT e.name, o.gid, p.name, t.g FROM sync_stamps t JOIN sync_objects o ON o.id = t.object"
                      " JOIN sync_names e ON e.id = o.entity JOIN sync_names p ON p.id = t.property"
                      " WHERE t.store = ? ORDER BY e.name, o.gid, p.name");
    s.bind(id);
    // Only the fields shown are filled; the fourth stays default-constructed.
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), {}, Stamp{s.number(3), store}});
    return out;
}

std::optional<WorkingData::Member> WorkingData::member(const QString &entity, const QString &gid, const QString &rel,
                                                       const QString &member) const
{
    const qint64 object = objectId(entity, gid), r = nameId(rel);
    if (!object || !r)
        return std::nullopt;
    // Returns the member row whether it is present or not; absent rows carry the stamp of the
    // removal.
    Statement s(m_db, "SELECT m.present, m.g, n.name FROM sync_members m JOIN sync_names n ON n.id = m.store"
                      " WHERE m.object = ? AND m.rel = ? AND m.member = ?");
    s.bind(object).bind(r).bind(member);
    if (!s.step())
        return std::nullopt;
    return Member{s.number(0) != 0, Stamp{s.number(1), s.text(2)}};
}

void WorkingData::setMember(const MemberWrite &w)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_members (object, rel, member, present, g, store)"
                      " VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(addObject(w.entity, w.id)).bind(addName(w.relationship)).bind(w.member).bind(qint64(w.present))
        .bind(w.stamp.g).bind(addName(w.stamp.store)).step();
}

QStringList WorkingData::presentMembers(const QString &entity, const QString &gid, const QString &rel) const
{
    QStringList out;
    const qint64 object = objectId(entity, gid), r = nameId(rel);
    if (!object || !r)
        return out;
    // Only rows with present = 1 are listed; rows recorded as removed are left out.
    Statement s(m_db, "SELECT member FROM sync_members WHERE object = ? AND rel = ? AND present = 1");
    s.bind(object).bind(r);
    while (s.step())
        out << s.text(0);
    return out;
}

std::vector<MemberWrite> WorkingData::allMembers() const
{
    Statement s(m_db, "SELECT e.name, o.gid, r.name, m.member, m.present, m.g, n.name FROM sync_members m"
                      " JOIN sync_objects o ON o.id = m.object JOIN sync_names e ON e.id = o.entity"
                      " JOIN sync_names r ON r.id = m.rel JOIN sync_names n ON n.id = m.store"
                      " ORDER BY m.object, m.rel, m.member");
    std::vector<MemberWrite> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.number(4) != 0, Stamp{s.number(5), s.text(6)}});
    return out;
}

std::optional<Stamp> WorkingData::tombstone(const QString &entity, const QString &gid) const
{
    const qint64 object = objectId(entity, gid);
    if (!object)
        return std::nullopt;
    Statement s(m_db, "SELECT t.g, n.name FROM sync_tombstones t JOIN sync_names n ON n.id = t.store"
                      " WHERE t.object = ?");
    s.bind(object);
    if (!s.step())
        return std::nullopt;
    return Stamp{s.number(0), s.text(1)};
}

void WorkingData::setTombstone(const Tombstone &t)
{
    // INSERT OR IGNORE keeps the first tombstone recorded for an object; later ones do not replace
    // its stamp.
    Statement s(m_db, "INSERT OR IGNORE INTO sync_tombstones (object, g, store) VALUES (?, ?, ?)");
    s.bind(addObject(t.entity, t.id)).bind(t.stamp.g).bind(addName(t.stamp.store)).step();
}

std::vector<Tombstone> WorkingData::allTombstones() const
{
    Statement s(m_db, "SELECT e.name, o.gid, t.g, n.name FROM sync_tombstones t JOIN sync_objects o ON o.id = t.object"
                      " JOIN sync_names e ON e.id = o.entity JOIN sync_names n ON n.id = t.store ORDER BY t.object");
    std::vector<Tombstone> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), Stamp{s.number(2), s.text(3)}});
    return out;
}

bool WorkingData::isApplied(const QString &store, qint64 revision) const
{
    Statement s(m_db, "SELECT 1 FROM sync_applied WHERE store = ? AND revision = ?");
    s.bind(store).bind(revision);
    return s.step();
}

// Recording a revision that is already there changes nothing.
void WorkingData::setApplied(const QString &store, qint64 revision)
{
    Statement s(m_db, "INSERT OR IGNORE INTO sync_applied (store, revision) VALUES (?, ?)");
    s.bind(store).bind(revision).step();
}

std::vector<qint64> WorkingData::appliedRevisions(const QString &store) const
{
    Statement s(m_db, "SELECT revision FROM sync_applied WHERE store = ? ORDER BY revision");
    s.bind(store);
    std::vector<qint64> out;
    while (s.step())
        out.push_back(s.number(0));
    return out;
}

bool WorkingData::isBaselineApplied(const QString &fileName) const
{
    Statement s(m_db, "SELECT 1 FROM sync_baseline_applied WHERE name = ?");
    s.bind(fileName);
    return s.step();
}

void WorkingData::setBaselineApplied(const QString &fileName)
{
    Statement s(m_db, "INSERT OR IGNORE INTO sync_baseline_applied (name) VALUES (?)");
    s.bind(fileName).step();
}

QHash<QString, qint64> WorkingData::coverage() const
{
    Statement s(m_db, "SELECT store, revision FROM sync_coverage");
    QHash<QString, qint64> out;
    while (s.step())
        out.insert(s.text(0), s.number(1));
    return out;
}

// Coverage only ever rises. With 12 stored, raising to 9 keeps 12, while raising to 15 stores 15.
void WorkingData::raiseCoverage(const QString &store, qint64 revision)
{
    Statement s(m_db, "INSERT INTO sync_coverage (store, revision) VALUES (?, ?)"
                      " ON CONFLICT (store) DO UPDATE SET revision = max(revision, excluded.revision)");
    s.bind(store).bind(revision).step();
}

namespace {
const QString kLastBaseline = QStringLiteral("lastBaseline");
const QString kLastBaselineCoverage = QStringLiteral("lastBaselineCoverage");
} // namespace

std::optional<WorkingData::BaselineRecord> WorkingData::lastBaseline() const
{
    const QString name = meta(kLastBaseline);
    // Without a recorded file name there is no baseline, whatever the coverage value holds.
    if (name.isEmpty())
        return std::nullopt;
    // "<store> <revision>" pairs, space-separated: store identifiers are uuid texts.
    BaselineRecord record{name, {}};
    const QStringList parts = meta(kLastBaselineCoverage).split(u' ', Qt::SkipEmptyParts);
    // Walks tokens in pairs. For example, "S1 4 S2 9" gives {S1: 4, S2: 9}; a trailing odd token
    // is ignored, and a revision that does not parse reads as 0.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        record.coverage.insert(parts[i], parts[i + 1].toLongLong());
    return record;
}

void WorkingData::setLastBaseline(const BaselineRecord &record)
{
    QStringList parts;
    // QHash order is arbitrary, but each pair is self-contained, so the order does not matter when
    // reading back.
    for (auto it = record.coverage.cbegin(); it != record.coverage.cend(); ++it)
        parts << it.key() << QString::number(it.value());
    setMeta(kLastBaseline, record.fileName);
    setMeta(kLastBaselineCoverage, parts.join(u' '));
}

void WorkingData::addPending(const Pending &pending)
{
    // Every save writes its event here; compressed it takes a third of the pages.
    Statement s(m_db, "INSERT INTO sync_pending (revision, g, body, packed) VALUES (?, ?, ?, 1)");
    // The body is stored compressed with packed set to 1; pending() undoes this.
    s.bind(pending.revision).bind(pending.globalCount).bind(qCompress(pending.body)).step();
}

std::vector<WorkingData::Pending> WorkingData::pending() const
{
    Statement s(m_db, "SELECT revision, g, body, packed FROM sync_pending ORDER BY revision");
    std::vector<Pending> out;
    while (s.step()) {
        QByteArray body = s.blob(2);
        if (s.number(3) == 1) {
            // An empty result from qUncompress is treated as a failed unpack, and the whole read
            // throws.
            body = qUncompress(body);
            if (body.isEmpty())
                throw WorkingDataError("The recorded save of revision " + std::to_string(s.number(0))
                                       + " cannot be unpacked");
        }
        // Bodies with packed 0, from the older layout, are returned as stored.
        out.push_back({s.number(0), s.number(1), body});
    }
    return out;
}

void WorkingData::removePending(qint64 revision)
{
    Statement s(m_db, "DELETE FROM sync_pending WHERE revision = ?");
    s.bind(revision).step();
}

void WorkingData::clearPending()
{
    exec("DELETE FROM sync_pending");
}

std::optional<QByteArray> WorkingData::publishedDigest(const QString &fileName) const
{
    Statement s(m_db, "SELECT digest FROM sync_published WHERE name = ?");
    s.bind(fileName);
    // No row means the file was never recorded as published.
    return s.step() ? std::optional(s.blob(0)) : std::nullopt;
}

void WorkingData::setPublished(const QString &fileName, const QByteArray &digest)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_published (name, digest) VALUES (?, ?)");
    s.bind(fileName).bind(digest).step();
}

void WorkingData::clearPublished()
{
    exec("DELETE FROM sync_published");
}

} // namespace tarn::sync

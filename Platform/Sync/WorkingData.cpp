#include "Platform/Sync/WorkingData.h"

#include <sqlite3.h>

namespace tarn::sync {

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
    exec("CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT);"
         "CREATE TABLE IF NOT EXISTS sync_gid (entity TEXT, key INTEGER, gid TEXT, PRIMARY KEY (entity, key));"
         "CREATE UNIQUE INDEX IF NOT EXISTS sync_gid_by_gid ON sync_gid (entity, gid);"
         "CREATE TABLE IF NOT EXISTS sync_stamp (entity TEXT, gid TEXT, property TEXT, g INTEGER, store TEXT,"
         " PRIMARY KEY (entity, gid, property));"
         "CREATE TABLE IF NOT EXISTS sync_member (entity TEXT, gid TEXT, rel TEXT, member TEXT, present INTEGER,"
         " g INTEGER, store TEXT, PRIMARY KEY (entity, gid, rel, member));"
         "CREATE TABLE IF NOT EXISTS sync_tombstone (entity TEXT, gid TEXT, g INTEGER, store TEXT,"
         " PRIMARY KEY (entity, gid));"
         "CREATE TABLE IF NOT EXISTS sync_applied (store TEXT, revision INTEGER, PRIMARY KEY (store, revision));"
         "CREATE TABLE IF NOT EXISTS sync_baseline_applied (name TEXT PRIMARY KEY);"
         "CREATE TABLE IF NOT EXISTS sync_coverage (store TEXT PRIMARY KEY, revision INTEGER);"
         "CREATE TABLE IF NOT EXISTS sync_pending (revision INTEGER PRIMARY KEY, g INTEGER, body BLOB);"
         "CREATE TABLE IF NOT EXISTS sync_published (name TEXT PRIMARY KEY, digest BLOB);");
}

void WorkingData::clear()
{
    exec("DELETE FROM sync_meta; DELETE FROM sync_gid; DELETE FROM sync_stamp; DELETE FROM sync_member;"
         "DELETE FROM sync_tombstone; DELETE FROM sync_applied; DELETE FROM sync_baseline_applied;"
         "DELETE FROM sync_coverage; DELETE FROM sync_pending; DELETE FROM sync_published;");
}

void WorkingData::begin()
{
    exec("BEGIN IMMEDIATE");
}

void WorkingData::commit()
{
    exec("COMMIT");
}

void WorkingData::rollback()
{
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

QString WorkingData::meta(const QString &key) const
{
    Statement s(m_db, "SELECT value FROM sync_meta WHERE key = ?");
    s.bind(key);
    return s.step() ? s.text(0) : QString();
}

void WorkingData::setMeta(const QString &key, const QString &value)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES (?, ?)");
    s.bind(key).bind(value).step();
}

QString WorkingData::globalIdentifier(const QString &entity, qint64 key) const
{
    Statement s(m_db, "SELECT gid FROM sync_gid WHERE entity = ? AND key = ?");
    s.bind(entity).bind(key);
    return s.step() ? s.text(0) : QString();
}

qint64 WorkingData::localKey(const QString &entity, const QString &gid) const
{
    Statement s(m_db, "SELECT key FROM sync_gid WHERE entity = ? AND gid = ?");
    s.bind(entity).bind(gid);
    return s.step() ? s.number(0) : 0;
}

void WorkingData::setGlobalIdentifier(const QString &entity, qint64 key, const QString &gid)
{
    // An identifier that moved to another key (a copy that kept its uuid) follows the newest object.
    Statement drop(m_db, "DELETE FROM sync_gid WHERE entity = ? AND gid = ?");
    drop.bind(entity).bind(gid).step();
    Statement s(m_db, "INSERT OR REPLACE INTO sync_gid (entity, key, gid) VALUES (?, ?, ?)");
    s.bind(entity).bind(key).bind(gid).step();
}

void WorkingData::removeGlobalIdentifier(const QString &entity, qint64 key)
{
    Statement s(m_db, "DELETE FROM sync_gid WHERE entity = ? AND key = ?");
    s.bind(entity).bind(key).step();
}

std::vector<std::pair<qint64, QString>> WorkingData::globalIdentifiers(const QString &entity) const
{
    Statement s(m_db, "SELECT key, gid FROM sync_gid WHERE entity = ? ORDER BY key");
    s.bind(entity);
    std::vector<std::pair<qint64, QString>> out;
    while (s.step())
        out.emplace_back(s.number(0), s.text(1));
    return out;
}

std::optional<Stamp> WorkingData::stamp(const QString &entity, const QString &gid, const QString &property) const
{
    Statement s(m_db, "SELECT g, store FROM sync_stamp WHERE entity = ? AND gid = ? AND property = ?");
    s.bind(entity).bind(gid).bind(property);
    if (!s.step())
        return std::nullopt;
    return Stamp{s.number(0), s.text(1)};
}

void WorkingData::setStamp(const QString &entity, const QString &gid, const QString &property, const Stamp &stamp)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_stamp (entity, gid, property, g, store) VALUES (?, ?, ?, ?, ?)");
    s.bind(entity).bind(gid).bind(property).bind(stamp.g).bind(stamp.store).step();
}

bool WorkingData::hasStampsFromOthers(const QString &entity, const QString &gid, const QString &own) const
{
    Statement s(m_db, "SELECT 1 FROM sync_stamp WHERE entity = ? AND gid = ? AND store != ? LIMIT 1");
    s.bind(entity).bind(gid).bind(own);
    return s.step();
}

std::vector<std::pair<QString, Stamp>> WorkingData::stamps(const QString &entity, const QString &gid) const
{
    Statement s(m_db, "SELECT property, g, store FROM sync_stamp WHERE entity = ? AND gid = ?");
    s.bind(entity).bind(gid);
    std::vector<std::pair<QString, Stamp>> out;
    while (s.step())
        out.emplace_back(s.text(0), Stamp{s.number(1), s.text(2)});
    return out;
}

std::vector<PropertyWrite> WorkingData::stampsBy(const QString &store) const
{
    Statement s(m_db, "SELECT entity, gid, property, g FROM sync_stamp WHERE store = ? ORDER BY entity, gid, property");
    s.bind(store);
    std::vector<PropertyWrite> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), {}, Stamp{s.number(3), store}});
    return out;
}

std::optional<WorkingData::Member> WorkingData::member(const QString &entity, const QString &gid, const QString &rel,
                                                       const QString &member) const
{
    Statement s(m_db, "SELECT present, g, store FROM sync_member WHERE entity = ? AND gid = ? AND rel = ? AND member = ?");
    s.bind(entity).bind(gid).bind(rel).bind(member);
    if (!s.step())
        return std::nullopt;
    return Member{s.number(0) != 0, Stamp{s.number(1), s.text(2)}};
}

void WorkingData::setMember(const MemberWrite &w)
{
    Statement s(m_db, "INSERT OR REPLACE INTO sync_member (entity, gid, rel, member, present, g, store)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.bind(w.entity).bind(w.id).bind(w.relationship).bind(w.member).bind(qint64(w.present)).bind(w.stamp.g)
        .bind(w.stamp.store).step();
}

QStringList WorkingData::presentMembers(const QString &entity, const QString &gid, const QString &rel) const
{
    Statement s(m_db, "SELECT member FROM sync_member WHERE entity = ? AND gid = ? AND rel = ? AND present = 1");
    s.bind(entity).bind(gid).bind(rel);
    QStringList out;
    while (s.step())
        out << s.text(0);
    return out;
}

std::vector<MemberWrite> WorkingData::allMembers() const
{
    Statement s(m_db, "SELECT entity, gid, rel, member, present, g, store FROM sync_member");
    std::vector<MemberWrite> out;
    while (s.step())
        out.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.number(4) != 0, Stamp{s.number(5), s.text(6)}});
    return out;
}

std::optional<Stamp> WorkingData::tombstone(const QString &entity, const QString &gid) const
{
    Statement s(m_db, "SELECT g, store FROM sync_tombstone WHERE entity = ? AND gid = ?");
    s.bind(entity).bind(gid);
    if (!s.step())
        return std::nullopt;
    return Stamp{s.number(0), s.text(1)};
}

void WorkingData::setTombstone(const Tombstone &t)
{
    Statement s(m_db, "INSERT OR IGNORE INTO sync_tombstone (entity, gid, g, store) VALUES (?, ?, ?, ?)");
    s.bind(t.entity).bind(t.id).bind(t.stamp.g).bind(t.stamp.store).step();
}

std::vector<Tombstone> WorkingData::allTombstones() const
{
    Statement s(m_db, "SELECT entity, gid, g, store FROM sync_tombstone");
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
    if (name.isEmpty())
        return std::nullopt;
    // "<store> <revision>" pairs, space-separated: store identifiers are uuid texts.
    BaselineRecord record{name, {}};
    const QStringList parts = meta(kLastBaselineCoverage).split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        record.coverage.insert(parts[i], parts[i + 1].toLongLong());
    return record;
}

void WorkingData::setLastBaseline(const BaselineRecord &record)
{
    QStringList parts;
    for (auto it = record.coverage.cbegin(); it != record.coverage.cend(); ++it)
        parts << it.key() << QString::number(it.value());
    setMeta(kLastBaseline, record.fileName);
    setMeta(kLastBaselineCoverage, parts.join(u' '));
}

void WorkingData::addPending(const Pending &pending)
{
    Statement s(m_db, "INSERT INTO sync_pending (revision, g, body) VALUES (?, ?, ?)");
    s.bind(pending.revision).bind(pending.globalCount).bind(pending.body).step();
}

std::vector<WorkingData::Pending> WorkingData::pending() const
{
    Statement s(m_db, "SELECT revision, g, body FROM sync_pending ORDER BY revision");
    std::vector<Pending> out;
    while (s.step())
        out.push_back({s.number(0), s.number(1), s.blob(2)});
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

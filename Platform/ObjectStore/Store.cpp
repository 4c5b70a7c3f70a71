#include "Platform/ObjectStore/Store.h"

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Errors.h"
#include "Misc/Dispatch/MainQueue.h"
#include "Misc/FileSystem.h"
#include "Misc/WriteFailure.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>

namespace tarn::ostore {

namespace {

// From this size of file on, its tables are read by several connections at once when it opens (about a thousand
// profiles); below it another connection costs more than it saves. At most this many, each reading ranges of keys
// of about this many rows.
constexpr qint64 parallelReadBytes = 256 * 1024;
constexpr unsigned maxReadConnections = 4;
constexpr qint64 rowsPerRange = 2500;
// From this many rows on, the tables take their rows on threads of their own while the rows are linked, and the
// join tables are linked beside the to-one references.
constexpr size_t onThreadsFrom = 5000;

// SQLite counts every allocation under one mutex of the process unless told otherwise before its first use: the
// connections reading a large store at once would queue on it at every row. Nothing here reads those counts.
void leaveAllocationsUncounted()
{
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Q_UNUSED(configured); // refused once SQLite is in use: the counting then stays, and nothing else changes
}

QString quoted(const QString &name)
{
    QString escaped = name;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' % escaped % u'"';
}

const char *columnType(AttrType type)
{
    switch (type) {
    case AttrType::Bool:
    case AttrType::Int16:
    case AttrType::Int32:
    case AttrType::Int64:
    case AttrType::Date:
        return "INTEGER";
    case AttrType::Double:
    case AttrType::Float:
        return "REAL";
    case AttrType::Binary:
    case AttrType::UUID:
        return "BLOB";
    default:
        return "TEXT";
    }
}

// Many-to-many relationships keep one join table, owned by the side that sorts first.
bool ownsJoinTable(const EntityDesc &entity, const RelationshipDesc &rel, const Model &model)
{
    if (!rel.toMany)
        return false;
    const auto *inverse = model.get(rel.destination).relationshipNamed(rel.inverse);
    if (!inverse || !inverse->toMany)
        return false;
    return entity.name() < rel.destination || (entity.name() == rel.destination && rel.name < rel.inverse);
}

QString joinTable(const EntityDesc &entity, const RelationshipDesc &rel)
{
    return quoted(u"Z_" % entity.name() % u'_' % rel.name);
}

// The columns of an entity's table besides Z_PK: its attributes and its to-one relationships, by property index.
std::vector<int> columnsOf(const EntityDesc &entity)
{
    std::vector<int> columns;
    for (int i = 0; i < entity.propertyCount(); ++i) {
        if (entity.isAttribute(i) || !entity.relationshipAt(i).toMany)
            columns.push_back(i);
    }
    return columns;
}

} // namespace

struct Store::Statement
{
    sqlite3_stmt *stmt = nullptr;
    // The dictionaries this statement read, by their text, while there are few kinds of them.
    static constexpr qsizetype maxSharedDictionaries = 512;
    mutable QHash<QByteArray, QVariantMap> dictionaries;
    ~Statement() { sqlite3_finalize(stmt); }

    void bind(int index, const Value &value)
    {
        if (const auto *b = std::get_if<bool>(&value)) {
            sqlite3_bind_int64(stmt, index, *b ? 1 : 0);
        } else if (const auto *i = std::get_if<qint64>(&value)) {
            sqlite3_bind_int64(stmt, index, *i);
        } else if (const auto *d = std::get_if<double>(&value)) {
            sqlite3_bind_double(stmt, index, *d);
        } else if (const auto *s = std::get_if<QString>(&value)) {
            const QByteArray utf8 = s->toUtf8();
            sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (const auto *u = std::get_if<QUuid>(&value)) {
            const QByteArray bytes = u->toRfc4122();
            sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (const auto *t = std::get_if<QDateTime>(&value)) {
            sqlite3_bind_int64(stmt, index, t->toMSecsSinceEpoch());
        } else if (const auto *b = std::get_if<QByteArray>(&value)) {
            sqlite3_bind_blob(stmt, index, b->constData(), int(b->size()), SQLITE_TRANSIENT);
        } else if (const auto *m = std::get_if<QVariantMap>(&value)) {
            // Most dictionaries are empty: their text is known without a JSON document made for each.
            const QByteArray json = m->isEmpty()
                                        ? QByteArrayLiteral("{}")
                                        : QJsonDocument(QJsonObject::fromVariantMap(*m)).toJson(QJsonDocument::Compact);
            sqlite3_bind_text(stmt, index, json.constData(), int(json.size()), SQLITE_TRANSIENT);
        } else if (const auto *id = std::get_if<ObjectID>(&value)) {
            sqlite3_bind_int64(stmt, index, id->key);
        } else {
            sqlite3_bind_null(stmt, index);
        }
    }

    Value column(int index, AttrType type) const
    {
        if (sqlite3_column_type(stmt, index) == SQLITE_NULL)
            return {};
        switch (type) {
        case AttrType::Bool:
            return sqlite3_column_int64(stmt, index) != 0;
        case AttrType::Int16:
        case AttrType::Int32:
        case AttrType::Int64:
            return qint64(sqlite3_column_int64(stmt, index));
        case AttrType::Double:
        case AttrType::Float:
            return sqlite3_column_double(stmt, index);
        case AttrType::Date:
            return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, index), Qt::UTC);
        case AttrType::Binary:
            return bytes(index);
        case AttrType::UUID: {
            const QByteArrayView raw = view(index);
            return raw.size() == 16 ? Value(QUuid::fromRfc4122(raw)) : Value();
        }
        case AttrType::Transformable: {
            // A store of thousands reads every dictionary when it opens: most are empty, and many profiles carry
            // the same options, read once into one map that all of them share.
            const QByteArrayView json = view(index);
            if (json == "{}")
                return QVariantMap();
            const QByteArray text = json.toByteArray();
            if (const auto seen = dictionaries.constFind(text); seen != dictionaries.cend())
                return *seen;
            QVariantMap map = QJsonDocument::fromJson(text).object().toVariantMap();
            if (dictionaries.size() < maxSharedDictionaries)
                dictionaries.insert(text, map);
            return map;
        }
        default: {
            // Read in place: a copy of each text first would cost a store's opening an allocation a value.
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, index));
            return QString::fromUtf8(text, sqlite3_column_bytes(stmt, index));
        }
        }
    }

    QByteArray bytes(int index) const { return view(index).toByteArray(); }

    // The column's bytes, valid until the statement steps or resets.
    QByteArrayView view(int index) const
    {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, index));
        return QByteArrayView(data, sqlite3_column_bytes(stmt, index));
    }
};

Store::Store(QString path, std::shared_ptr<const Model> model)
    : m_path(std::move(path))
    , m_model(std::move(model))
{
}

Store::~Store()
{
    m_viewContext.reset();
    close();
}

void Store::close()
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return;
    m_statements.clear();
    if (m_accepted) {
        if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
            qWarning("Cannot fold the journal into the store at %s: %s", qUtf8Printable(m_path), sqlite3_errmsg(m_db));
    } else if (m_foundJournal) {
        // A refused file keeps the journal it came with: closing would fold it in.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

std::shared_ptr<Store> Store::open(const QString &path, std::shared_ptr<const Model> model)
{
    model->check();
    std::shared_ptr<Store> store(new Store(QFileInfo(path).absoluteFilePath(), std::move(model)));
    store->openFile();
    const int fileVersion = store->checkFile();
    store->takeFile();
    store->createSchema(fileVersion);
    store->load();
    return store;
}

namespace {

// Why SQLite could not write, in words that say what to do: the system's error where SQLite kept one.
QString writeFailure(sqlite3 *db)
{
    const int code = sqlite3_extended_errcode(db);
    if (code == SQLITE_FULL)
        return writeFailureReason(ENOSPC);
    if (code == SQLITE_READONLY_DBMOVED)
        return QStringLiteral("the file was moved or deleted while the program was running; nothing was saved. "
                              "Quit and start the program again");
    if (const int error = sqlite3_system_errno(db))
        return writeFailureReason(error);
    if ((code & 0xff) == SQLITE_READONLY || (code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_PERM)
        return writeFailureReason(EACCES);
    if ((code & 0xff) == SQLITE_IOERR)
        return writeFailureReason(EIO);
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Refuses a save when the path no longer leads to the file opened (deleted, or replaced by another): the connection
// would go on writing into the old file, which nothing reads again. SQLite compares the two.
void checkFileIdentity(sqlite3 *db, const QString &path)
{
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
        return;
    const QString what = QFileInfo::exists(path)
        ? QStringLiteral("the file was replaced by another one while the program was running")
        : QStringLiteral("the file was deleted while the program was running");
    throw StoreError(StoreError::SaveFailed,
                     u"Cannot save to the store at " % path % u": " % what
                         % u"; nothing was saved. Quit and start the program again to open the store that is there now.");
}

} // namespace

void Store::fail(int code, const QString &what) const
{
    if (!m_db)
        throw StoreError(code, what % u" the store at " % m_path % u": out of memory");
    if (code == StoreError::SaveFailed) {
        // The statement that failed is for the log; the user reads what failed and what to do.
        qWarning("%s the store at %s: %s", qUtf8Printable(what), qUtf8Printable(m_path), sqlite3_errmsg(m_db));
        throw StoreError(code, u"Cannot save to the store at " % m_path % u": " % writeFailure(m_db) % u'.');
    }
    throw StoreError(code, what % u" the store at " % m_path % u": " % QString::fromUtf8(sqlite3_errmsg(m_db)));
}


void Store::exec(const QString &sql)
{
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(StoreError::SaveFailed, u"Cannot write (" % sql.left(60) % u") to");
}

Store::Statement &Store::statement(const QString &sql)
{
    auto &slot = m_statements[sql];
    if (!slot) {
        auto statement = std::make_shared<Statement>();
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement->stmt, nullptr) != SQLITE_OK)
            fail(StoreError::SaveFailed, u"Cannot prepare (" % sql.left(60) % u") for");
        slot = std::move(statement);
    }
    sqlite3_reset(slot->stmt);
    sqlite3_clear_bindings(slot->stmt);
    return *slot;
}

void Store::openFile()
{
    // A new store is private from its first byte; SQLite gives its journal files the store file's rights.
    QString error;
    if (!makeOwnerOnlyFolders(QFileInfo(m_path).absolutePath(), &error) || !makeOwnerOnlyFile(m_path, &error))
        throw StoreError(StoreError::OpenFailed, u"Cannot open the store at " % m_path % u": " % error);
    m_foundJournal = QFileInfo(m_path % u"-wal").size() > 0;
    leaveAllocationsUncounted();
    const int rc = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        fail(StoreError::OpenFailed, QStringLiteral("Cannot open"));
    sqlite3_busy_timeout(m_db, 5000);
}

QStringList Store::readColumn(const QString &sql)
{
    // A file that is not a database shows itself at the first statement that reads it.
    Statement query;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &query.stmt, nullptr) != SQLITE_OK)
        fail(StoreError::OpenFailed, QStringLiteral("Cannot open"));
    QStringList values;
    int rc;
    while ((rc = sqlite3_step(query.stmt)) == SQLITE_ROW)
        values << QString::fromUtf8(query.bytes(0));
    if (rc != SQLITE_DONE)
        fail(StoreError::OpenFailed, QStringLiteral("Cannot read"));
    return values;
}

int Store::checkFile()
{
    const QStringList tables = readColumn(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name"));
    const int fileVersion = readColumn(QStringLiteral("PRAGMA user_version")).value(0).toInt();
    if (fileVersion > m_model->version())
        throw StoreError(StoreError::OpenFailed, u"Cannot open the store at " % m_path
                                                     % u": it was written by a newer version (schema "
                                                     % QString::number(fileVersion) % u").");
    // A file without tables is a new store. Any other must hold at least one table of the model, and each such
    // table must be keyed as the store keys it: a database of another program may use the same names.
    bool ours = tables.isEmpty();
    for (const auto &entity : m_model->entities()) {
        if (!tables.contains(entity->name(), Qt::CaseInsensitive))
            continue;
        QString name = entity->name();
        name.replace(u'\'', QStringLiteral("''"));
        const QStringList keys = readColumn(u"SELECT name FROM pragma_table_info('" % name % u"') WHERE pk = 1");
        ours = keys == QStringList{QStringLiteral("Z_PK")};
        if (!ours)
            break;
    }
    if (!ours) {
        QStringList shown = tables.mid(0, 5);
        if (tables.size() > shown.size())
            shown << QStringLiteral("…");
        throw StoreError(StoreError::OpenFailed, u"Cannot open the store at " % m_path
                                                     % u": it is a database of another kind (tables "
                                                     % shown.join(QStringLiteral(", ")) % u").");
    }
    return fileVersion;
}

void Store::takeFile()
{
    m_accepted = true;
    for (const QString &file : {m_path, QString(m_path % u"-wal"), QString(m_path % u"-shm")}) {
        QString error;
        if (QFileInfo::exists(file) && !restrictToOwner(file, &error))
            qWarning("%s", qUtf8Printable(error));
    }
    // A save writes each page it touches whole, and a save touches a few pages of many small tables: small pages
    // keep what one save writes small. Only a new file takes it; an existing one keeps its own.
    if (sqlite3_exec(m_db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(StoreError::OpenFailed, QStringLiteral("Cannot open"));
    limitJournal(m_db);
}

void Store::limitJournal(sqlite3 *db)
{
    // Folding the journal back writes each page it holds once more; a longer journal holds fewer copies of the
    // pages that consecutive saves share.
    constexpr int journalBytes = 4 * 1024 * 1024;
    sqlite3_stmt *stmt = nullptr;
    int pageSize = 4096;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        pageSize = std::max(512, sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_wal_autocheckpoint(db, journalBytes / pageSize);
}

void Store::createSchema(int fileVersion)
{
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        for (const auto &entity : m_model->entities()) {
            const QString table = quoted(entity->name());
            exec(u"CREATE TABLE IF NOT EXISTS " % table % u" (Z_PK INTEGER PRIMARY KEY)");
            QStringList existing;
            auto &info = statement(u"PRAGMA table_info(" % table % u')');
            while (sqlite3_step(info.stmt) == SQLITE_ROW)
                existing << QString::fromUtf8(info.bytes(1));
            sqlite3_reset(info.stmt);
            for (int index : columnsOf(*entity)) {
                const QString &name = entity->propertyName(index);
                if (existing.contains(name))
                    continue;
                const char *type = entity->isAttribute(index) ? columnType(entity->attributes()[index].type)
                                                               : "INTEGER";
                exec(u"ALTER TABLE " % table % u" ADD COLUMN " % quoted(name) % u' ' % QLatin1String(type));
            }
            for (const auto &rel : entity->relationships()) {
                if (ownsJoinTable(*entity, rel, *m_model))
                    exec(u"CREATE TABLE IF NOT EXISTS " % joinTable(*entity, rel)
                         % u" (src INTEGER NOT NULL, dst INTEGER NOT NULL, PRIMARY KEY (src, dst)) WITHOUT ROWID");
            }
        }
        if (fileVersion < m_model->version())
            exec(u"PRAGMA user_version=" % QString::number(m_model->version()));
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// A range of a table's keys as one connection reads it when the file opens.
struct Store::ReadRange
{
    const EntityDesc *entity;
    qint64 from;
    qint64 to;
    std::map<qint64, Row> rows;
    // What the linking needs, gathered while the rows are at hand: the rows in key order, and the to-one references
    // as the file has them. The rows stay where they are when their nodes move into the table.
    std::vector<std::pair<qint64, Row *>> ordered;
    struct Reference
    {
        Row *row;
        qint64 key;
        qint64 target;
        int index;
    };
    std::vector<Reference> references;
};

void Store::readRange(sqlite3 *db, ReadRange &range) const
{
    const EntityDesc &entity = *range.entity;
    const auto columns = columnsOf(entity);
    QString sql = QStringLiteral("SELECT Z_PK");
    for (int index : columns)
        sql += u", " % quoted(entity.propertyName(index));
    sql += u" FROM " % quoted(entity.name()) % u" WHERE Z_PK BETWEEN ?1 AND ?2";
    Statement select;
    const auto failed = [&] {
        throw StoreError(StoreError::OpenFailed,
                         u"Cannot read the store at " % m_path % u": " % QString::fromUtf8(sqlite3_errmsg(db)));
    };
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &select.stmt, nullptr) != SQLITE_OK)
        failed();
    sqlite3_bind_int64(select.stmt, 1, range.from);
    sqlite3_bind_int64(select.stmt, 2, range.to);
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
        const qint64 key = sqlite3_column_int64(select.stmt, 0);
        const size_t firstReference = range.references.size();
        Row row(entity.propertyCount());
        for (size_t c = 0; c < columns.size(); ++c) {
            const int index = columns[c];
            if (entity.isAttribute(index)) {
                // A value an earlier writer left out reads as the attribute's default, as a new object has it.
                const AttributeDesc &attribute = entity.attributes()[index];
                row[index] = select.column(int(c) + 1, attribute.type);
                if (isNull(row[index]))
                    row[index] = attribute.defaultValue;
            } else if (sqlite3_column_type(select.stmt, int(c) + 1) != SQLITE_NULL) {
                const qint64 target = sqlite3_column_int64(select.stmt, int(c) + 1);
                row[index] = ObjectID{entity.relationshipAt(index).destination, target};
                range.references.push_back({nullptr, key, target, index});
            }
        }
        for (int i = int(entity.attributes().size()); i < entity.propertyCount(); ++i) {
            if (entity.relationshipAt(i).toMany)
                row[i] = std::vector<ObjectID>{};
        }
        Row *stored = &range.rows.emplace_hint(range.rows.end(), key, std::move(row))->second;
        range.ordered.emplace_back(key, stored);
        for (size_t r = firstReference; r < range.references.size(); ++r)
            range.references[r].row = stored;
    }
    if (rc != SQLITE_DONE)
        failed();
}

void Store::load()
{
    std::vector<ReadRange> ranges = readRows();
    // The rows go into their tables, a table a thread, while the linking runs here: it reaches the rows through the
    // ranges' own indexes, and moving a tree's nodes leaves the rows in them where they are.
    size_t rows = 0;
    for (const ReadRange &range : ranges)
        rows += range.ordered.size();
    // Each table is found before any thread starts: the threads change the tables, never the hash that holds them.
    std::vector<std::pair<const EntityDesc *, Table *>> tables;
    for (const auto &entity : m_model->entities())
        tables.emplace_back(entity.get(), &m_tables[entity->name()]);
    std::vector<std::jthread> merging;
    for (const auto &[entity, table] : tables) {
        auto merge = [&ranges, table = table, entity = entity] {
            // The ranges of a table follow each other: their rows go in at the table's end, in order, and so do
            // their keys.
            table->keys.clear();
            for (ReadRange &range : ranges) {
                if (range.entity != entity)
                    continue;
                while (!range.rows.empty()) {
                    auto node = range.rows.extract(range.rows.begin());
                    table->nextKey = std::max(table->nextKey, node.key() + 1);
                    table->keys.push_back(node.key());
                    table->rows.insert(table->rows.end(), std::move(node));
                }
            }
            table->keysStale = false;
        };
        if (rows >= onThreadsFrom)
            merging.emplace_back(std::move(merge));
        else
            merge();
    }
    linkRows(ranges, rows >= onThreadsFrom);
}

std::vector<Store::ReadRange> Store::readRows()
{
    // Each table is read in ranges of its keys. A large file's ranges are spread over a few connections on threads
    // of their own, reading at once: thousands of profiles and of their forwardings make most of the start's wait.
    // Nothing else writes the file while it opens (one instance holds it), so every connection reads the same saves.
    for (const auto &entity : m_model->entities())
        m_tables[entity->name()];
    std::vector<ReadRange> ranges;
    const bool large = QFileInfo(m_path).size() >= parallelReadBytes;
    const int connections = large ? int(std::clamp(std::thread::hardware_concurrency(), 1u, maxReadConnections)) : 1;
    for (const auto &entity : m_model->entities()) {
        qint64 last = 0;
        if (connections > 1) {
            auto &max = statement(u"SELECT max(Z_PK) FROM " % quoted(entity->name()));
            if (sqlite3_step(max.stmt) == SQLITE_ROW)
                last = sqlite3_column_int64(max.stmt, 0);
            sqlite3_reset(max.stmt);
        }
        const qint64 parts = std::clamp<qint64>(last / rowsPerRange, 1, connections);
        const qint64 span = std::max<qint64>(1, last / parts);
        for (qint64 part = 0; part < parts; ++part) {
            const qint64 from = part == 0 ? std::numeric_limits<qint64>::min() : part * span + 1;
            const qint64 to = part == parts - 1 ? std::numeric_limits<qint64>::max() : (part + 1) * span;
            ranges.push_back({entity.get(), from, to, {}, {}, {}});
        }
    }
    // Each connection, the file's own among them, takes the next range not yet taken.
    std::atomic<size_t> next{0};
    const auto readRanges = [&](sqlite3 *db) {
        for (size_t i = next++; i < ranges.size(); i = next++)
            readRange(db, ranges[i]);
    };
    std::vector<std::exception_ptr> failures(static_cast<size_t>(connections));
    std::vector<std::thread> others;
    for (int c = 1; c < connections && size_t(c) < ranges.size(); ++c) {
        others.emplace_back([this, c, &failures, &readRanges] {
            sqlite3 *db = nullptr;
            try {
                if (sqlite3_open_v2(m_path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                    nullptr)
                    != SQLITE_OK)
                    throw StoreError(StoreError::OpenFailed, u"Cannot open the store at " % m_path);
                sqlite3_busy_timeout(db, 5000);
                readRanges(db);
            } catch (...) {
                failures[size_t(c)] = std::current_exception();
            }
            sqlite3_close(db);
        });
    }
    try {
        readRanges(m_db);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (auto &other : others)
        other.join();
    for (const auto &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    return ranges;
}

void Store::linkRows(const std::vector<ReadRange> &ranges, bool threads)
{
    // The to-many sides are rebuilt from the to-one references and the join tables; a reference to a missing row is
    // dropped. Rows are found by key through an index made for the pass from the rows as they were read (walking
    // the tables' trees costs a cache miss at every node); keys are dense unless many rows were deleted.
    struct Lookup
    {
        std::vector<std::pair<qint64, Row *>> ordered;
        std::vector<Row *> byKey;
        Row *find(qint64 key) const
        {
            if (!byKey.empty())
                return key > 0 && key < qint64(byKey.size()) ? byKey[size_t(key)] : nullptr;
            const auto found = std::lower_bound(ordered.begin(), ordered.end(), key,
                                                [](const auto &entry, qint64 k) { return entry.first < k; });
            return found != ordered.end() && found->first == key ? found->second : nullptr;
        }
    };
    QHash<QString, Lookup> lookups;
    for (const auto &entity : m_model->entities())
        lookups[entity->name()];
    for (const ReadRange &range : ranges) {
        auto &ordered = lookups[range.entity->name()].ordered;
        ordered.insert(ordered.end(), range.ordered.begin(), range.ordered.end());
    }
    for (Lookup &lookup : lookups) {
        const auto &ordered = lookup.ordered;
        if (ordered.empty() || ordered.front().first < 1
            || ordered.back().first > 4 * qint64(ordered.size()) + 1024)
            continue;
        lookup.byKey.assign(size_t(ordered.back().first) + 1, nullptr);
        for (const auto &[key, row] : ordered)
            lookup.byKey[size_t(key)] = row;
    }
    const Lookup none;
    auto tableOf = [&](const QString &entity) -> const Lookup & {
        auto found = lookups.constFind(entity);
        return found == lookups.cend() ? none : found.value();
    };

    const auto linkJoinTables = [&] {
        for (const auto &entity : m_model->entities()) {
            const Lookup &own = tableOf(entity->name());
            for (const auto &rel : entity->relationships()) {
                if (!rel.toMany || !ownsJoinTable(*entity, rel, *m_model))
                    continue;
                const int index = entity->propertyIndex(rel.name);
                const int inverse = m_model->get(rel.destination).propertyIndex(rel.inverse);
                const Lookup &other = tableOf(rel.destination);
                auto &pairs = statement(u"SELECT src, dst FROM " % joinTable(*entity, rel) % u" ORDER BY src, dst");
                while (sqlite3_step(pairs.stmt) == SQLITE_ROW) {
                    const qint64 srcKey = sqlite3_column_int64(pairs.stmt, 0);
                    const qint64 dstKey = sqlite3_column_int64(pairs.stmt, 1);
                    auto *from = own.find(srcKey);
                    auto *to = other.find(dstKey);
                    if (!from || !to)
                        continue;
                    std::get<std::vector<ObjectID>>((*from)[index]).push_back({rel.destination, dstKey});
                    std::get<std::vector<ObjectID>>((*to)[inverse]).push_back({entity->name(), srcKey});
                }
                sqlite3_reset(pairs.stmt);
            }
        }
    };
    // Where each to-one relationship of an entity points, looked up once.
    struct Target
    {
        const Lookup *lookup = nullptr;
        int inverse = -1;
        bool inverseToMany = false;
    };
    const auto linkReferences = [&] {
        for (const ReadRange &range : ranges) {
            const EntityDesc &entity = *range.entity;
            std::vector<Target> targets(size_t(entity.propertyCount()));
            for (const auto &rel : entity.relationships()) {
                if (rel.toMany)
                    continue;
                const auto &destination = m_model->get(rel.destination);
                Target &target = targets[size_t(entity.propertyIndex(rel.name))];
                target.lookup = &tableOf(rel.destination);
                target.inverse = destination.propertyIndex(rel.inverse);
                target.inverseToMany = destination.relationshipAt(target.inverse).toMany;
            }
            for (const auto &reference : range.references) {
                const Target &target = targets[size_t(reference.index)];
                Row *found = target.lookup->find(reference.target);
                if (!found)
                    (*reference.row)[reference.index] = std::monostate{};
                else if (target.inverseToMany)
                    std::get<std::vector<ObjectID>>((*found)[target.inverse]).push_back({entity.name(), reference.key});
            }
        }
    };
    if (!threads) {
        linkJoinTables();
        linkReferences();
        return;
    }
    // Many rows: the join tables are read and linked on a thread of their own meanwhile. The two fill different
    // to-many sides, and only that thread uses the file's connection.
    std::exception_ptr joinFailure;
    {
        std::jthread joining([&] {
            try {
                linkJoinTables();
            } catch (...) {
                joinFailure = std::current_exception();
            }
        });
        linkReferences();
    }
    if (joinFailure)
        std::rethrow_exception(joinFailure);
}

Context &Store::viewContext()
{
    dispatch::MainQueue::assertCurrent("Store::viewContext");
    if (!m_viewContext)
        m_viewContext = track(new Context(this, {}));
    return *m_viewContext;
}

std::shared_ptr<Context> Store::newContext()
{
    dispatch::MainQueue::assertCurrent("Store::newContext");
    return track(new Context(this, {}));
}

std::shared_ptr<Context> Store::newWorkerContext(const QString &label, bool ownThread)
{
    return track(new Context(this, label.isEmpty() ? QStringLiteral("ostore.worker") : label, ownThread));
}

std::shared_ptr<Context> Store::track(Context *context)
{
    std::shared_ptr<Context> shared(context);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_contexts, [](const std::weak_ptr<Context> &c) { return c.expired(); });
    m_contexts.push_back(shared);
    return shared;
}

Subscription Store::onDidSave(std::function<void(const SaveNotification &)> fn)
{
    return m_didSave.add(std::move(fn));
}

void Store::setSaveHook(SaveHook hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

std::optional<Row> Store::committedRow(const ObjectID &id) const
{
    std::lock_guard lock(m_mutex);
    auto table = m_tables.constFind(id.entity);
    if (table == m_tables.cend())
        return std::nullopt;
    auto row = table->rows.find(id.key);
    if (row == table->rows.end())
        return std::nullopt;
    return row->second;
}

Value Store::committedValue(const ObjectID &id, const QString &key) const
{
    const auto row = committedRow(id);
    const auto *entity = m_model->find(id.entity);
    const int index = entity ? entity->propertyIndex(key) : -1;
    return row && index >= 0 ? (*row)[index] : Value();
}

std::vector<qint64> Store::keys(const QString &entity) const
{
    std::lock_guard lock(m_mutex);
    auto table = m_tables.constFind(entity);
    if (table == m_tables.cend())
        return {};
    if (table->keysStale) {
        table->keys.clear();
        table->keys.reserve(table->rows.size());
        for (const auto &entry : table->rows)
            table->keys.push_back(entry.first);
        table->keysStale = false;
    }
    return table->keys;
}

std::vector<std::pair<qint64, Row>> Store::committedRows(const QString &entity) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<qint64, Row>> rows;
    auto table = m_tables.constFind(entity);
    if (table == m_tables.cend())
        return rows;
    rows.reserve(table->rows.size());
    for (const auto &[key, row] : table->rows)
        rows.emplace_back(key, row); // the values are shared, not copied
    return rows;
}

bool Store::contains(const ObjectID &id) const
{
    std::lock_guard lock(m_mutex);
    auto table = m_tables.constFind(id.entity);
    return table != m_tables.cend() && table->rows.count(id.key) != 0;
}

ObjectID Store::newID(const EntityDesc &entity)
{
    std::lock_guard lock(m_mutex);
    return ObjectID{entity.name(), m_tables[entity.name()].nextKey++};
}

ChangedValues::ChangedValues(const EntityDesc &entity, const Row &row, const std::vector<bool> *held)
    : m_entity(&entity)
{
    const int count = std::min(entity.propertyCount(), int(row.size()));
    const size_t size = held ? size_t(std::count(held->begin(), held->begin() + std::min(count, int(held->size())), true))
                             : size_t(count);
    // Every property held (an insert's, a delete's) goes without a list of indexes, and shares the row.
    if (size == size_t(entity.propertyCount())) {
        m_values = count == row.size() ? row : Row(row.cbegin(), row.cbegin() + count);
        return;
    }
    m_values.reserve(qsizetype(size));
    m_indexes.reserve(size);
    for (int i = 0; i < count; ++i) {
        if (held && (size_t(i) >= held->size() || !(*held)[size_t(i)]))
            continue;
        m_indexes.push_back(i);
        m_values.push_back(row.at(i));
    }
}

qsizetype ChangedValues::find(const QString &key) const
{
    if (!m_entity)
        return -1;
    const int index = m_entity->propertyIndex(key);
    if (m_indexes.empty())
        return index >= 0 && index < m_values.size() ? index : -1;
    const auto at = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    return at != m_indexes.end() && *at == index ? qsizetype(at - m_indexes.begin()) : -1;
}

Value ChangedValues::value(const QString &key) const
{
    const qsizetype at = find(key);
    return at < 0 ? Value() : m_values[at];
}

std::optional<Row> ChangedValues::takeRow()
{
    if (!m_entity || !m_indexes.empty() || m_values.size() != m_entity->propertyCount())
        return std::nullopt;
    return std::exchange(m_values, {});
}

QStringList ChangedValues::keys() const
{
    QStringList keys;
    for (auto it = cbegin(); it != cend(); ++it)
        keys.append(it.key());
    return keys;
}

ChangedValues::operator QHash<QString, Value>() const
{
    QHash<QString, Value> table;
    table.reserve(size());
    for (auto it = cbegin(); it != cend(); ++it)
        table.insert(it.key(), it.value());
    return table;
}

SaveNotification Store::commit(std::vector<Write> writes, bool isMerge, const Context *context)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        throw StoreError(StoreError::SaveFailed, u"Cannot save to the store at " % m_path % u": it is closed.");
    SaveNotification notification;
    notification.isMerge = isMerge;
    notification.context = context;
    // An update or delete of a row another context has deleted meanwhile is dropped.
    std::erase_if(writes, [this](const Write &w) {
        return w.kind != Write::Insert && !m_tables[w.id.entity].rows.count(w.id.key);
    });
    // Each list made at its size once: grown step by step, a save of thousands moved its changes again and again.
    const auto countOf = [&writes](Write::Kind kind) {
        return size_t(std::count_if(writes.begin(), writes.end(), [kind](const Write &w) { return w.kind == kind; }));
    };
    notification.inserted.reserve(countOf(Write::Insert));
    notification.updated.reserve(countOf(Write::Update));
    notification.deleted.reserve(countOf(Write::Delete));
    for (auto &w : writes) {
        // A to-many list changed here may have changed elsewhere since this context loaded it: the save applies
        // this side's additions and removals to what is saved now.
        if (w.kind == Write::Update && !w.committed.empty()) {
            const auto &row = m_tables[w.id.entity].rows[w.id.key];
            for (int i = int(w.entity->attributes().size()); i < w.entity->propertyCount(); ++i) {
                if (w.changed[i] && w.entity->relationshipAt(i).toMany && !(row[i] == w.committed.at(i)))
                    w.values[i] = mergedMembers(w.committed.at(i), w.values.at(i), row[i]);
            }
        }
        const auto &values = w.kind == Write::Delete ? m_tables[w.id.entity].rows[w.id.key] : w.values;
        ObjectChange change{w.id, ChangedValues(*w.entity, values, w.kind == Write::Update ? &w.changed : nullptr)};
        (w.kind == Write::Insert ? notification.inserted
                                 : w.kind == Write::Update ? notification.updated : notification.deleted)
            .push_back(std::move(change));
    }
    checkFileIdentity(m_db, m_path);
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        writeRows(writes);
        if (m_hook)
            m_hook(m_db, notification);
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    for (auto &w : writes) {
        Table &table = m_tables[w.id.entity];
        auto &rows = table.rows;
        table.keysStale |= w.kind != Write::Update;
        if (w.kind == Write::Insert) {
            rows[w.id.key] = std::move(w.values);
        } else if (w.kind == Write::Delete) {
            rows.erase(w.id.key);
        } else {
            auto &row = rows[w.id.key];
            for (qsizetype i = 0; i < row.size(); ++i) {
                if (w.changed[size_t(i)])
                    row[i] = w.values.at(i);
            }
            // Most often the object holds just what is saved now: the row and the object share it again.
            if (row == w.values)
                row = w.values;
        }
    }
    return notification;
}

void Store::writeRows(const std::vector<Write> &writes)
{
    auto step = [this](Statement &s) {
        if (sqlite3_step(s.stmt) != SQLITE_DONE)
            fail(StoreError::SaveFailed, QStringLiteral("Cannot save"));
    };
    // The join statements of each relationship, looked up once a save.
    std::unordered_map<const RelationshipDesc *, Statement *> joinInserts;
    auto writeJoin = [&](const Write &w, const RelationshipDesc &rel, bool clear) {
        if (clear) {
            auto &del = statement(u"DELETE FROM " % joinTable(*w.entity, rel) % u" WHERE src = ?");
            sqlite3_bind_int64(del.stmt, 1, w.id.key);
            step(del);
        }
        const auto *members = std::get_if<std::vector<ObjectID>>(&w.values[w.entity->propertyIndex(rel.name)]);
        if (!members || members->empty())
            return;
        Statement *&known = joinInserts[&rel];
        if (!known)
            known = &statement(u"INSERT OR IGNORE INTO " % joinTable(*w.entity, rel) % u" (src, dst) VALUES (?, ?)");
        auto &insert = *known;
        for (const auto &member : *members) {
            sqlite3_reset(insert.stmt);
            sqlite3_bind_int64(insert.stmt, 1, w.id.key);
            sqlite3_bind_int64(insert.stmt, 2, member.key);
            step(insert);
        }
    };
    // What the inserts of one entity share, made once a save: a save may insert thousands of objects.
    struct InsertOf
    {
        std::vector<int> columns;
        Statement *insert;
    };
    std::unordered_map<const EntityDesc *, InsertOf> inserts;
    auto insertOf = [&](const EntityDesc &entity) -> InsertOf & {
        auto known = inserts.find(&entity);
        if (known != inserts.end()) {
            sqlite3_reset(known->second.insert->stmt);
            sqlite3_clear_bindings(known->second.insert->stmt);
            return known->second;
        }
        InsertOf made{columnsOf(entity), nullptr};
        QString names = QStringLiteral("Z_PK");
        QString marks = QStringLiteral("?");
        for (int index : made.columns) {
            names += u", " % quoted(entity.propertyName(index));
            marks += QStringLiteral(", ?");
        }
        made.insert = &statement(u"INSERT INTO " % quoted(entity.name()) % u" (" % names % u") VALUES (" % marks % u')');
        return inserts.emplace(&entity, std::move(made)).first->second;
    };
    for (const auto &w : writes) {
        if (w.kind == Write::Delete) {
            auto &del = statement(u"DELETE FROM " % quoted(w.entity->name()) % u" WHERE Z_PK = ?");
            sqlite3_bind_int64(del.stmt, 1, w.id.key);
            step(del);
            for (const auto &entity : m_model->entities()) {
                for (const auto &rel : entity->relationships()) {
                    if (!ownsJoinTable(*entity, rel, *m_model))
                        continue;
                    const bool asSource = entity->name() == w.entity->name();
                    const bool asTarget = rel.destination == w.entity->name();
                    for (const char *side : {"src", "dst"}) {
                        if ((qstrcmp(side, "src") == 0 && !asSource) || (qstrcmp(side, "dst") == 0 && !asTarget))
                            continue;
                        auto &unlink = statement(u"DELETE FROM " % joinTable(*entity, rel) % u" WHERE "
                                                 % QLatin1String(side) % u" = ?");
                        sqlite3_bind_int64(unlink.stmt, 1, w.id.key);
                        step(unlink);
                    }
                }
            }
            continue;
        }
        if (w.kind == Write::Insert) {
            const InsertOf &of = insertOf(*w.entity);
            sqlite3_bind_int64(of.insert->stmt, 1, w.id.key);
            for (size_t i = 0; i < of.columns.size(); ++i)
                of.insert->bind(int(i) + 2, w.values[of.columns[i]]);
            step(*of.insert);
        }
        std::vector<int> written;
        if (w.kind == Write::Update) {
            for (int index : columnsOf(*w.entity)) {
                if (w.changed[index])
                    written.push_back(index);
            }
        }
        if (!written.empty()) {
            QString sets;
            for (int index : written)
                sets += (sets.isEmpty() ? u"" : u", ") % quoted(w.entity->propertyName(index)) % u" = ?";
            auto &update = statement(u"UPDATE " % quoted(w.entity->name()) % u" SET " % sets % u" WHERE Z_PK = ?");
            for (size_t i = 0; i < written.size(); ++i)
                update.bind(int(i) + 1, w.values[written[i]]);
            sqlite3_bind_int64(update.stmt, int(written.size()) + 1, w.id.key);
            step(update);
        }
        for (const auto &rel : w.entity->relationships()) {
            if (ownsJoinTable(*w.entity, rel, *m_model)
                && (w.kind == Write::Insert || w.changed[w.entity->propertyIndex(rel.name)]))
                writeJoin(w, rel, w.kind == Write::Update);
        }
    }
}

void Store::didSave(SaveNotification notification)
{
    m_didSave.call(notification);
    std::vector<std::shared_ptr<Context>> siblings;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &weak : m_contexts) {
            auto context = weak.lock();
            if (context && context.get() != notification.context && context->automaticallyMergesChanges())
                siblings.push_back(std::move(context));
        }
    }
    for (size_t i = 0; i < siblings.size(); ++i) {
        const auto &sibling = siblings[i];
        SaveNotification own = i + 1 < siblings.size() ? notification : std::move(notification);
        if (sibling->isCurrent()) {
            sibling->mergeChanges(std::move(own));
        } else {
            sibling->perform([weak = std::weak_ptr<Context>(sibling), own = std::move(own)]() mutable {
                if (auto context = weak.lock())
                    context->mergeChanges(std::move(own));
            });
        }
    }
}

} // namespace tarn::ostore

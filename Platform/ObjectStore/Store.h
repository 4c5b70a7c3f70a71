#pragma once

#include "Platform/ObjectStore/Model.h"
#include "Platform/ObjectStore/Subscription.h"
#include "Platform/ObjectStore/Value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace tarn::ostore {

class Context;

// Values of one object by property name, held as the entity's properties in their order: a save of thousands of
// objects tells one of these for each, and a hash table apiece cost the save more than its writing.
class ChangedValues
{
public:
    ChangedValues() = default;
    // The properties of `entity` that `held` marks (every one without it), from `row` in the entity's order.
    ChangedValues(const EntityDesc &entity, const Row &row, const std::vector<bool> *held = nullptr);

    class const_iterator
    {
    public:
        const QString &key() const { return m_owner->m_entity->propertyName(m_owner->indexAt(m_at)); }
        const Value &value() const { return m_owner->m_values[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_at == b.m_at; }

    private:
        friend class ChangedValues;
        const_iterator(const ChangedValues *owner, size_t at)
            : m_owner(owner)
            , m_at(at)
        {
        }
        const ChangedValues *m_owner;
        size_t m_at;
    };
    const_iterator cbegin() const { return {this, 0}; }
    const_iterator cend() const { return {this, size_t(m_values.size())}; }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }

    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.empty(); }
    bool contains(const QString &key) const { return find(key) >= 0; }
    // The value of `key`; an empty Value when it is not held.
    Value value(const QString &key) const;
    QStringList keys() const;
    // As a table by name, for those that keep the values beyond the save.
    operator QHash<QString, Value>() const;
    // Every property's value in the entity's order, taken out (a row to make the object from, shared with the
    // store's); nothing unless every property is held.
    std::optional<Row> takeRow();

private:
    qsizetype find(const QString &key) const;
    int indexAt(size_t at) const { return m_indexes.empty() ? int(at) : m_indexes[at]; }

    const EntityDesc *m_entity = nullptr;
    std::vector<int> m_indexes; // ascending property indexes; empty when every property is held
    Row m_values; // an insert's or a delete's: the saved row itself
};

// One saved object: for an insert every key, for an update the keys that changed, for a delete the last saved
// values; relationships as IDs.
struct ObjectChange
{
    ObjectID id;
    ChangedValues values;
};

struct SaveNotification
{
    std::vector<ObjectChange> inserted;
    std::vector<ObjectChange> updated;
    std::vector<ObjectChange> deleted;
    // Set for a save that applies changes from elsewhere (a synchronisation merge) and must not be recorded again.
    bool isMerge = false;
    const Context *context = nullptr;

    bool isEmpty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

// The store: the model, the SQLite file and the last saved state of every object, kept in memory. Contexts read
// from it and write to it by saving; the store must outlive them (it owns the view context).
class Store : public std::enable_shared_from_this<Store>
{
public:
    // Opens or creates the file (and its folders) and loads it. Throws StoreError with the path and the reason when
    // the file cannot be opened, is not a database, is a database of another kind or was written by a newer
    // version; such a file is left as it was. A file made here (and its journal files) is the user's alone (0600),
    // and an accepted file that others could read or write is tightened so.
    static std::shared_ptr<Store> open(const QString &path, std::shared_ptr<const Model> model);
    // Folds the journal back into the file and closes it, so that a copy of the file alone holds every save. The
    // saved state stays readable in memory; later saves throw StoreError. Closing again does nothing.
    void close();
    // Lets the journal of another connection to a store file grow as far as the store's own before it is folded
    // back into the file.
    static void limitJournal(sqlite3 *db);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const Model &model() const { return *m_model; }
    const QString &path() const { return m_path; }

    // The main thread's context, made on first use.
    Context &viewContext();
    // Another main-thread context over the same store (a sibling of the view context, not its child).
    std::shared_ptr<Context> newContext();
    // A context that lives on a serial queue of its own; use it through perform()/performAndWait(). `ownThread`
    // for work that may block for long (see SerialQueue::Placement).
    std::shared_ptr<Context> newWorkerContext(const QString &label, bool ownThread = false);

    // Called after every successful save, on the saving context's thread.
    Subscription onDidSave(std::function<void(const SaveNotification &)> fn);
    // Runs inside each save's transaction after the objects are written; throwing from it fails the save.
    using SaveHook = std::function<void(sqlite3 *db, const SaveNotification &)>;
    void setSaveHook(SaveHook hook);

    // The saved state. A row comes shared, not copied.
    std::optional<Row> committedRow(const ObjectID &id) const;
    Value committedValue(const ObjectID &id, const QString &key) const;
    std::vector<qint64> keys(const QString &entity) const; // ascending: the store's order
    // Every row of `entity` with its key, ascending: what committedRow() gives for each of keys(), in one pass.
    std::vector<std::pair<qint64, Row>> committedRows(const QString &entity) const;
    bool contains(const ObjectID &id) const;

private:
    friend class Context;

    struct Table
    {
        std::map<qint64, Row> rows;
        qint64 nextKey = 1;
        // The keys of `rows` in order, made again after an insert or delete: every fetch reads them, and walking the
        // map's nodes costs a cache miss a row.
        mutable std::vector<qint64> keys;
        mutable bool keysStale = true;
    };
    struct Write
    {
        enum Kind { Insert, Update, Delete } kind;
        const EntityDesc *entity;
        ObjectID id;
        Row values; // the object's own, shared
        std::vector<bool> changed;
        Row committed; // an update's values as its context last saw them saved
    };

    Store(QString path, std::shared_ptr<const Model> model);
    void openFile();
    // Reads the file's make-up and refuses it before anything is written; returns its schema version.
    int checkFile();
    QStringList readColumn(const QString &sql);
    void takeFile();
    void createSchema(int fileVersion);
    // Reads every row of the file in ranges of keys (readRows), then puts the rows into their tables while it
    // rebuilds the to-many sides from the to-one references read with them and from the join tables (linkRows).
    void load();
    struct ReadRange;
    std::vector<ReadRange> readRows();
    // `threads`: work on a second thread beside this one.
    void linkRows(const std::vector<ReadRange> &ranges, bool threads);
    // Reads the rows of the range's entity whose keys lie in the range through `db`; throws StoreError.
    void readRange(sqlite3 *db, ReadRange &range) const;
    ObjectID newID(const EntityDesc &entity);
    // Writes in one transaction and updates the saved state; updates of rows that are gone are dropped.
    SaveNotification commit(std::vector<Write> writes, bool isMerge, const Context *context);
    void writeRows(const std::vector<Write> &writes);
    // Tells the subscribers, then hands the note to the contexts that merge: the last of them takes it whole, so that
    // a save of thousands of objects is neither copied nor destroyed on the merging context's thread.
    void didSave(SaveNotification notification);
    std::shared_ptr<Context> track(Context *context);
    [[noreturn]] void fail(int code, const QString &what) const;
    void exec(const QString &sql);
    struct Statement;
    Statement &statement(const QString &sql);

    QString m_path;
    std::shared_ptr<const Model> m_model;
    sqlite3 *m_db = nullptr;
    bool m_accepted = false;     // the file passed the checks and may be written
    bool m_foundJournal = false; // a journal with content lay next to the file at opening
    mutable std::mutex m_mutex;
    QHash<QString, Table> m_tables;
    SaveHook m_hook;
    CallbackList<const SaveNotification &> m_didSave;
    std::shared_ptr<Context> m_viewContext;
    std::vector<std::weak_ptr<Context>> m_contexts;
    QHash<QString, std::shared_ptr<Statement>> m_statements;
};

} // namespace tarn::ostore

#include "TestModel.h"

#include "Platform/ObjectStore/Errors.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <functional>
#include <optional>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

// Returns the context's one Profile, or nullptr when the fetch finds none or more than one, so a
// caller's ASSERT_NE catches both a lost row and a duplicated one.
Profile *onlyProfile(Context &context)
{
    const auto all = context.fetch(request(kProfile));
    return all.size() == 1 ? static_cast<Profile *>(all.front()) : nullptr;
}

// Runs `sql` on the file at `path` through a connection of its own.
void runSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // A failing ASSERT here leaves only runSql, not the calling test, which goes on and fails on
    // its own checks.
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *message = nullptr;
    // On success sqlite3_exec leaves message null, so the empty string keeps the stream from
    // receiving a null pointer.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a path that was missing before and after a
    // refused open still compares as unchanged.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ObjectStoreFile, SavedValuesAndRelationshipsComeBackAfterReopening)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("Zoë's box"), 7);
    const QUuid uuid = std::get<QUuid>(p->value(QStringLiteral("uuid")));
    // A timestamp with a milliseconds part checks that the round trip keeps millisecond precision
    // in UTC.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    p->setValue(QStringLiteral("options"), QVariantMap{{QStringLiteral("ServerAliveInterval"), QStringLiteral("15")}});
    p->setValue(QStringLiteral("lastUsed"), when);
    // The explicit length keeps the leading zero byte, so the blob is checked as raw bytes rather
    // than as a C string.
    p->setValue(QStringLiteral("blob"), QByteArray("\0\1\2", 3));
    p->setValue(QStringLiteral("ratio"), 0.25);
    p->setValue(QStringLiteral("autoConnect"), true);
    auto *f1 = c.insert<Forwarding>();
    auto *f2 = c.insert<Forwarding>();
    // One forwarding is linked from the to-one side and one from the to-many side; the size check
    // below expects both to show up on the profile's inverse.
    f1->setToOne(QStringLiteral("profile"), p);
    p->addTo(QStringLiteral("forwardings"), f2);
    auto *work = c.insert<Tag>();
    work->setValue(QStringLiteral("name"), QStringLiteral("work"));
    auto *child = c.insert<Tag>();
    // Only the child gets a parent, so after reloading, the profile's tag must be `work`, with no
    // parent and exactly one child.
    child->setToOne(QStringLiteral("parent"), work);
    p->setToMany(QStringLiteral("tags"), {work});
    EXPECT_EQ(p->toMany(QStringLiteral("forwardings")).size(), 2u);
    EXPECT_EQ(work->toMany(QStringLiteral("profiles")).size(), 1u);
    c.save();
    EXPECT_FALSE(c.hasChanges());
    const ObjectID id = p->objectID();

    t.reopen();
    auto &again = t.view();
    auto *loaded = onlyProfile(again);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->objectID(), id) << "IDs are kept by the file";
    EXPECT_EQ(std::get<QString>(loaded->value(QStringLiteral("name"))), QStringLiteral("Zoë's box"));
    EXPECT_EQ(std::get<QUuid>(loaded->value(QStringLiteral("uuid"))), uuid);
    EXPECT_EQ(std::get<qint64>(loaded->value(QStringLiteral("priority"))), 7);
    // Port was never set, so 22 can only come from the model's default being stored or applied
    // again on load.
    EXPECT_EQ(std::get<qint64>(loaded->value(QStringLiteral("port"))), 22);
    EXPECT_EQ(std::get<bool>(loaded->value(QStringLiteral("autoConnect"))), true);
    EXPECT_EQ(std::get<QDateTime>(loaded->value(QStringLiteral("lastUsed"))), when);
    EXPECT_EQ(std::get<QByteArray>(loaded->value(QStringLiteral("blob"))), QByteArray("\0\1\2", 3));
    EXPECT_EQ(std::get<double>(loaded->value(QStringLiteral("ratio"))), 0.25);
    EXPECT_EQ(std::get<QVariantMap>(loaded->value(QStringLiteral("options"))).value(QStringLiteral("ServerAliveInterval")),
              QStringLiteral("15"));
    // Address was never set and must read back as null, not as an empty string.
    EXPECT_TRUE(isNull(loaded->value(QStringLiteral("address"))));
    EXPECT_EQ(loaded->toMany(QStringLiteral("forwardings")).size(), 2u);
    for (auto *f : loaded->toMany(QStringLiteral("forwardings")))
        EXPECT_EQ(f->toOne(QStringLiteral("profile")), loaded);
    const auto tags = loaded->toMany(QStringLiteral("tags"));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.front()->toOne(QStringLiteral("parent")), nullptr);
    ASSERT_EQ(tags.front()->toMany(QStringLiteral("children")).size(), 1u);
    EXPECT_EQ(tags.front()->toMany(QStringLiteral("profiles")).front(), loaded);
}

// A store of a few thousand profiles is read in ranges of keys by several connections at once when it opens. Whether
// its keys are dense or thinned out by deletes, every row, reference and shared options dictionary comes back as it
// was saved.
TEST(ObjectStoreFile, ALargeStoreComesBackWholeWhetherItsKeysAreDenseOrThinnedOut)
{
    const QVariantMap common{{QStringLiteral("ServerAliveInterval"), QStringLiteral("15")}};
    // keepEvery 1 keeps all 5000 profiles; keepEvery 10 keeps i = 0, 10, …, 4990, which is 500 of
    // them.
    for (const int keepEvery : {1, 10}) {
        SCOPED_TRACE(keepEvery == 1 ? "dense keys" : "thinned-out keys");
        TempStore t;
        auto &c = t.view();
        auto *work = c.insert<Tag>();
        work->setValue(QStringLiteral("name"), QStringLiteral("work"));
        std::vector<Profile *> made;
        for (int i = 0; i < 5000; ++i) {
            auto *p = addProfile(c, QStringLiteral("host-%1").arg(i), i % 7);
            // For example, i = 260 gives 10.0.1.10.example.net.
            p->setValue(QStringLiteral("address"), QStringLiteral("10.0.%1.%2.example.net").arg(i / 250).arg(i % 250));
            p->setValue(QStringLiteral("options"),
                        i % 3 == 0 ? QVariantMap{{QStringLiteral("Port"), QString::number(2000 + i)}} : common);
            for (int k = 0; k < 2; ++k) {
                auto *f = c.insert<Forwarding>();
                // Bind ports are unique per forwarding: i = 3 gives 10006 and 10007.
                f->setValue(QStringLiteral("bindPort"), qint64(10000 + 2 * i + k));
                f->setToOne(QStringLiteral("profile"), p);
            }
            // Every fifth profile is tagged, which is 1000 of the 5000.
            if (i % 5 == 0)
                p->setToMany(QStringLiteral("tags"), {work});
            made.push_back(p);
        }
        // Saving before the deletes puts dense keys into the file, so the later deletes leave real
        // gaps in the key range.
        c.save();
        for (int i = 0; i < 5000; ++i) {
            if (i % keepEvery != 0)
                c.deleteObject(made[size_t(i)]);
        }
        c.save();
        t.reopen();
        // A precondition rather than a result: a smaller file would not exercise the split into
        // several reading connections.
        ASSERT_GE(QFileInfo(t.path()).size(), 256 * 1024) << "the file is large enough to be read by two connections";

        auto &again = t.view();
        const auto profiles = again.fetch(request(kProfile));
        ASSERT_EQ(profiles.size(), size_t(5000 / keepEvery));
        const auto tags = again.fetch(request(kTag));
        ASSERT_EQ(tags.size(), 1u);
        size_t tagged = 0;
        for (auto *object : profiles) {
            // Names are "host-" followed by the index; the five-character prefix is skipped to
            // recover i.
            const int i = textOf(object->value(QStringLiteral("name"))).mid(5).toInt();
            SCOPED_TRACE(i);
            ASSERT_EQ(i % keepEvery, 0);
            EXPECT_EQ(std::get<qint64>(object->value(QStringLiteral("priority"))), i % 7);
            EXPECT_EQ(textOf(object->value(QStringLiteral("address"))),
                      QStringLiteral("10.0.%1.%2.example.net").arg(i / 250).arg(i % 250));
            const QVariantMap own{{QStringLiteral("Port"), QString::number(2000 + i)}};
            EXPECT_EQ(std::get<QVariantMap>(object->value(QStringLiteral("options"))), i % 3 == 0 ? own : common);
            const auto forwardings = object->toMany(QStringLiteral("forwardings"));
            ASSERT_EQ(forwardings.size(), 2u);
            for (auto *f : forwardings) {
                EXPECT_EQ(f->toOne(QStringLiteral("profile")), object);
                const qint64 port = std::get<qint64>(f->value(QStringLiteral("bindPort")));
                // The order of a to-many relationship is not checked, so either port of the pair
                // is accepted.
                EXPECT_TRUE(port == 10000 + 2 * i || port == 10001 + 2 * i) << port;
            }
            const bool isTagged = !object->toMany(QStringLiteral("tags")).empty();
            EXPECT_EQ(isTagged, i % 5 == 0);
            tagged += isTagged ? 1 : 0;
        }
        // With keepEvery 10, every kept index is also a multiple of 5, so all 500 profiles are
        // tagged; with dense keys the count is 1000.
        EXPECT_EQ(tags.front()->toMany(QStringLiteral("profiles")).size(), tagged);
        // Deleted profiles took their forwardings with them, so exactly two remain for each
        // surviving profile.
        EXPECT_EQ(again.fetch(request(kForwarding)).size(), 2 * profiles.size());
        // The keys the opening kept are the rows', in order; a second fetch walks them to the same objects.
        std::vector<qint64> keys;
        for (auto *object : profiles)
            keys.push_back(object->objectID().key);
        EXPECT_EQ(t.store->keys(kProfile), keys);
        // A second fetch must return the very same object pointers, not new copies of the rows.
        EXPECT_EQ(again.fetch(request(kProfile)), profiles);

        // Profiles that read one dictionary share it until one of them changes it.
        std::vector<ManagedObject *> sharing;
        for (auto *object : profiles) {
            if (std::get<QVariantMap>(object->value(QStringLiteral("options"))) == common)
                sharing.push_back(object);
        }
        // At least two sharers are needed for a change to one of them to be observable on another.
        ASSERT_GE(sharing.size(), 2u);
        QVariantMap changed = common;
        changed.insert(QStringLiteral("Compression"), QStringLiteral("yes"));
        sharing[0]->setValue(QStringLiteral("options"), changed);
        // The change to sharing[0] must not leak into another profile that loaded an equal
        // dictionary.
        EXPECT_EQ(std::get<QVariantMap>(sharing[1]->value(QStringLiteral("options"))), common);
        again.save();
        t.reopen();
        size_t changedCount = 0;
        for (auto *object : t.view().fetch(request(kProfile)))
            changedCount += std::get<QVariantMap>(object->value(QStringLiteral("options"))) == changed ? 1 : 0;
        // Exactly one profile in the file carries the changed dictionary after the save.
        EXPECT_EQ(changedCount, 1u);
    }
}

TEST(ObjectStoreFile, DeletesAndUpdatesReachTheFile)
{
    TempStore t;
    auto &c = t.view();
    auto *a = addProfile(c, QStringLiteral("a"));
    auto *b = addProfile(c, QStringLiteral("b"));
    auto *tag = c.insert<Tag>();
    a->setToMany(QStringLiteral("tags"), {tag});
    b->setToMany(QStringLiteral("tags"), {tag});
    auto *f = c.insert<Forwarding>();
    f->setToOne(QStringLiteral("profile"), a);
    c.save();
    c.deleteObject(a); // cascades to its forwarding, nullifies the tag's side
    b->setValue(QStringLiteral("name"), QStringLiteral("b2"));
    c.save();

    t.reopen();
    auto &again = t.view();
    // Only b remains, under its new name, so the delete and the update landed in the same file.
    EXPECT_EQ(names(again.fetch(request(kProfile))), QStringList{QStringLiteral("b2")});
    EXPECT_EQ(again.count(request(kForwarding)), 0);
    const auto tags = again.fetch(request(kTag));
    ASSERT_EQ(tags.size(), 1u);
    // The tag keeps its link to b while a's side of the link is gone.
    EXPECT_EQ(tags.front()->toMany(QStringLiteral("profiles")).size(), 1u);
}

TEST(ObjectStoreFile, SchemaVersionIsKeptAndANewerFileIsRefused)
{
    TempStore t;
    // Closes the store so the file can be opened again with a different model.
    t.store.reset();
    auto newer = makeModel(3);
    Store::open(t.path(), newer).reset(); // an upgrade adds what is missing and records the version
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(t.path().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    try {
        // A version-2 model must not open a file recorded at version 3; the error has to carry the
        // path.
        Store::open(t.path(), makeModel(2));
        FAIL() << "an older model opened a newer store";
    } catch (const StoreError &error) {
        EXPECT_EQ(error.code(), StoreError::OpenFailed);
        EXPECT_TRUE(error.message().contains(t.path()));
    }
}

TEST(ObjectStoreFile, AFileThatIsNotAStoreOrCannotBeOpenedIsAnErrorNamingThePath)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.sqlite"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of one repeated character give no valid SQLite header.
    file.write(QByteArray(4096, 'x'));
    file.close();
    // The parent "file" is created as a regular file, so nothing can be opened at a path beneath
    // it.
    const QString blocked = dir.filePath(QStringLiteral("file/inside/a/file.sqlite"));
    QFile(dir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
    for (const QString &path : {junk, blocked}) {
        try {
            Store::open(path, makeModel());
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const StoreError &error) {
            EXPECT_EQ(error.code(), StoreError::OpenFailed);
            EXPECT_TRUE(error.message().contains(path)) << error.what();
        }
    }
    QFile check(junk);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // Refusing the junk file must not have rewritten or truncated it.
    EXPECT_EQ(check.readAll(), QByteArray(4096, 'x')) << "the bad file was left as it was";
}

TEST(ObjectStoreFile, ADatabaseOfAnotherKindOrANewerStoreIsRefusedAndLeftAsItWas)
{
    struct Case
    {
        // Labels the case in failure messages.
        const char *what;
        // Prepares the database at the given path before the store opens it.
        std::function<void(const QString &path)> make;
        // Whether Store::open must accept the file and let a save go through.
        bool accepted;
    };
    const Case cases[] = {
        {"another program's database",
         [](const QString &p) {
             runSql(p, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'mine')");
         },
         false},
        {"a table named like an entity but keyed otherwise",
         [](const QString &p) { runSql(p, "CREATE TABLE Profile (name TEXT PRIMARY KEY); INSERT INTO Profile VALUES ('x')"); },
         false},
        {"a store of a newer version, journalled the classic way",
         [](const QString &p) {
             Store::open(p, makeModel(1)).reset();
             // Leaving WAL mode removes the journal files, so the checks below show that the
             // refused open did not create new ones.
             runSql(p, "PRAGMA journal_mode=DELETE; PRAGMA user_version=2");
         },
         false},
        // What is accepted: a new store, and a store that holds other tables beside its own (the sync's).
        {"an empty file", [](const QString &p) { QFile(p).open(QIODevice::WriteOnly); }, true},
        {"a database without tables", [](const QString &p) { runSql(p, "CREATE TABLE t (x); DROP TABLE t"); }, true},
        {"a store with other tables too",
         [](const QString &p) {
             Store::open(p, makeModel(1)).reset();
             runSql(p, "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT)");
         },
         true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TarnSSH.sqlite"));
        c.make(path);
        // A snapshot of the bytes, so a refused open can be shown to have written nothing.
        const QByteArray before = contentsOf(path);
        if (c.accepted) {
            auto store = Store::open(path, makeModel(1));
            addProfile(store->viewContext(), QStringLiteral("saved"));
            store->viewContext().save();
            // The store is closed before the file is opened again to read back what was saved.
            store.reset();
            EXPECT_EQ(names(Store::open(path, makeModel(1))->viewContext().fetch(request(kProfile))),
                      QStringList{QStringLiteral("saved")})
                << c.what;
            continue;
        }
        try {
            Store::open(path, makeModel(1));
            ADD_FAILURE() << "opened " << c.what;
        } catch (const StoreError &error) {
            EXPECT_EQ(error.code(), StoreError::OpenFailed) << c.what;
            EXPECT_TRUE(error.message().startsWith(u"Cannot open the store at " % path % u": ")) << error.what();
        }
        EXPECT_EQ(contentsOf(path), before) << c.what << ": nothing may be written to a refused file";
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-shm"))) << c.what;
    }
}

TEST(ObjectStoreFile, ClosingFoldsTheJournalIntoTheFileSoThatACopyOfTheFileHoldsEverySave)
{
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("a"));
    addProfile(c, QStringLiteral("b"));
    c.save();
    // Another connection stays open on the file, as the sync's does, so closing is not the file's last close.
    sqlite3 *other = nullptr;
    // A second connection keeps the file open, so any checkpoint at close must come from the store
    // itself and not from SQLite's last-close cleanup.
    ASSERT_EQ(sqlite3_open(t.path().toUtf8().constData(), &other), SQLITE_OK);
    t.store->close();
    // An empty journal means every save was folded into the main file before the copy is taken.
    EXPECT_EQ(QFileInfo(t.path() + QStringLiteral("-wal")).size(), 0);

    QTemporaryDir backup;
    const QString copy = backup.filePath(QStringLiteral("TarnSSH.sqlite"));
    // Only the main file is copied, so the copy holds the saves only if the checkpoint took place.
    ASSERT_TRUE(QFile::copy(t.path(), copy));
    // The other connection is closed only after the copy, so it stays open throughout the
    // checkpoint and the copy.
    sqlite3_close(other);
    EXPECT_EQ(names(Store::open(copy, t.model)->viewContext().fetch(request(kProfile, {}, {{QStringLiteral("name")}}))),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // The objects stay readable; a later save fails and keeps its changes; closing again does nothing.
    EXPECT_EQ(c.count(request(kProfile)), 2);
    // After close, objects already loaded can still be counted, but a new save must throw and keep
    // its changes pending.
    addProfile(c, QStringLiteral("late"));
    EXPECT_THROW(c.save(), StoreError);
    EXPECT_TRUE(c.hasChanges());
    t.store->close();
}

// The page size of the file at `path`, read through a connection of its own.
static int pageSizeOf(const QString &path)
{
    // Returns 0 when the file cannot be opened or queried, so the caller's comparison fails
    // instead of crashing.
    sqlite3 *db = nullptr;
    int size = 0;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            size = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    // Closed even when sqlite3_open failed, because SQLite can hand back a connection handle on
    // failure too.
    sqlite3_close(db);
    return size;
}

TEST(ObjectStoreFile, ANewFileTakesSmallPagesAndAFileWithLargerOnesKeepsThemAndItsObjects)
{
    TempStore fresh;
    addProfile(fresh.view(), QStringLiteral("new"));
    fresh.view().save();
    fresh.store->close();
    // A store created from nothing gets 1024-byte pages.
    EXPECT_EQ(pageSizeOf(fresh.path()), 1024);

    // A store written with 4 KiB pages, as every store was made before.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TarnSSH.sqlite"));
    // The page size is set before the first table exists, so it takes effect; dropping the table
    // leaves an empty database with 4096-byte pages.
    runSql(path, "PRAGMA page_size=4096; CREATE TABLE t (x); DROP TABLE t");
    auto model = makeModel();
    {
        auto store = Store::open(path, model);
        // 300 separate saves, one per profile, grow the file across many pages under the old page
        // size.
        for (int i = 0; i < 300; ++i) {
            // Zero-padding to three digits (7 becomes p007) makes the text order of names match
            // their numbers, so the first and last names below are p000 and p300.
            addProfile(store->viewContext(), QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')));
            store->viewContext().save();
        }
    }
    ASSERT_EQ(pageSizeOf(path), 4096);
    auto reopened = Store::open(path, model);
    addProfile(reopened->viewContext(), QStringLiteral("p300"));
    reopened->viewContext().save();
    reopened.reset();
    // Reopening and saving with the store must not convert the file to the smaller page size.
    EXPECT_EQ(pageSizeOf(path), 4096);
    const auto all = names(Store::open(path, model)->viewContext().fetch(request(kProfile, {}, {{QStringLiteral("name")}})));
    ASSERT_EQ(all.size(), 301);
    EXPECT_EQ(all.front(), QStringLiteral("p000"));
    EXPECT_EQ(all.back(), QStringLiteral("p300"));
}

TEST(ObjectStoreFile, KillingTheProcessDuringSavesLeavesAWholeStore)
{
    TempStore t;
    // Only the child will hold the store, so the kill leaves no other connection behind.
    t.store.reset();
    int ready[2];
    // The child writes one byte into the pipe once its sixth save has committed.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child closes its read end; the parent closes its write end, so the parent's read
        // returns 0 if the child ends early.
        close(ready[0]);
        try {
            auto store = Store::open(t.path(), t.model);
            auto &c = store->viewContext();
            // Loops until killed, so the kill lands in the middle of some save.
            for (int round = 0;; ++round) {
                // Each save adds a profile with exactly three forwardings and renames every earlier one.
                for (auto *p : c.fetch(request(kProfile)))
                    p->setValue(QStringLiteral("user"), QString::number(round));
                auto *p = addProfile(c, QString::number(round));
                for (int i = 0; i < 3; ++i)
                    c.insert<Forwarding>()->setToOne(QStringLiteral("profile"), p);
                c.save();
                // Round 5 is the sixth save, which is why at least six profiles must be found
                // later.
                if (round == 5)
                    (void)!write(ready[1], "r", 1);
            }
        } catch (...) {
        }
        // _exit leaves the child without running the parent's exit handlers or test teardown; it
        // is reached only if something threw.
        _exit(1);
    }
    close(ready[1]);
    char byte = 0;
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    kill(child, SIGKILL); // reaped before any check can end the case
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // got is 0 if the child exited before signalling, which means fewer than six saves are known
    // to have committed.
    ASSERT_EQ(got, 1) << "the child stopped before its sixth save";
    EXPECT_TRUE(WIFSIGNALED(status));

    // Reopens in the parent after the child is gone, so recovery runs on the file as the kill left
    // it.
    t.open();
    auto &c = t.view();
    const auto profiles = c.fetch(request(kProfile));
    ASSERT_GE(profiles.size(), 6u);
    QString user;
    // The renaming runs before each new profile is added, so the newest profile never has a user,
    // and all the others share the value of the last save that committed.
    for (auto *p : profiles) {
        EXPECT_EQ(p->toMany(QStringLiteral("forwardings")).size(), 3u);
        const QString u = textOf(p->value(QStringLiteral("user")));
        if (user.isEmpty())
            user = u;
        // Skips the newest profile and any profile without a user, leaving the others to be
        // compared with the first value seen.
        if (!u.isEmpty() && p != profiles.back()) {
            EXPECT_EQ(u, user) << "every earlier profile was renamed in the same save";
        }
    }
    // Three forwardings per profile and none left over, so no save was half applied.
    EXPECT_EQ(c.count(request(kForwarding)), int(profiles.size() * 3));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(t.path().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    // Checks the file's structure as well as its contents.
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(ObjectStoreFile, ASaveHookRunsInsideTheTransactionAndCanFailTheSave)
{
    TempStore t;
    auto &c = t.view();
    std::vector<bool> merges;
    // The hook gets the store's own connection, so its writes join the save's transaction and
    // commit or roll back with it.
    t.store->setSaveHook([&](sqlite3 *db, const SaveNotification &n) {
        merges.push_back(n.isMerge);
        // The hook's own table records one row per hook call that reaches the file.
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS hooklog (n INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "INSERT INTO hooklog VALUES (1)", nullptr, nullptr, nullptr);
        for (const auto &change : n.inserted) {
            // Throwing from the hook must abort the whole save, including the row just inserted.
            if (textOf(change.values.value(QStringLiteral("name"))) == QStringLiteral("refuse"))
                throw StoreError(StoreError::SaveFailed, QStringLiteral("refused"));
        }
    });
    addProfile(c, QStringLiteral("kept"));
    // save(true) shows up in the hook as isMerge, so the recorded flags are {true, false}.
    c.save(true);
    addProfile(c, QStringLiteral("refuse"));
    EXPECT_THROW(c.save(), StoreError);
    EXPECT_TRUE(c.hasChanges()) << "a failed save keeps the changes";
    // Discards the refused profile so it is not saved on reopen.
    c.rollback();
    EXPECT_EQ(merges, (std::vector<bool>{true, false}));

    t.reopen();
    EXPECT_EQ(names(t.view().fetch(request(kProfile))), QStringList{QStringLiteral("kept")});
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(t.path().toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM hooklog", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Only the first save's hook row survives; the refused save's row went with its transaction.
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << "the refused save's hook write was rolled back";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

namespace {

// Writes beyond `bytes` fail for this process while it lives (the kernel's file size limit, which stands for a
// full disk: a write that finds no room fails the same way for SQLite).
class FileSizeLimit
{
public:
    // Saves the current limit and ignores SIGXFSZ; otherwise exceeding the limit would kill the
    // process instead of failing the write.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; the hard limit stays, so the destructor is allowed to
        // raise the soft one again.
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit and the earlier signal handler.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limit found at construction.
    rlimit m_saved{};
    // The SIGXFSZ handler found at construction.
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// A save that cannot reach the file says why in words that say what to do, and names the file. A file deleted or
// replaced while the store is open is found before anything is written: the open connection would go on writing
// into a file that nothing reads again.
TEST(ObjectStoreFile, ASaveThatCannotReachTheFileSaysWhyAndWritesNothing)
{
    const struct
    {
        const char *name;
        // Damages the store's file after the first save; empty for the refused-write case.
        std::function<void(TempStore &)> spoil;
        // Text the error message must contain.
        const char *says;
    } cases[] = {
        {"deleted", [](TempStore &t) { ASSERT_TRUE(QFile::remove(t.path())); },
         "the file was deleted while the program was running; nothing was saved"},
        {"replaced",
         [](TempStore &t) {
             // The copy is renamed over the store's path, so the path names a new file while the
             // open connection still writes to the old one.
             const QString other = t.dir.filePath(QStringLiteral("other.sqlite"));
             ASSERT_TRUE(QFile::copy(t.path(), other));
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(t.path()).constData()), 0);
         },
         "the file was replaced by another one while the program was running; nothing was saved"},
        // The file size limit makes the kernel refuse the write as an error of the file, not as a full disk.
        {"refused write", {}, "the disk reported an error while writing: check the disk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempStore t;
        auto &view = t.view();
        addProfile(view, QStringLiteral("kept"));
        view.save();
        // Runs after the first save so that "kept" is already in the file before it is damaged.
        if (c.spoil)
            c.spoil(t);
        addProfile(view, QStringLiteral("lost"));
        try {
            // Held in the try block, so the limit applies to the save alone and is lifted during
            // unwinding, before the checks in the handler run.
            std::optional<FileSizeLimit> full;
            // A 1-byte limit makes any write that reaches past a file's first byte fail.
            if (!c.spoil)
                full.emplace(1);
            view.save();
            ADD_FAILURE() << "the save went through";
        } catch (const StoreError &error) {
            EXPECT_EQ(error.code(), StoreError::SaveFailed);
            EXPECT_TRUE(error.message().startsWith(u"Cannot save to the store at " % t.path() % u": "))
                << qPrintable(error.message());
            EXPECT_TRUE(error.message().contains(QLatin1String(c.says))) << qPrintable(error.message());
            // The SQL statement that failed must not appear in the message meant for the user.
            EXPECT_FALSE(error.message().contains(QLatin1String("COMMIT"))) << "the statement is for the log";
        }
        // Every case must leave "lost" pending in the view.
        EXPECT_TRUE(view.hasChanges()) << "a failed save keeps the changes";
    }
}

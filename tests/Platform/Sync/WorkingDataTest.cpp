/*
 * Exercises the sync working store against a real SQLite file in a temporary directory. Database
 * opens that file and can hand out a second Connection to it. writeTextKeyedTables fills it with
 * the older text-keyed layout. Each test builds a WorkingData on the connection and calls
 * createTables before anything else, then checks through WorkingData's own getters: that every old
 * record carried over, that an identifier moves to its newest key and a key holds one identifier,
 * that a rolled-back transaction leaves nothing referred to, and that rows another connection
 * inserts between a lookup and an insert are taken over without an error.
 */
#include "Platform/Sync/WorkingData.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string_view>
#include <vector>

using namespace tarn::sync;

namespace {

// Two stores (kA, kB), two profiles, a deleted object, a forwarding and a tag; the same text is
// spelled out literally in the SQL of writeTextKeyedTables, so a change here must be made there
// too.
const QString kA = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");
const QString kB = QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002");
const QString kP1 = QStringLiteral("11111111-0000-4000-8000-000000000001");
const QString kP2 = QStringLiteral("22222222-0000-4000-8000-000000000002");
const QString kGone = QStringLiteral("33333333-0000-4000-8000-000000000003");
const QString kF1 = QStringLiteral("44444444-0000-4000-8000-000000000004");
const QString kT1 = QStringLiteral("55555555-0000-4000-8000-000000000005");

// A store file on disk with its own connection.
struct Database
{
    // The destructor body closes the connection before dir's destructor deletes the directory
    // together with the store file.
    QTemporaryDir dir;
    sqlite3 *db = nullptr;

    Database()
    {
        // QFile::encodeName gives the path in the local 8-bit encoding that sqlite3_open takes; a
        // failed open is reported, but construction goes on with whatever handle SQLite returned.
        EXPECT_EQ(sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("TarnSSH.sqlite"))).constData(), &db),
                  SQLITE_OK);
    }
    ~Database() { sqlite3_close(db); }
    // A second connection to the same file.
    struct Connection
    {
        sqlite3 *db = nullptr;
        explicit Connection(Database &d)
        {
            // sqlite3_db_filename yields the file path of the first connection's main database, so
            // this connection opens the very same file.
            EXPECT_EQ(sqlite3_open(sqlite3_db_filename(d.db, "main"), &db), SQLITE_OK);
        }
        ~Connection() { sqlite3_close(db); }
    };
    void run(const char *sql)
    {
        char *message = nullptr;
        // An ASSERT in this void helper returns only from run, and SQLite's error text is attached
        // to the failure message.
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    }
    bool hasTable(const char *name)
    {
        sqlite3_stmt *s = nullptr;
        // Only rows of type 'table' count, so an index of the same name reports false.
        sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
        const bool found = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_finalize(s);
        return found;
    }
};

// The working tables as the first layout wrote them, every identifier and name as text in each row: two stores'
// stamps, an object that was deleted (stamped and tombstoned, no longer mapped), members present and removed.
void writeTextKeyedTables(Database &d)
{
    // Every entity, identifier, property and store column is TEXT here, which is the layout
    // createTables must convert.
    d.run("CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE sync_gid (entity TEXT, key INTEGER, gid TEXT, PRIMARY KEY (entity, key));"
          "CREATE UNIQUE INDEX sync_gid_by_gid ON sync_gid (entity, gid);"
          "CREATE TABLE sync_stamp (entity TEXT, gid TEXT, property TEXT, g INTEGER, store TEXT,"
          " PRIMARY KEY (entity, gid, property));"
          "CREATE TABLE sync_member (entity TEXT, gid TEXT, rel TEXT, member TEXT, present INTEGER,"
          " g INTEGER, store TEXT, PRIMARY KEY (entity, gid, rel, member));"
          "CREATE TABLE sync_tombstone (entity TEXT, gid TEXT, g INTEGER, store TEXT, PRIMARY KEY (entity, gid));"
          "CREATE TABLE sync_applied (store TEXT, revision INTEGER, PRIMARY KEY (store, revision));"
          "CREATE TABLE sync_baseline_applied (name TEXT PRIMARY KEY);"
          "CREATE TABLE sync_coverage (store TEXT PRIMARY KEY, revision INTEGER);"
          "CREATE TABLE sync_pending (revision INTEGER PRIMARY KEY, g INTEGER, body BLOB);"
          "CREATE TABLE sync_published (name TEXT PRIMARY KEY, digest BLOB);");
    // The object 33333333 has stamps and a tombstone but no sync_gid row, which is how a deleted
    // object looks; the two member rows are one present (stamped 7 by A) and one removed (stamped
    // 8 by B).
    d.run("INSERT INTO sync_meta VALUES ('storeId', 'AAAAAAAA-0000-4000-8000-000000000001'), ('lamport', '9'),"
          " ('revision', '4'), ('leeched', '1');"
          "INSERT INTO sync_gid VALUES ('Profile', 1, '11111111-0000-4000-8000-000000000001'),"
          " ('Profile', 2, '22222222-0000-4000-8000-000000000002'),"
          " ('Forwarding', 1, '44444444-0000-4000-8000-000000000004'),"
          " ('Tag', 7, '55555555-0000-4000-8000-000000000005');"
          "INSERT INTO sync_stamp VALUES"
          " ('Profile', '11111111-0000-4000-8000-000000000001', 'name', 3, 'AAAAAAAA-0000-4000-8000-000000000001'),"
          " ('Profile', '11111111-0000-4000-8000-000000000001', 'port', 5, 'BBBBBBBB-0000-4000-8000-000000000002'),"
          " ('Profile', '22222222-0000-4000-8000-000000000002', 'name', 4, 'AAAAAAAA-0000-4000-8000-000000000001'),"
          " ('Profile', '33333333-0000-4000-8000-000000000003', 'name', 2, 'BBBBBBBB-0000-4000-8000-000000000002'),"
          " ('Forwarding', '44444444-0000-4000-8000-000000000004', 'profile', 6,"
          " 'AAAAAAAA-0000-4000-8000-000000000001');"
          "INSERT INTO sync_member VALUES"
          " ('Profile', '11111111-0000-4000-8000-000000000001', 'tags', '55555555-0000-4000-8000-000000000005', 1, 7,"
          " 'AAAAAAAA-0000-4000-8000-000000000001'),"
          " ('Profile', '22222222-0000-4000-8000-000000000002', 'tags', '55555555-0000-4000-8000-000000000005', 0, 8,"
          " 'BBBBBBBB-0000-4000-8000-000000000002');"
          "INSERT INTO sync_tombstone VALUES"
          " ('Profile', '33333333-0000-4000-8000-000000000003', 9, 'AAAAAAAA-0000-4000-8000-000000000001');"
          "INSERT INTO sync_applied VALUES ('BBBBBBBB-0000-4000-8000-000000000002', 1),"
          " ('BBBBBBBB-0000-4000-8000-000000000002', 2);"
          "INSERT INTO sync_baseline_applied VALUES ('5_X_BBBBBBBB.mrwbaseline');"
          "INSERT INTO sync_coverage VALUES ('BBBBBBBB-0000-4000-8000-000000000002', 1);"
          "INSERT INTO sync_pending VALUES (4, 9, x'7B7D');"
          "INSERT INTO sync_published VALUES ('8_AAAAAAAA-0000-4000-8000-000000000001_3.mrwevent', x'0102');");
}

// createTables on a store in the old layout must convert it in place and keep every row readable
// through the new API.
TEST(WorkingDataTest, TablesOfTheFirstLayoutComeOverWithEveryRecord)
{
    Database d;
    writeTextKeyedTables(d);
    WorkingData wd(d.db);
    wd.createTables();

    // The four tables that stored identifiers as text in each row are gone after conversion.
    for (const char *old : {"sync_gid", "sync_stamp", "sync_member", "sync_tombstone"})
        EXPECT_FALSE(d.hasTable(old)) << old;
    EXPECT_FALSE(d.hasTable("sync_meta_by_key"));

    EXPECT_EQ(wd.meta(QStringLiteral("storeId")), kA);
    EXPECT_EQ(wd.metaNumber(QStringLiteral("lamport")), 9);
    EXPECT_EQ(wd.metaNumber(QStringLiteral("revision")), 4);

    // Rows come back ordered by local key, with only Profile's two mappings and not the Forwarding
    // or Tag one.
    const auto profiles = wd.globalIdentifiers(QStringLiteral("Profile"));
    EXPECT_EQ(profiles, (std::vector<std::pair<qint64, QString>>{{1, kP1}, {2, kP2}}));
    EXPECT_EQ(wd.globalIdentifier(QStringLiteral("Forwarding"), 1), kF1);
    EXPECT_EQ(wd.localKey(QStringLiteral("Tag"), kT1), 7);
    // localKey answers 0 when an identifier has no mapping, here because the object was deleted
    // and never mapped.
    EXPECT_EQ(wd.localKey(QStringLiteral("Profile"), kGone), 0) << "a deleted object keeps no key";
    EXPECT_EQ(wd.localKey(QStringLiteral("Forwarding"), kP1), 0) << "identifiers are per entity";

    EXPECT_EQ(wd.stamp(QStringLiteral("Profile"), kP1, QStringLiteral("name")), (Stamp{3, kA}));
    EXPECT_EQ(wd.stamp(QStringLiteral("Profile"), kP1, QStringLiteral("port")), (Stamp{5, kB}));
    // The deleted object keeps its stamp although it has no key, because stamps are stored by
    // identifier.
    EXPECT_EQ(wd.stamp(QStringLiteral("Profile"), kGone, QStringLiteral("name")), (Stamp{2, kB}));
    EXPECT_EQ(wd.stamp(QStringLiteral("Forwarding"), kF1, QStringLiteral("profile")), (Stamp{6, kA}));
    EXPECT_FALSE(wd.stamp(QStringLiteral("Profile"), kP2, QStringLiteral("port")));
    EXPECT_EQ(wd.stamps(QStringLiteral("Profile"), kP1).size(), 2u);
    // kP1 has its port stamped by kB, so it has stamps from a store other than kA; kP2's only
    // stamp is kA's.
    EXPECT_TRUE(wd.hasStampsFromOthers(QStringLiteral("Profile"), kP1, kA));
    EXPECT_FALSE(wd.hasStampsFromOthers(QStringLiteral("Profile"), kP2, kA));
    // kB stamped two properties: kP1's port, then kGone's name, in that order; kA stamped three
    // (kP1 name, kP2 name, kF1 profile).
    const auto byB = wd.stampsBy(kB);
    ASSERT_EQ(byB.size(), 2u);
    EXPECT_EQ(byB[0].id, kP1);
    EXPECT_EQ(byB[0].property, QStringLiteral("port"));
    EXPECT_EQ(byB[1].id, kGone);
    EXPECT_EQ(wd.stampsBy(kA).size(), 3u);

    // member returns a record even for a removed member, with present false and the stamp of the
    // removal.
    const auto present = wd.member(QStringLiteral("Profile"), kP1, QStringLiteral("tags"), kT1);
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->present);
    EXPECT_EQ(present->stamp, (Stamp{7, kA}));
    const auto removed = wd.member(QStringLiteral("Profile"), kP2, QStringLiteral("tags"), kT1);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->present);
    EXPECT_EQ(removed->stamp, (Stamp{8, kB}));
    // presentMembers leaves out removed members, so kP2's list is empty while allMembers still
    // counts both rows.
    EXPECT_EQ(wd.presentMembers(QStringLiteral("Profile"), kP1, QStringLiteral("tags")), QStringList{kT1});
    EXPECT_TRUE(wd.presentMembers(QStringLiteral("Profile"), kP2, QStringLiteral("tags")).isEmpty());
    EXPECT_EQ(wd.allMembers().size(), 2u);

    // The tombstone keeps the stamp the deletion got: generation 9 by kA.
    EXPECT_EQ(wd.tombstone(QStringLiteral("Profile"), kGone), (Stamp{9, kA}));
    EXPECT_FALSE(wd.tombstone(QStringLiteral("Profile"), kP1));
    ASSERT_EQ(wd.allTombstones().size(), 1u);
    EXPECT_EQ(wd.allTombstones()[0].id, kGone);

    EXPECT_EQ(wd.appliedRevisions(kB), (std::vector<qint64>{1, 2}));
    EXPECT_TRUE(wd.isBaselineApplied(QStringLiteral("5_X_BBBBBBBB.mrwbaseline")));
    EXPECT_EQ(wd.coverage().value(kB), 1);
    ASSERT_EQ(wd.pending().size(), 1u);
    EXPECT_EQ(wd.pending()[0].body, QByteArray("{}"));
    // The published name is built with QStringBuilder's % from kA to match the row written as
    // text.
    EXPECT_EQ(wd.publishedDigest(u"8_" % kA % u"_3.mrwevent"), QByteArray("\x01\x02"));

    // A save recorded from now on keeps its body packed, and reads back as it was given, after the earlier one.
    const QByteArray body = QByteArray(R"({"changes":[{"entity":"Profile","attrs":{"name":"x"}}]})").repeated(20);
    // Fields are revision, global count and body; the new revision 5 sorts after the carried-over
    // revision 4.
    wd.addPending({5, 10, body});
    ASSERT_EQ(wd.pending().size(), 2u);
    EXPECT_EQ(wd.pending()[0].body, QByteArray("{}"));
    EXPECT_EQ(wd.pending()[1].revision, 5);
    EXPECT_EQ(wd.pending()[1].globalCount, 10);
    EXPECT_EQ(wd.pending()[1].body, body);
    // Pending saves are removed by revision number, leaving only revision 5.
    wd.removePending(4);
    EXPECT_EQ(wd.pending().size(), 1u);

    // Opening again changes nothing, and the records carried over are written in place.
    WorkingData again(d.db);
    // A second createTables on an already converted store must neither fail nor lose rows.
    again.createTables();
    // Overwriting kP1's name leaves two stamps, so the carried-over row was updated rather than a
    // duplicate added.
    again.setStamp(QStringLiteral("Profile"), kP1, QStringLiteral("name"), {10, kB});
    // Marking the member removed empties kP1's present list, so setMember also replaces the
    // carried-over row.
    again.setMember({QStringLiteral("Profile"), kP1, QStringLiteral("tags"), kT1, false, {11, kB}});
    EXPECT_EQ(again.stamp(QStringLiteral("Profile"), kP1, QStringLiteral("name")), (Stamp{10, kB}));
    EXPECT_EQ(again.stamps(QStringLiteral("Profile"), kP1).size(), 2u);
    EXPECT_TRUE(again.presentMembers(QStringLiteral("Profile"), kP1, QStringLiteral("tags")).isEmpty());
    EXPECT_EQ(again.globalIdentifiers(QStringLiteral("Profile")).size(), 2u);
}

// Keys and identifiers are one-to-one per entity: mapping either side to a new partner drops the
// old mapping.
TEST(WorkingDataTest, AnIdentifierFollowsItsNewestObjectAndAKeyHoldsOneIdentifier)
{
    Database d;
    WorkingData wd(d.db);
    wd.createTables();
    const QString profile = QStringLiteral("Profile");
    // The stamp is written before kP1 has any key, which works because stamps are stored by
    // identifier and not by key.
    wd.setStamp(profile, kP1, QStringLiteral("name"), {1, kA});
    wd.setGlobalIdentifier(profile, 1, kP1);
    wd.setGlobalIdentifier(profile, 2, kP2);
    // A copy that kept kP1's uuid, saved as key 3: the identifier moves, its stamps with it.
    wd.setGlobalIdentifier(profile, 3, kP1);
    // Key 1 loses its identifier when kP1 moves to key 3, and the stamp written earlier is still
    // found.
    EXPECT_EQ(wd.localKey(profile, kP1), 3);
    EXPECT_TRUE(wd.globalIdentifier(profile, 1).isEmpty());
    EXPECT_EQ(wd.stamp(profile, kP1, QStringLiteral("name")), (Stamp{1, kA}));
    // Key 2 takes another identifier: the one it had lets go of it.
    wd.setGlobalIdentifier(profile, 2, kGone);
    // kP2 is left with no key at all once key 2 points at kGone.
    EXPECT_EQ(wd.localKey(profile, kP2), 0);
    EXPECT_EQ(wd.globalIdentifier(profile, 2), kGone);
    // Removing key 3's mapping unmaps kP1, so only key 2 with kGone remains.
    wd.removeGlobalIdentifier(profile, 3);
    EXPECT_EQ(wd.localKey(profile, kP1), 0);
    EXPECT_EQ(wd.globalIdentifiers(profile), (std::vector<std::pair<qint64, QString>>{{2, kGone}}));
    // Removing what is not there, and asking about names never written, are no-ops.
    wd.removeGlobalIdentifier(QStringLiteral("Nothing"), 1);
    EXPECT_FALSE(wd.stamp(QStringLiteral("Nothing"), kP1, QStringLiteral("name")));
    EXPECT_FALSE(wd.hasStampsFromOthers(QStringLiteral("Nothing"), kP1, kA));
    EXPECT_TRUE(wd.stampsBy(QStringLiteral("nobody")).empty());
}

// transaction runs the lambda, and the exception it throws must come out of transaction after the
// work is rolled back.
TEST(WorkingDataTest, WhatARolledBackTransactionAddedIsNotReferredToLater)
{
    Database d;
    WorkingData wd(d.db);
    wd.createTables();
    EXPECT_THROW(wd.transaction([&] {
        // This write creates entries for Profile, name and kP1 that the rollback then removes.
        wd.setStamp(QStringLiteral("Profile"), kP1, QStringLiteral("name"), {1, kA});
        throw std::runtime_error("fails");
    }),
                 std::runtime_error);
    // These take the numbers the rolled-back names and object had.
    wd.setStamp(QStringLiteral("Forwarding"), kF1, QStringLiteral("port"), {2, kB});
    wd.setStamp(QStringLiteral("Profile"), kP1, QStringLiteral("name"), {3, kA});
    // Each stamp reads back under its own entity and property, so nothing was filed under an entry
    // that the rollback took away.
    EXPECT_EQ(wd.stamp(QStringLiteral("Forwarding"), kF1, QStringLiteral("port")), (Stamp{2, kB}));
    EXPECT_EQ(wd.stamp(QStringLiteral("Profile"), kP1, QStringLiteral("name")), (Stamp{3, kA}));
    EXPECT_EQ(wd.stamps(QStringLiteral("Profile"), kP1).size(), 1u);
    // Only the later Profile stamp counts for kA; the rolled-back one left no row behind.
    EXPECT_EQ(wd.stampsBy(kA).size(), 1u);
}

// Outside a transaction, as when a leech maps local objects, a save on the store's own connection may record the
// same entity and object between this connection's lookup and its insert. The hook makes that happen every time:
// when this connection starts the insert, the other one has just committed the row.
TEST(WorkingDataTest, ANameOrObjectAnotherConnectionAddsMeanwhileIsTakenAsItIs)
{
    Database d;
    WorkingData wd(d.db);
    wd.createTables();
    // The second connection stands for the store's own connection that saves while the working
    // data is being mapped.
    Database::Connection other(d);
    // Pairs a statement prefix of this connection with the SQL the other connection runs just
    // before that statement starts.
    struct Meanwhile
    {
        sqlite3 *other;
        std::vector<std::pair<const char *, const char *>> inserts; // this connection's insert, the other's
    } meanwhile{other.db,
                {{"INSERT INTO sync_names", "INSERT INTO sync_names (name) VALUES ('Profile')"},
                 {"INSERT INTO sync_objects",
                  "INSERT INTO sync_objects (entity, gid) SELECT id, '11111111-0000-4000-8000-000000000001'"
                  " FROM sync_names WHERE name = 'Profile'"}}};
    // A SQLITE_TRACE_STMT callback gets the statement's SQL text as its last argument; each pair
    // fires at most once because theirs is cleared after it runs, and the return value is ignored
    // for this trace type.
    const auto hook = [](unsigned, void *context, void *, void *sql) {
        auto *m = static_cast<Meanwhile *>(context);
        for (auto &[mine, theirs] : m->inserts) {
            // The other connection inserts and, being outside a transaction, commits the same name
            // and then the same object, right before this connection inserts them.
            if (theirs && std::string_view(static_cast<const char *>(sql)).starts_with(mine)) {
                EXPECT_EQ(sqlite3_exec(m->other, theirs, nullptr, nullptr, nullptr), SQLITE_OK);
                theirs = nullptr;
            }
        }
        return 0;
    };
    // From here on, each statement this connection starts is passed to the hook before it runs.
    sqlite3_trace_v2(d.db, SQLITE_TRACE_STMT, hook, &meanwhile);

    // setGlobalIdentifier meets rows that already exist for the name and the object, and must take
    // them instead of throwing on the conflict.
    EXPECT_NO_THROW(wd.setGlobalIdentifier(QStringLiteral("Profile"), 4, kP1));
    // Tracing is switched off so that the checks below cannot trigger the hook.
    sqlite3_trace_v2(d.db, 0, nullptr, nullptr);
    // A pair left non-null means this connection never ran that insert, and the race was not
    // produced.
    for (const auto &[mine, theirs] : meanwhile.inserts)
        EXPECT_FALSE(theirs) << mine << " was not reached";
    EXPECT_EQ(wd.localKey(QStringLiteral("Profile"), kP1), 4);
    EXPECT_EQ(wd.globalIdentifiers(QStringLiteral("Profile")), (std::vector<std::pair<qint64, QString>>{{4, kP1}}));
    // The stamps refer to the one object both connections share.
    wd.setStamp(QStringLiteral("Profile"), kP1, QStringLiteral("name"), {1, kA});
    // A WorkingData on the other connection, without calling createTables, reads the stamp, so
    // both connections refer to the same object row.
    EXPECT_EQ(WorkingData(other.db).stamp(QStringLiteral("Profile"), kP1, QStringLiteral("name")), (Stamp{1, kA}));
}

} // namespace

/*
 * Drives several stores, each through its own ensemble on one shared temporary folder, and checks
 * that they converge. Each Peer owns a store in its own temporary folder and an Ensemble on the
 * shared root, answers as that ensemble's delegate, and wraps the asynchronous leech, merge and
 * deleech in run, which waits for the completion. The EnsembleTest fixture adds peers, sets up a
 * profile that all of them know, and compares their state strings. Parameterised cases apply
 * concurrent edits, copied store files or hand-placed event files, then merge in fixed orders.
 * Further cases cover the folder layout, baselines and the pruning of old events, leaving and
 * rejoining, unreachable or stalled folders, malformed files, older layouts of the sync tables,
 * and the parsing of event and baseline file names.
 */
#include "Platform/Sync/Ensemble.h"
#include "Platform/Sync/EventFile.h"
#include "Platform/Sync/SharedFolder.h"

#include "StallingFolder.h"
#include "TestModel.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <mutex>
#include <sqlite3.h>
#include <sys/time.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;
using namespace tarn::sync;

namespace {

// The ensemble's folder under the shared root. The events and baselines folders are created inside
// it.
const QString kEnsemble = QStringLiteral("TarnSyncData");

// An object's uuid as text without braces, which the tests use as its identity across stores.
// std::get throws if the attribute does not hold a QUuid.
QString uuidOf(const ManagedObject *o)
{
    return std::get<QUuid>(o->value(QStringLiteral("uuid"))).toString(QUuid::WithoutBraces);
}

// One machine: its own store, an ensemble on the shared folder, and the answers of its owner.
struct Peer : EnsembleDelegate
{
    const QString root;
    TempStore local;
    std::unique_ptr<Ensemble> ensemble;
    // Read by allowsSavingMergedChanges and set by the cases, hence atomic, as are the counters
    // below.
    std::atomic<bool> allowSaving = true;
    // Counts handleDeleech calls.
    std::atomic<int> deleeches = 0;
    // Counts mergeIntoViewContext calls.
    std::atomic<int> mergedIntoView = 0;
    // Guards diagnostics between the ensemble's diagnostics callback and the readers in logged and
    // in the tests.
    std::mutex mutex;
    QStringList diagnostics;

    // root and local are declared before ensemble, so both exist by the time the constructor body
    // opens the ensemble on local's store.
    explicit Peer(const QString &root) : root(root) { openEnsemble(); }
    // Members are destroyed in reverse order, which would leave the ensemble alive after the mutex
    // and list that its callback uses. Resetting it here ends it while they still exist.
    ~Peer() override { ensemble.reset(); }

    void openEnsemble()
    {
        // The Peer is passed as the delegate, so the ensemble calls back into the methods below.
        ensemble = std::make_unique<Ensemble>(kEnsemble, local.store, root, this);
        ensemble->setDiagnostics([this](const QString &m) {
            std::lock_guard lock(mutex);
            diagnostics << m;
        });
    }
    // As quitting the program and starting it again would.
    void close()
    {
        // The ensemble goes before the store it was made on, and open rebuilds them in the reverse
        // order.
        ensemble.reset();
        local.store.reset();
    }
    void open()
    {
        local.open();
        openEnsemble();
    }
    bool logged(const QString &text)
    {
        std::lock_guard lock(mutex);
        // One search over all messages joined by newlines tells whether any message contains text.
        return diagnostics.join(u'\n').contains(text);
    }

    // Pausing is modelled by allowSaving: while it is false, merged changes are refused.
    bool allowsSavingMergedChanges(Context &, Context &) override { return allowSaving; }
    // A failed merge is never repaired here.
    bool repairFailedMerge(Context &, const ValidationError &, Context &) override { return false; }
    void mergeIntoViewContext(const SaveNotification &) override { ++mergedIntoView; }
    void handleDeleech(const std::optional<QString> &) override { ++deleeches; }
    // The global identifier of each snapshot is its uuid text, in snapshot order, so objects from
    // different stores match by uuid.
    QStringList globalIdentifiers(const std::vector<ObjectSnapshot> &objects) override
    {
        QStringList ids;
        for (const auto &o : objects)
            ids << std::get<QUuid>(o.value(QStringLiteral("uuid"))).toString(QUuid::WithoutBraces);
        return ids;
    }

    // op is one of Ensemble's operations that take a completion. The result is nullopt on success,
    // or the error text. If the wait runs out, an expectation fails and nullopt is returned.
    std::optional<QString> run(void (Ensemble::*op)(Completion))
    {
        bool done = false;
        std::optional<QString> result;
        (ensemble.get()->*op)([&](const std::optional<QString> &error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(tarn::test::waitUntil([&] { return done; }));
        return result;
    }
    void leech() { ASSERT_EQ(run(&Ensemble::leech), std::nullopt); }
    void merge() { ASSERT_EQ(run(&Ensemble::merge), std::nullopt); }

    // Changes through a fresh context, as another part of the program would make them.
    void edit(const std::function<void(Context &)> &change)
    {
        // The change is made and saved in a new context from the store, not in the view context,
        // so the ensemble sees a save from elsewhere.
        auto context = local.store->newContext();
        change(*context);
        context->save();
    }
    // A linear search over all objects of the entity. It returns nullptr when no uuid matches, and
    // setName dereferences the result, so its object must exist.
    ManagedObject *find(Context &context, const QString &entity, const QString &uuid)
    {
        for (auto *o : context.fetch(request(entity))) {
            if (uuidOf(o) == uuid)
                return o;
        }
        return nullptr;
    }
    void setName(const QString &uuid, const QString &name, const QString &entity = kProfile)
    {
        edit([&](Context &c) { find(c, entity, uuid)->setValue(QStringLiteral("name"), name); });
    }

    // Everything synchronised, in a form two machines can compare.
    QString state()
    {
        // One line per object: entity and uuid, then the stored values among name, address, port
        // and targetPort. Next come profile and parent, given as the related uuid or "-", and for
        // profiles the sorted tag uuids in brackets. Sorting the lines makes the string
        // independent of fetch order.
        auto context = local.store->newContext();
        QStringList lines;
        for (const auto &entity : {kProfile, kForwarding, kTag}) {
            for (auto *o : context->fetch(request(entity))) {
                QStringList line{entity, uuidOf(o)};
                for (const auto &key : {u"name"_qs, u"address"_qs, u"port"_qs, u"targetPort"_qs}) {
                    if (o->storedValue(key))
                        line << textOf(o->value(key));
                }
                for (const auto &key : {u"profile"_qs, u"parent"_qs}) {
                    if (o->storedValue(key))
                        line << (o->toOne(key) ? uuidOf(o->toOne(key)) : QStringLiteral("-"));
                }
                if (entity == kProfile) {
                    QStringList tags;
                    for (auto *t : o->toMany(QStringLiteral("tags")))
                        tags << uuidOf(t);
                    tags.sort();
                    line << u'[' % tags.join(u',') % u']';
                }
                lines << line.join(u'|');
            }
        }
        lines.sort();
        return lines.join(u'\n');
    }
    int count(const QString &entity)
    {
        auto context = local.store->newContext();
        return context->count(request(entity));
    }
    QString name(const QString &uuid)
    {
        auto context = local.store->newContext();
        auto *o = find(*context, kProfile, uuid);
        // "<gone>" marks a uuid that has no profile, which the cases use to check deletes.
        return o ? textOf(o->value(QStringLiteral("name"))) : QStringLiteral("<gone>");
    }
};

class EnsembleTest : public ::testing::Test
{
protected:
    // The shared root that every peer added through add points at.
    QTemporaryDir cloud;
    // Held by unique_ptr so that references returned by add stay valid as the vector grows.
    std::vector<std::unique_ptr<Peer>> peers;

    Peer &add()
    {
        peers.push_back(std::make_unique<Peer>(cloud.path()));
        return *peers.back();
    }
    QString events() const { return cloud.filePath(kEnsemble % u"/events"); }
    QString baselines() const { return cloud.filePath(kEnsemble % u"/baselines"); }

    // A profile made on `a` and known to every peer.
    QString sharedProfile(Peer &a, const QString &name = QStringLiteral("shared"))
    {
        QString uuid;
        // a saves and merges first so that the profile is published. Every other peer then merges
        // to take it.
        a.edit([&](Context &c) { uuid = uuidOf(addProfile(c, name)); });
        a.merge();
        for (auto &p : peers) {
            if (p.get() != &a)
                p->merge();
        }
        return uuid;
    }
    struct Two
    {
        Peer &a;
        Peer &b;
        QString profile;
    };
    Two twoPeersSharingAProfile()
    {
        Peer &a = add();
        Peer &b = add();
        // Both join before the profile exists, so b can only receive it through a merge.
        a.leech();
        b.leech();
        return {a, b, sharedProfile(a)};
    }
    // With one round, a peer early in the order would miss what later peers publish in that round.
    // The default of two closes that gap for one change.
    void mergeAll(int rounds = 2)
    {
        for (int round = 0; round < rounds; ++round) {
            for (auto &p : peers)
                p->merge();
        }
    }
    // A store started from a copy of `original`'s store file, as when a user copies the data folder to a second
    // machine or restores a backup of it. `original` is closed meanwhile.
    Peer &copyOf(Peer &original)
    {
        // The original is closed so its file is complete when copied.
        original.close();
        Peer &copy = add();
        copy.close();
        const QDir from(original.local.dir.path());
        const QDir to(copy.local.dir.path());
        // Hidden includes names that start with a dot, so no side file of either store is left out
        // or left over.
        for (const auto &name : to.entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(QFile::remove(to.filePath(name)));
        for (const auto &name : from.entryList(QDir::Files | QDir::Hidden))
            EXPECT_TRUE(QFile::copy(from.filePath(name), to.filePath(name)));
        // The copy opens the same contents, including the original's store identifier.
        copy.open();
        original.open();
        return copy;
    }
    void expectConverged()
    {
        for (size_t i = 1; i < peers.size(); ++i)
            EXPECT_EQ(peers[i]->state(), peers[0]->state()) << "peer " << i;
    }
};

TEST_F(EnsembleTest, LeechLaysOutTheTreeAndBringsEachSidesProfilesToTheOther)
{
    Peer &a = add();
    Peer &b = add();
    a.edit([](Context &c) { addProfile(c, QStringLiteral("from a")); });
    b.edit([](Context &c) { addProfile(c, QStringLiteral("from b")); });
    a.leech();
    // b joins after a, and its own profile goes out as it joins. a takes b's profile in the merge
    // that follows.
    b.leech();
    a.merge();
    for (const auto &sub : {u"stores"_qs, u"events"_qs, u"baselines"_qs, u"data"_qs})
        EXPECT_TRUE(QFileInfo(cloud.filePath(kEnsemble % u'/' % sub)).isDir());
    const QStringList stores = QDir(cloud.filePath(kEnsemble % u"/stores")).entryList(QDir::Files);
    // Each store that has joined registers one file under stores.
    EXPECT_EQ(stores.size(), 2);
    QFile registration(cloud.filePath(kEnsemble % u"/stores/" % a.ensemble->storeIdentifier()));
    ASSERT_TRUE(registration.open(QIODevice::ReadOnly));
    const QByteArray plist = registration.readAll();
    EXPECT_TRUE(plist.contains("<key>storeIdentifier</key>"));
    EXPECT_TRUE(plist.contains(a.ensemble->storeIdentifier().toUtf8()));
    EXPECT_TRUE(plist.contains("<key>leechDate</key>"));
    // Every file in events must parse as an event name.
    for (const auto &name : QDir(events()).entryList(QDir::Files))
        EXPECT_TRUE(EventName::parse(name)) << name.toStdString();
    EXPECT_EQ(a.count(kProfile), 2);
    EXPECT_EQ(b.count(kProfile), 2);
    expectConverged();
}

TEST_F(EnsembleTest, ARecordedSaveIsAnnouncedAndBecomesAnEventAtTheNextMerge)
{
    Peer &a = add();
    a.leech();
    int announced = 0;
    // The announcement is awaited rather than expected at once after the save.
    QObject::connect(a.ensemble.get(), &Ensemble::contextSaved, [&] { ++announced; });
    const int before = int(QDir(events()).entryList(QDir::Files).size());
    a.edit([](Context &c) { addProfile(c, QStringLiteral("x")); });
    EXPECT_TRUE(tarn::test::waitUntil([&] { return announced == 1; }));
    a.merge();
    // The single recorded save becomes exactly one new event file.
    EXPECT_EQ(QDir(events()).entryList(QDir::Files).size(), before + 1);
}

// Every case starts from one profile (with a tag) that all peers know, then edits concurrently and merges in the
// given order; all peers must end with the same state and the given outcome.
struct ConcurrentCase
{
    // Also gives the instantiated test's name.
    const char *name;
    int peers;
    // Runs after the shared setup, with the profile and tag uuids.
    std::function<void(EnsembleTest &, std::vector<Peer *> &, const QString &profile, const QString &tag)> edits;
    // Indices into the peers, merged in this order before the two rounds of mergeAll.
    std::vector<int> mergeOrder;
    // Checked on every peer.
    std::function<void(Peer &, const QString &profile, const QString &tag)> expect;
};

class ConcurrentEditsTest : public EnsembleTest, public ::testing::WithParamInterface<ConcurrentCase>
{
};

TEST_P(ConcurrentEditsTest, PeersConvergeWhateverTheOrder)
{
    const auto &param = GetParam();
    std::vector<Peer *> ps;
    // Every peer joins before the setup, so the setup's data reaches them through merges.
    for (int i = 0; i < param.peers; ++i) {
        ps.push_back(&add());
        ps.back()->leech();
    }
    QString tag;
    // The tag is saved before sharedProfile, so it goes out with that first merge.
    ps[0]->edit([&](Context &c) { tag = uuidOf(c.insert<Tag>()); });
    const QString profile = sharedProfile(*ps[0]);
    ps[0]->edit([&](Context &c) { ps[0]->find(c, kProfile, profile)->addTo(QStringLiteral("tags"), ps[0]->find(c, kTag, tag)); });
    // ps[0] publishes the membership, and the loop that follows has every peer take it, so each
    // starts the edits with the profile tagged.
    ps[0]->merge();
    for (auto *p : ps)
        p->merge();
    param.edits(*this, ps, profile, tag);
    // The case's order decides which edits arrive first. mergeAll then spreads whatever remains.
    for (int i : param.mergeOrder)
        ps[size_t(i)]->merge();
    mergeAll();
    expectConverged();
    for (auto *p : ps)
        param.expect(*p, profile, tag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcurrentEditsTest,
    ::testing::Values(
        ConcurrentCase{"SameFieldTheLaterEditWins", 2,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &) {
                           // The first rename is published and taken by ps[1] before ps[1] writes.
                           ps[0]->setName(p, QStringLiteral("first"));
                           ps[0]->merge();
                           ps[1]->merge();
                           // Made after seeing "first": it carries the higher stamp.
                           ps[1]->setName(p, QStringLiteral("second"));
                       },
                       {1, 0},
                       [](Peer &peer, const QString &p, const QString &) { EXPECT_EQ(peer.name(p), u"second"); }},
        ConcurrentCase{"SameFieldUnseenEditsAgreeOnOne", 3,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &) {
                           // No peer sees another's rename before the merges, so only agreement on
                           // one of the three names is required.
                           ps[0]->setName(p, QStringLiteral("zero"));
                           ps[1]->setName(p, QStringLiteral("one"));
                           ps[2]->setName(p, QStringLiteral("two"));
                       },
                       {2, 0, 1},
                       [](Peer &peer, const QString &p, const QString &) {
                           EXPECT_TRUE(QStringList({u"zero"_qs, u"one"_qs, u"two"_qs}).contains(peer.name(p)));
                       }},
        ConcurrentCase{"DifferentFieldsBothKept", 2,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &) {
                           // Two peers change different attributes of one object. Both values
                           // survive, so merging works per attribute and not per object.
                           ps[0]->setName(p, QStringLiteral("renamed"));
                           ps[1]->edit([&](Context &c) {
                               ps[1]->find(c, kProfile, p)->setValue(QStringLiteral("address"), u"h.example"_qs);
                           });
                       },
                       {0, 1},
                       [](Peer &peer, const QString &p, const QString &) {
                           auto c = peer.local.store->newContext();
                           auto *o = peer.find(*c, kProfile, p);
                           ASSERT_TRUE(o);
                           EXPECT_EQ(textOf(o->value(QStringLiteral("name"))), u"renamed");
                           EXPECT_EQ(textOf(o->value(QStringLiteral("address"))), u"h.example");
                       }},
        ConcurrentCase{"EditAgainstDeleteTheDeleteIsFinal", 2,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &) {
                           ps[0]->edit([&](Context &c) { c.deleteObject(ps[0]->find(c, kProfile, p)); });
                           ps[0]->merge();
                           // The edit comes later in every sense and still loses.
                           ps[1]->setName(p, QStringLiteral("edited"));
                       },
                       {1, 0},
                       [](Peer &peer, const QString &p, const QString &) { EXPECT_EQ(peer.name(p), u"<gone>"); }},
        ConcurrentCase{"ForwardingAddedToADeletedProfileGoesWithIt", 2,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &) {
                           // The profile is deleted on one side while the other attaches a new
                           // forwarding to it. The cascade on the profile takes the forwarding
                           // too, so both counts end at 0.
                           ps[0]->edit([&](Context &c) { c.deleteObject(ps[0]->find(c, kProfile, p)); });
                           ps[1]->edit([&](Context &c) {
                               auto *f = c.insert<Forwarding>();
                               f->setValue(QStringLiteral("targetPort"), qint64(8080));
                               f->setToOne(QStringLiteral("profile"), ps[1]->find(c, kProfile, p));
                           });
                       },
                       {0, 1},
                       [](Peer &peer, const QString &, const QString &) {
                           EXPECT_EQ(peer.count(kProfile), 0);
                           EXPECT_EQ(peer.count(kForwarding), 0);
                       }},
        ConcurrentCase{"TagRemovedOnOneSideAddedOnTheOther", 2,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &t) {
                           // The membership is removed, published, and taken by ps[1] before ps[1]
                           // adds it back, which gives the addition the later stamp.
                           ps[0]->edit([&](Context &c) {
                               ps[0]->find(c, kProfile, p)->removeFrom(QStringLiteral("tags"), ps[0]->find(c, kTag, t));
                           });
                           ps[0]->merge();
                           ps[1]->merge();
                           // Seen the removal, then adds it back: the addition is the later write.
                           ps[1]->edit([&](Context &c) {
                               ps[1]->find(c, kProfile, p)->addTo(QStringLiteral("tags"), ps[1]->find(c, kTag, t));
                           });
                       },
                       {1, 0},
                       [](Peer &peer, const QString &p, const QString &t) {
                           auto c = peer.local.store->newContext();
                           auto tags = peer.find(*c, kProfile, p)->toMany(QStringLiteral("tags"));
                           ASSERT_EQ(tags.size(), 1u);
                           EXPECT_EQ(uuidOf(tags[0]), t);
                       }},
        ConcurrentCase{"TagMembershipAndTagDeleteTogether", 3,
                       [](EnsembleTest &, std::vector<Peer *> &ps, const QString &p, const QString &t) {
                           // One peer deletes the original tag, one adds a new tag, and one
                           // renames. The profile ends with only the new tag, and the rename
                           // survives untouched.
                           ps[0]->edit([&](Context &c) { c.deleteObject(ps[0]->find(c, kTag, t)); });
                           ps[1]->edit([&](Context &c) {
                               auto *other = c.insert<Tag>();
                               other->setValue(QStringLiteral("name"), u"other"_qs);
                               ps[1]->find(c, kProfile, p)->addTo(QStringLiteral("tags"), other);
                           });
                           ps[2]->setName(p, QStringLiteral("renamed"));
                       },
                       {2, 1, 0},
                       [](Peer &peer, const QString &p, const QString &) {
                           auto c = peer.local.store->newContext();
                           auto tags = peer.find(*c, kProfile, p)->toMany(QStringLiteral("tags"));
                           ASSERT_EQ(tags.size(), 1u);
                           EXPECT_EQ(textOf(tags[0]->value(QStringLiteral("name"))), u"other");
                           EXPECT_EQ(peer.name(p), u"renamed");
                       }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EnsembleTest, EventsOutOfOrderAndAFileArrivingLate)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    // The listing taken before the first save lets the first save's file be picked out below.
    QStringList before = QDir(events()).entryList(QDir::Files);
    a.edit([&](Context &c) {
        auto *o = a.find(c, kProfile, p);
        o->setValue(QStringLiteral("name"), u"early"_qs);
        o->setValue(QStringLiteral("address"), u"early.example"_qs);
    });
    a.merge();
    const QStringList afterFirst = QDir(events()).entryList(QDir::Files);
    a.setName(p, QStringLiteral("late"));
    a.merge();
    QString first;
    // The first save's file is the one in the later listing that was not in the earlier one.
    for (const auto &n : afterFirst) {
        if (!before.contains(n))
            first = n;
    }
    ASSERT_FALSE(first.isEmpty());
    QTemporaryDir aside;
    // The earlier event is moved out of the folder, so b first sees only the later rename.
    ASSERT_TRUE(QFile::rename(events() % u'/' % first, aside.filePath(first)));

    b.merge();
    EXPECT_EQ(b.name(p), u"late");
    ASSERT_TRUE(QFile::rename(aside.filePath(first), events() % u'/' % first));
    // When the earlier file returns, its name is older and does not replace "late". Its address
    // still arrives, which the state comparison checks.
    b.merge();
    EXPECT_EQ(b.name(p), u"late") << "the earlier event must not undo the later one";
    EXPECT_EQ(b.state(), a.state());
}

TEST_F(EnsembleTest, BaselinePrunesOldEventsAndAPeerAwayLongerCatchesUp)
{
    Peer &a = add();
    Peer &away = add();
    a.leech();
    away.leech();
    // The threshold is lowered to 3.
    a.ensemble->setBaselineThreshold(3);
    QStringList uuids;
    for (int i = 0; i < 5; ++i) {
        a.edit([&](Context &c) { uuids << uuidOf(addProfile(c, u"p" % QString::number(i))); });
        a.merge();
    }
    a.edit([&](Context &c) { c.deleteObject(a.find(c, kProfile, uuids[0])); });
    // After five profiles and one delete, four profiles are left.
    a.merge();
    // Everything so far is older than the grace period.
    const timeval old[2] = {{time(nullptr) - 8 * 86400, 0}, {time(nullptr) - 8 * 86400, 0}};
    for (const auto &name : QDir(events()).entryList(QDir::Files))
        ASSERT_EQ(utimes(QFile::encodeName(events() % u'/' % name).constData(), old), 0);
    a.setName(uuids[1], QStringLiteral("fresh"));
    // This merge writes the baseline and prunes the old events it covers.
    a.merge();

    const QStringList baselineFiles = QDir(baselines()).entryList(QDir::Files);
    ASSERT_EQ(baselineFiles.size(), 1);
    EXPECT_TRUE(BaselineName::parse(baselineFiles[0]));
    // The baseline's name ends with an underscore, the first 8 characters of the writer's store
    // identifier, and .mrwevent.
    EXPECT_TRUE(baselineFiles[0].endsWith(u'_' % a.ensemble->storeIdentifier().left(8) % u".mrwevent"));
    // Covered and old: gone. The fresh one is kept for the grace period.
    const QStringList left = QDir(events()).entryList(QDir::Files);
    EXPECT_LE(left.size(), 2) << left.join(u' ').toStdString();

    // away has not merged since it joined. It catches up from the baseline plus the events left:
    // four profiles, with the renamed one among them.
    away.merge();
    EXPECT_EQ(away.state(), a.state());
    EXPECT_EQ(away.count(kProfile), 4);
    EXPECT_EQ(away.name(uuids[1]), u"fresh");

    // A newcomer starts from the baseline too.
    Peer &late = add();
    // The newcomer joins after the pruning, so it can only get the earlier events from the
    // baseline.
    late.leech();
    EXPECT_EQ(late.state(), a.state());
}

TEST_F(EnsembleTest, ABaselineIsWrittenOnlyWhenItFoldsInNewEvents)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    for (Peer *peer : {&a, &b}) {
        // With a threshold of 0 every merge may write a baseline, and the grace period is one
        // hour.
        peer->ensemble->setBaselineThreshold(0);
        peer->ensemble->setGracePeriod(std::chrono::hours(1));
    }
    const auto files = [&](const QString &folder) { return QDir(folder).entryList(QDir::Files); };
    a.setName(p, QStringLiteral("one"));
    a.merge();
    const QStringList first = files(baselines());
    ASSERT_EQ(first.size(), 1);

    // Nothing new: neither a nor b, which takes a's baseline, writes another.
    mergeAll(2);
    EXPECT_EQ(files(baselines()), first);
    EXPECT_EQ(b.name(p), u"one");

    // Events the baseline covers still go once they are older than the grace period.
    const qsizetype eventCount = files(events()).size();
    // Two hours back (7200 s) is past the one hour grace period, so a's next merge prunes events
    // the baseline already covers.
    const timeval old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    for (const auto &name : files(events()))
        ASSERT_EQ(utimes(QFile::encodeName(events() % u'/' % name).constData(), old), 0);
    a.merge();
    // Pruning alone writes no new baseline.
    EXPECT_EQ(files(baselines()), first);
    EXPECT_LT(files(events()).size(), eventCount);

    // b's new event: its merge folds it into a baseline that replaces a's, and a writes none on top.
    b.setName(p, QStringLiteral("two"));
    b.merge();
    const QStringList second = files(baselines());
    // b's baseline replaces a's, and only one file remains.
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(second, first);
    mergeAll(2);
    EXPECT_EQ(files(baselines()), second);
    EXPECT_EQ(a.name(p), u"two");
    expectConverged();

    // A newcomer starts from it.
    Peer &late = add();
    late.leech();
    EXPECT_EQ(late.state(), a.state());
}

TEST_F(EnsembleTest, ABaselineWhoseFileWentFromTheFolderIsWrittenAgain)
{
    Peer &a = add();
    a.leech();
    a.ensemble->setBaselineThreshold(0);
    a.ensemble->setGracePeriod(std::chrono::hours(1));
    a.edit([&](Context &c) { addProfile(c, QStringLiteral("kept")); });
    a.merge();
    const QStringList first = QDir(baselines()).entryList(QDir::Files);
    ASSERT_EQ(first.size(), 1);

    // Nothing new since, but the folder no longer has what this store last wrote.
    ASSERT_TRUE(QFile::remove(baselines() % u'/' % first[0]));
    a.merge();
    const QStringList again = QDir(baselines()).entryList(QDir::Files);
    ASSERT_EQ(again.size(), 1);
    // A new baseline is written under another name even though no event is new.
    EXPECT_NE(again, first);

    Peer &late = add();
    late.leech();
    EXPECT_EQ(late.state(), a.state());
}

TEST_F(EnsembleTest, DeleechKeepsProfilesAndALaterLeechRejoins)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    const QString firstId = a.ensemble->storeIdentifier();
    // deleech succeeds and removes a's registration file, while its profile stays in its store.
    ASSERT_EQ(a.run(&Ensemble::deleech), std::nullopt);
    EXPECT_FALSE(a.ensemble->isLeeched());
    EXPECT_FALSE(QFileInfo::exists(cloud.filePath(kEnsemble % u"/stores/" % firstId)));
    EXPECT_EQ(a.count(kProfile), 1);
    // A merge after leaving fails with this error text.
    EXPECT_EQ(a.run(&Ensemble::merge), QStringLiteral("The store is not leeched"));

    b.setName(p, QStringLiteral("while away"));
    b.merge();
    // Joining again takes a new identifier and brings in b's rename without duplicating the
    // profile.
    a.leech();
    EXPECT_NE(a.ensemble->storeIdentifier(), firstId);
    EXPECT_EQ(a.count(kProfile), 1);
    EXPECT_EQ(a.name(p), u"while away");
    a.setName(p, QStringLiteral("back"));
    a.merge();
    // b takes a's rename under a's new identifier.
    b.merge();
    EXPECT_EQ(b.name(p), u"back");
    EXPECT_EQ(b.count(kProfile), 1);
}

TEST_F(EnsembleTest, ADeleechSendsWhatWasRecordedFirst)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    a.setName(p, QStringLiteral("last words"));
    // The rename was saved but not merged, and deleech publishes it before leaving.
    ASSERT_EQ(a.run(&Ensemble::deleech), std::nullopt);
    b.merge();
    EXPECT_EQ(b.name(p), u"last words");
}

// The store itself joined the cloud folder, but an ensemble made on another root starts unjoined
// there.
TEST_F(EnsembleTest, AnEnsembleOnAnotherFolderStartsUnleeched)
{
    Peer &a = add();
    a.leech();
    // This save comes after joining the cloud folder, and it still reaches the new folder when a
    // joins there.
    a.edit([](Context &c) { addProfile(c, QStringLiteral("kept")); });
    QTemporaryDir elsewhere;
    a.ensemble.reset();
    a.ensemble = std::make_unique<Ensemble>(kEnsemble, a.local.store, elsewhere.path(), &a);
    EXPECT_FALSE(a.ensemble->isLeeched());
    a.leech();
    // A newcomer in the other folder receives a's data at its first leech.
    Peer there(elsewhere.path());
    there.leech();
    EXPECT_EQ(there.count(kProfile), 1);
    EXPECT_EQ(there.state(), a.state());
}

TEST_F(EnsembleTest, DeleechesByItselfWhenItsRegistrationVanishes)
{
    Peer &a = add();
    a.leech();
    // Deleting the store's registration file makes the next merge fail and leave the folder.
    ASSERT_TRUE(QFile::remove(cloud.filePath(kEnsemble % u"/stores/" % a.ensemble->storeIdentifier())));
    EXPECT_TRUE(a.run(&Ensemble::merge).has_value());
    // The leaving is reported to the delegate once.
    EXPECT_EQ(a.deleeches, 1);
    EXPECT_FALSE(a.ensemble->isLeeched());
}

TEST_F(EnsembleTest, AnUnreachableFolderIsAnErrorNotADeleech)
{
    QTemporaryDir gone;
    const QString root = gone.path();
    Peer a(root);
    a.leech();
    // Deleting the whole root gives an error on merge but neither leaves nor notifies the
    // delegate. A missing registration is what counts as being removed.
    ASSERT_TRUE(gone.remove());
    EXPECT_TRUE(a.run(&Ensemble::merge).has_value());
    EXPECT_EQ(a.deleeches, 0);
    EXPECT_TRUE(a.ensemble->isLeeched());
}

TEST(EnsembleStallTest, WorkStuckOnAFolderThatDoesNotAnswerHoldsUpNoCallerNorTheRelease)
{
    if (!tarn::test::StallingFolder::isAvailable())
        GTEST_SKIP() << "no /dev/fuse here";
    tarn::test::StallingFolder folder;
    ASSERT_TRUE(folder.isMounted()) << qPrintable(folder.errorString());
    Peer peer(folder.path());
    // Stalled after the Peer is built, so the ensemble exists but its first folder access blocks.
    folder.setStalled(true);
    // Each returns at once: the leech waits in the kernel on the facility's thread, the merge behind it.
    bool leeched = false, merged = false;
    std::optional<QString> mergeError;
    peer.ensemble->leech([&](const std::optional<QString> &) { leeched = true; });
    peer.ensemble->merge([&](const std::optional<QString> &error) { merged = true, mergeError = error; });
    // The diagnostics callback is cleared before the ensemble is released.
    peer.ensemble->setDiagnostics({});
    EXPECT_FALSE(peer.ensemble->isLeeched());
    // release takes the ensemble away from the peer and returns although the work is still
    // blocked. The leech's completion has not run.
    Ensemble::release(std::move(peer.ensemble));
    tarn::test::processEvents();
    EXPECT_FALSE(leeched);

    // Once the folder answers, the queued work runs to its end.
    folder.setStalled(false);
    // Once the folder answers, both completions run in order. The merge succeeds and the leech has
    // laid out the events folder.
    ASSERT_TRUE(tarn::test::waitUntil([&] { return leeched && merged; }));
    EXPECT_EQ(mergeError, std::nullopt);
    EXPECT_TRUE(QDir(folder.path() + u'/' + kEnsemble + u"/events"_qs).exists());
}

TEST_F(EnsembleTest, PausedRefusesToSaveAndLosesNothing)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    a.setName(p, QStringLiteral("changed"));
    a.merge();
    b.allowSaving = false;
    const int merged = b.mergedIntoView;
    // While saving is refused, merge still reports success, but b keeps the old name and the view
    // is not told.
    EXPECT_EQ(b.run(&Ensemble::merge), std::nullopt);
    EXPECT_EQ(b.name(p), u"shared");
    EXPECT_EQ(b.mergedIntoView, merged);
    b.allowSaving = true;
    b.merge();
    // The refused change was not lost: the next allowed merge applies it and tells the view once.
    EXPECT_EQ(b.name(p), u"changed");
    EXPECT_EQ(b.mergedIntoView, merged + 1);
}

TEST_F(EnsembleTest, HostileFilesAreSkippedAndNeverFatal)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    // The events are written under a store identifier that has never joined.
    const QString stranger = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto write = [&](const QString &name, const QByteArray &body) {
        QFile f(events() % u'/' % name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    };
    // The event name for a given revision of the stranger, with a global count of 1000 plus that
    // revision.
    auto name = [&](qint64 revision) { return EventName{1000 + revision, stranger, revision}.fileName(); };
    // A save event with one upsert that sets attr to value on the shared profile.
    auto body = [&](qint64 revision, const QString &entity, const QString &attr, const QJsonValue &value) {
        QJsonObject change{{u"entity"_qs, entity}, {u"id"_qs, p}, {u"op"_qs, u"upsert"_qs},
                           {u"attrs"_qs, QJsonObject{{attr, value}}}};
        return QJsonDocument(QJsonObject{{u"format"_qs, 1}, {u"kind"_qs, u"save"_qs}, {u"store"_qs, stranger},
                                         {u"revision"_qs, double(revision)}, {u"globalCount"_qs, 1000.0 + double(revision)},
                                         {u"changes"_qs, QJsonArray{change}}})
            .toJson();
    };
    // A half-written file under its hidden temporary name is not an event yet.
    write(u"." % name(7), body(7, kProfile, u"name"_qs, u"half written"_qs));
    // A name with an extra .part suffix.
    write(u"1000_" % stranger % u"_1.mrwevent.part", body(1, kProfile, u"name"_qs, u"partial"_qs));
    // A name whose store part is not a uuid.
    write(u"1_not-a-uuid_1.mrwevent"_qs, "{}");
    // The entity name carries SQL text.
    write(name(1), body(1, u"Profile; DROP TABLE Profile"_qs, u"name"_qs, u"x"_qs));
    // The attribute name carries quote and comment characters.
    write(name(2), body(2, kProfile, u"name\" = 1; --"_qs, u"x"_qs));
    // The value does not match port's integer type.
    write(name(3), body(3, kProfile, u"port"_qs, u"not a number"_qs));
    // The JSON body is cut short.
    write(name(4), "{\"format\": 1, \"changes\": [");
    // The entity names one of SQLite's own tables.
    write(name(5), body(5, u"sqlite_master"_qs, u"name"_qs, u"x"_qs));
    // The only well-formed event: its rename is the one b applies.
    write(name(6), body(6, kProfile, u"name"_qs, u"from a stranger"_qs));
    b.merge();
    EXPECT_EQ(b.name(p), u"from a stranger");
    EXPECT_EQ(b.count(kProfile), 1);
    // diagnostics is read directly here, so the lock is taken first.
    std::lock_guard lock(b.mutex);
    // At least one diagnostic for each of the five rejected events.
    EXPECT_GE(b.diagnostics.size(), 5) << b.diagnostics.join(u'\n').toStdString();
}

// Stores a, b and c share a folder; d starts from a copy of c's store file and so from c's store identifier. c
// then adds a profile, d adds a tagged one and deletes one they share, in the order each case gives; whatever the
// order, every store must end with both profiles, without the deleted one, and equal to the others.
struct CopiedStore
{
    // The cases call back into the fixture through this.
    EnsembleTest &test;
    Peer &a, &b, &c, &d;
    // The shared profiles and tag from the setup. second is the one that d deletes.
    QString profile, second, tag;
    // Filled in by cAdds and dAdds.
    QString fromC, fromD;

    void cAdds()
    {
        c.edit([&](Context &ctx) { fromC = uuidOf(addProfile(ctx, QStringLiteral("from c"))); });
    }
    void dAdds()
    {
        // One save adds a tagged profile and deletes second.
        d.edit([&](Context &ctx) {
            auto *p = addProfile(ctx, QStringLiteral("from d"));
            p->addTo(QStringLiteral("tags"), d.find(ctx, kTag, tag));
            fromD = uuidOf(p);
            ctx.deleteObject(d.find(ctx, kProfile, second));
        });
    }
};

struct CopiedStoreCase
{
    const char *name;
    std::function<void(CopiedStore &)> edits;
};
// Lets gtest print the case by its name.
void PrintTo(const CopiedStoreCase &c, std::ostream *os)
{
    *os << c.name;
}

class CopiedStoreTest : public EnsembleTest, public ::testing::WithParamInterface<CopiedStoreCase>
{
};

TEST_P(CopiedStoreTest, BothCopiesKeepTheirDataAndEndApart)
{
    Peer &a = add();
    Peer &b = add();
    Peer &c = add();
    for (Peer *p : {&a, &b, &c})
        p->leech();
    QString tag;
    // The tag is saved before the first sharedProfile and goes out with it.
    a.edit([&](Context &ctx) { tag = uuidOf(ctx.insert<Tag>()); });
    const QString profile = sharedProfile(a);
    const QString second = sharedProfile(a, QStringLiteral("second"));
    // d starts as a copy of c, already joined and under the same store identifier.
    Peer &d = copyOf(c);
    ASSERT_TRUE(d.ensemble->isLeeched());
    ASSERT_EQ(d.ensemble->storeIdentifier(), c.ensemble->storeIdentifier());
    const QString idOfA = a.ensemble->storeIdentifier();
    const QString idOfB = b.ensemble->storeIdentifier();

    CopiedStore s{*this, a, b, c, d, profile, second, tag, {}, {}};
    GetParam().edits(s);
    // Three rounds let the stores that find the clash move on and publish under their new
    // identifier.
    mergeAll(3);

    expectConverged();
    for (auto &p : peers) {
        EXPECT_EQ(p->name(s.fromC), u"from c"_qs);
        EXPECT_EQ(p->name(s.fromD), u"from d"_qs);
        EXPECT_EQ(p->name(second), u"<gone>"_qs);
        auto ctx = p->local.store->newContext();
        auto *fromD = p->find(*ctx, kProfile, s.fromD);
        ASSERT_TRUE(fromD);
        const auto tags = fromD->toMany(QStringLiteral("tags"));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(uuidOf(tags[0]), tag);
    }
    // After the merges, c and d write under different identifiers. a and b keep theirs, and c or d
    // logs that it continues under a new one.
    EXPECT_NE(c.ensemble->storeIdentifier(), d.ensemble->storeIdentifier());
    EXPECT_EQ(a.ensemble->storeIdentifier(), idOfA);
    EXPECT_EQ(b.ensemble->storeIdentifier(), idOfB);
    EXPECT_TRUE(c.logged(u"continues as"_qs) || d.logged(u"continues as"_qs));

    // The identifiers taken survive a restart, and the stores go on in step.
    QStringList ids;
    // Each peer is closed and reopened, and its identifier is kept for comparison.
    for (auto &p : peers) {
        ids << p->ensemble->storeIdentifier();
        p->close();
        p->open();
    }
    for (size_t i = 0; i < peers.size(); ++i) {
        EXPECT_TRUE(peers[i]->ensemble->isLeeched());
        EXPECT_EQ(peers[i]->ensemble->storeIdentifier(), ids[qsizetype(i)]);
    }
    QString later;
    d.edit([&](Context &ctx) { later = uuidOf(addProfile(ctx, QStringLiteral("after the restart"))); });
    c.setName(profile, QStringLiteral("renamed after the restart"));
    mergeAll();
    expectConverged();
    EXPECT_EQ(a.name(later), u"after the restart"_qs);
    EXPECT_EQ(a.name(profile), u"renamed after the restart"_qs);
    // Four profiles: the shared one, the one from c, the one from d and the one added after the
    // restart. second was deleted.
    EXPECT_EQ(a.count(kProfile), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopiedStoreTest,
    ::testing::Values(
        // Both stores give their next event the same name: one of them finds it taken.
        CopiedStoreCase{"SameNextEventName",
                        [](CopiedStore &s) {
                            // c and d have the same history, so their next events take the same
                            // name.
                            s.cAdds();
                            s.dAdds();
                        }},
        // d has seen more, so the names differ: two files claim the same revision of one store.
        CopiedStoreCase{"TheCopyHasSeenMoreSoTheNamesDiffer",
                        [](CopiedStore &s) {
                            // d merges a's rename before c does, so its next count is higher. Both
                            // then write a file for the same revision of one store.
                            s.a.setName(s.profile, QStringLiteral("renamed on a"));
                            s.a.merge();
                            s.d.merge();
                            s.cAdds();
                            s.c.merge();
                            s.dAdds();
                        }},
        // d's events are folded into a baseline and pruned before c writes again: only the baseline tells.
        CopiedStoreCase{"TheCopysEventsAreInABaselineBeforeTheOriginalWrites",
                        [](CopiedStore &s) {
                            // A threshold of 0 and no grace period let d fold its event into a
                            // baseline and prune it straight away. a and b take that baseline
                            // before c writes.
                            s.d.ensemble->setBaselineThreshold(0);
                            s.d.ensemble->setGracePeriod(std::chrono::seconds(0));
                            s.dAdds();
                            s.d.merge();
                            s.a.merge();
                            s.b.merge();
                            s.cAdds();
                        }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EnsembleTest, AStoreFromBeforeItsFilesWereRecordedKeepsItsIdentifier)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    a.setName(p, QStringLiteral("sent"));
    a.merge();
    // This rename is saved but not published when the store is closed.
    a.setName(p, QStringLiteral("not sent yet"));
    const QString id = a.ensemble->storeIdentifier();
    a.close();
    // The working tables as a build without the record of published files left them.
    sqlite3 *db = nullptr;
    // The store file is edited with SQLite directly while the peer is closed.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(a.local.path()).constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE sync_published;"
                           "DELETE FROM sync_meta WHERE key IN ('publishedKnown', 'publishedRevision');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    a.open();
    // Baselines on every merge: their counts of a's revisions must not look like another writer's.
    a.ensemble->setBaselineThreshold(0);
    b.ensemble->setBaselineThreshold(0);
    mergeAll(3);
    a.setName(p, QStringLiteral("later"));
    mergeAll();

    EXPECT_EQ(a.ensemble->storeIdentifier(), id);
    // a keeps its identifier, and neither store logs a move to another one.
    EXPECT_FALSE(a.logged(u"continues as"_qs) || b.logged(u"continues as"_qs));
    EXPECT_EQ(b.name(p), u"later"_qs);
    expectConverged();
}

// The working tables as the first layout kept them, made from the current ones: every identifier and name as text
// in each row, meta values in a plain table, event bodies unpacked (none may be waiting).
void toTextKeyedTables(const QString &path)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_stmt *pending = nullptr;
    // The pending table must be empty, because the packed bodies are dropped below without being
    // converted.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sync_pending", -1, &pending, nullptr);
    ASSERT_EQ(sqlite3_step(pending), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(pending, 0), 0);
    sqlite3_finalize(pending);
    // Joined to every row t of the new tables, it turns the object's number into its entity name
    // and gid, and the store number into its name.
    const char *object = " JOIN sync_objects o ON o.id = t.object JOIN sync_names e ON e.id = o.entity"
                         " JOIN sync_names s ON s.id = t.store";
    const QByteArray sql =
        QByteArray("BEGIN;"
                   "CREATE TABLE sync_gid (entity TEXT, key INTEGER, gid TEXT, PRIMARY KEY (entity, key));"
                   "CREATE UNIQUE INDEX sync_gid_by_gid ON sync_gid (entity, gid);"
                   "INSERT INTO sync_gid SELECT e.name, o.key, o.gid FROM sync_objects o"
                   " JOIN sync_names e ON e.id = o.entity WHERE o.key IS NOT NULL;"
                   "CREATE TABLE sync_stamp (entity TEXT, gid TEXT, property TEXT, g INTEGER, store TEXT,"
                   " PRIMARY KEY (entity, gid, property));"
                   "INSERT INTO sync_stamp SELECT e.name, o.gid, p.name, t.g, s.name FROM sync_stamps t")
        + object
        + " JOIN sync_names p ON p.id = t.property;"
          "CREATE TABLE sync_member (entity TEXT, gid TEXT, rel TEXT, member TEXT, present INTEGER,"
          " g INTEGER, store TEXT, PRIMARY KEY (entity, gid, rel, member));"
          "INSERT INTO sync_member SELECT e.name, o.gid, r.name, t.member, t.present, t.g, s.name FROM sync_members t"
        + object
        + " JOIN sync_names r ON r.id = t.rel;"
          "CREATE TABLE sync_tombstone (entity TEXT, gid TEXT, g INTEGER, store TEXT, PRIMARY KEY (entity, gid));"
          "INSERT INTO sync_tombstone SELECT e.name, o.gid, t.g, s.name FROM sync_tombstones t"
        + object
        + ";"
          "CREATE TABLE sync_meta_rows (key TEXT PRIMARY KEY, value TEXT);"
          "INSERT INTO sync_meta_rows SELECT key, value FROM sync_meta;"
          "DROP TABLE sync_meta; ALTER TABLE sync_meta_rows RENAME TO sync_meta;"
          "ALTER TABLE sync_pending DROP COLUMN packed;"
          "DROP TABLE sync_names; DROP TABLE sync_objects; DROP TABLE sync_stamps; DROP TABLE sync_members;"
          "DROP TABLE sync_tombstones;"
          "COMMIT;";
    char *message = nullptr;
    // SQLite's error text is printed on failure. sqlite3_free does nothing when message is null.
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST_F(EnsembleTest, AStoreWhoseWorkingTablesHaveTheFirstLayoutKeepsItsRecordsAndGoesOnSyncing)
{
    auto [a, b, p] = twoPeersSharingAProfile();
    QString tag, gone;
    a.edit([&](Context &c) {
        auto *t = c.insert<Tag>();
        t->setValue(QStringLiteral("name"), QStringLiteral("work"));
        tag = uuidOf(t);
        // a tags the shared profile and adds a second profile, which it deletes once both stores
        // have it.
        a.find(c, kProfile, p)->addTo(QStringLiteral("tags"), t);
        gone = uuidOf(addProfile(c, QStringLiteral("to delete")));
    });
    mergeAll();
    a.edit([&](Context &c) { c.deleteObject(a.find(c, kProfile, gone)); });
    // b's rename comes before a's later rename, so a's stamp must still be newer after the
    // conversion.
    b.setName(p, QStringLiteral("renamed on b"));
    mergeAll();
    const QString id = a.ensemble->storeIdentifier();
    a.close();
    // a's tables are rewritten to the old layout while a is closed.
    toTextKeyedTables(a.local.path());
    a.open();

    // What it knew is still known: its newer write wins over the other store's older one, the delete stays
    // final, a membership it recorded can be removed elsewhere, and nothing it sent looks like another writer's.
    b.edit([&](Context &c) { b.find(c, kProfile, p)->removeFrom(QStringLiteral("tags"), b.find(c, kTag, tag)); });
    a.setName(p, QStringLiteral("renamed on a"));
    mergeAll(3);
    EXPECT_EQ(a.ensemble->storeIdentifier(), id);
    EXPECT_FALSE(a.logged(u"continues as"_qs) || b.logged(u"continues as"_qs));
    EXPECT_EQ(b.name(p), u"renamed on a"_qs);
    EXPECT_EQ(a.name(gone), u"<gone>"_qs);
    EXPECT_EQ(b.name(gone), u"<gone>"_qs);
    // The tag itself survives the removal of its membership.
    EXPECT_EQ(a.count(kTag), 1);
    expectConverged();
}

// A file put under a store's identifier by hand, at or after the revision it writes next, while another store
// reads it first. The store must notice, leave the file as it is and send its own data under a new identifier.
struct ForgedCase
{
    const char *name;
    // Added to the store's highest published revision to get the revision of the forged file.
    qint64 revisionsAhead;
    bool nextCount; // the count the store's next event takes, so the names collide; else a far larger one
    // Whether the body is a readable save event or plain text.
    bool readable;
};
void PrintTo(const ForgedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case runs twice: the store then syncs, or leaves the folder.
class ForgedEventTest : public EnsembleTest, public ::testing::WithParamInterface<std::tuple<ForgedCase, bool>>
{
protected:
    // Puts the forged file in place for a store that has just merged, so its next event's count is known. When
    // readable it renames `profile`.
    QByteArray forge(Peer &owner, const QString &profile, QFile &file)
    {
        // Picks the case from the first element of the parameter tuple.
        const ForgedCase &param = std::get<0>(GetParam());
        const QString own = owner.ensemble->storeIdentifier();
        qint64 count = 0, revision = 0;
        // Finds the highest global count in the folder and the highest revision under this store.
        // For example, with a count of 12 and revision 4, the next-name cases forge 13 with
        // revision 5, and the later-revision case forges 1012 with revision 7.
        for (const auto &name : QDir(events()).entryList(QDir::Files)) {
            const auto e = EventName::parse(name);
            count = std::max(count, e ? e->globalCount : 0);
            if (e && e->store == own)
                revision = std::max(revision, e->revision);
        }
        const EventName forged{count + (param.nextCount ? 1 : 1000), own, revision + param.revisionsAhead};
        QByteArray body = "not an event";
        if (param.readable) {
            const QJsonObject change{{u"entity"_qs, kProfile}, {u"id"_qs, profile}, {u"op"_qs, u"upsert"_qs},
                                     {u"attrs"_qs, QJsonObject{{u"name"_qs, u"forged"_qs}}}};
            body = QJsonDocument(QJsonObject{{u"format"_qs, 1}, {u"kind"_qs, u"save"_qs}, {u"store"_qs, own},
                                             {u"revision"_qs, double(forged.revision)},
                                             {u"globalCount"_qs, double(forged.globalCount)},
                                             {u"changes"_qs, QJsonArray{change}}})
                       .toJson();
        }
        file.setFileName(events() % u'/' % forged.fileName());
        // NewOnly fails if the name already exists, so an existing file is not overwritten.
        EXPECT_TRUE(file.open(QIODevice::NewOnly));
        file.write(body);
        file.close();
        // The body is returned so the test can check later that the file was left unchanged.
        return body;
    }
};

TEST_P(ForgedEventTest, TheStoreMovesToANewIdentifierAndNothingIsLost)
{
    const bool leaves = std::get<1>(GetParam());
    auto [a, b, p] = twoPeersSharingAProfile();
    // a merges once more, so its next event's count is the one forge computes.
    a.merge();
    const QString own = a.ensemble->storeIdentifier();
    QFile file;
    const QByteArray body = forge(a, p, file);

    // b reads the forged file before a writes again.
    b.merge();
    QStringList added;
    // Three profiles that a saves after the forgery. They must reach b whatever a does next.
    for (int i = 0; i < 3; ++i)
        a.edit([&](Context &c) { added << uuidOf(addProfile(c, u"from a " % QString::number(i))); });
    if (leaves) {
        // Its last saves go out as it leaves the folder.
        ASSERT_EQ(a.run(&Ensemble::deleech), std::nullopt);
        b.merge();
    } else {
        mergeAll(3);
        expectConverged();
        EXPECT_NE(a.ensemble->storeIdentifier(), own);
    }

    for (const auto &uuid : added)
        EXPECT_EQ(b.name(uuid), a.name(uuid));
    // b ends with the shared profile and a's three.
    EXPECT_EQ(b.count(kProfile), 4);
    EXPECT_TRUE(a.logged(u"continues as"_qs));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The forged file still holds exactly what was written.
    EXPECT_EQ(file.readAll(), body) << "a file in the folder was replaced";
}

// Each of the three cases is run both leaving and syncing, which gives six tests.
INSTANTIATE_TEST_SUITE_P(Cases, ForgedEventTest,
                         ::testing::Combine(::testing::Values(ForgedCase{"ReadableUnderTheNextName", 1, true, true},
                                                              ForgedCase{"UnreadableUnderTheNextName", 1, true, false},
                                                              ForgedCase{"ReadableUnderALaterRevision", 3, false, true}),
                                            ::testing::Bool()),
                         [](const auto &info) {
                             // The case name, with a suffix for whether a then leaves or syncs.
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "ThenLeaves" : "ThenSyncs");
                         });

TEST(SharedFolderTest, WritingNeverReplacesAFile)
{
    QTemporaryDir root;
    const SharedFolder folder(root.path(), kEnsemble);
    folder.create();
    const QString name = EventName{1, QUuid::createUuid().toString(QUuid::WithoutBraces), 1}.fileName();
    folder.writeOnce(SharedFolder::Events, name, "first");
    // A second write under the same name throws NameTakenError and leaves the first content in
    // place.
    EXPECT_THROW(folder.writeOnce(SharedFolder::Events, name, "second"), NameTakenError);
    QString error;
    EXPECT_EQ(folder.read(SharedFolder::Events, name, error), QByteArray("first"));
    // Hidden files are listed too, so a leftover temporary file would show up.
    EXPECT_EQ(QDir(folder.path(SharedFolder::Events)).entryList(QDir::Files | QDir::Hidden), QStringList{name})
        << "no temporary file is left behind";
}

TEST(EventNamesTest, OnlyTheFixedPatternsAreRecognised)
{
    const QString id = u"0A1B2C3D-0000-4000-8000-000000000001"_qs;
    // An event name is the global count, then the store identifier, then the revision, separated
    // by underscores.
    const auto event = EventName::parse(u"12_" % id % u"_3.mrwevent");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->globalCount, 12);
    EXPECT_EQ(event->store, id);
    EXPECT_EQ(event->revision, 3);
    EXPECT_EQ(event->fileName(), u"12_" % id % u"_3.mrwevent");
    // A baseline name ends with an 8 character store prefix.
    const auto baseline = BaselineName::parse(u"7_" % id % u"_0A1B2C3D.mrwevent");
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->storePrefix, u"0A1B2C3D");
    // A baseline name without a prefix also parses, with an empty storePrefix.
    const auto older = BaselineName::parse(u"7_" % id % u".mrwevent");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->id, id);
    EXPECT_TRUE(older->storePrefix.isEmpty());
    // Each of these is rejected: a path component, an extra suffix, a dot name, a negative count,
    // a very long count, and a slash in the revision part.
    for (const QString &bad : QStringList{u"../1_" % id % u"_3.mrwevent", u"1_" % id % u"_3.mrwevent.tmp", u"." % id,
                            u"-1_" % id % u"_3.mrwevent", u"1234567890123456789_" % id % u"_3.mrwevent",
                            u"1_" % id % u"_/3.mrwevent"})
        EXPECT_FALSE(EventName::parse(bad)) << bad.toStdString();
}

} // namespace

/*
 * Exercises the object store's contexts through a temporary store and the test model's profiles,
 * tags and forwardings. It covers fetches that mix saved rows with a context's unsaved inserts,
 * changes and deletes, and predicates, sorts, limits and offsets, including locale-aware
 * case-insensitive sorting and its kept collation keys. It also checks validation errors and their
 * codes, the change notice posted once per loop turn, rollback, refresh with and without merge,
 * and worker contexts on their own queue. Most tests build a TempStore, work in its view context
 * and save, then reopen the store or open sibling contexts to check what reached disk. Tests that
 * set the default locale restore the one saved at their start.
 */
#include "TestModel.h"

#include "Platform/ObjectStore/Errors.h"
#include "TestSupport.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

// The attribute key of profile and tag names.
const QString kName = QStringLiteral("name");

// Two profiles of the view context, saved.
std::pair<Profile *, Profile *> savedProfiles(Context &c, const QString &first, const QString &second)
{
    auto *one = addProfile(c, first);
    auto *other = addProfile(c, second);
    // Saving makes both objects permanent, so later edits count as updates and deletes rather than
    // as dropped inserts.
    c.save();
    return {one, other};
}

// Collects every ChangeSet the context posts. The Subscription member keeps the callback
// registered for the Recorder's lifetime, and the lambda captures this, so a Recorder must stay at
// its address while it is subscribed.
struct Recorder
{
    std::vector<ChangeSet> sets;
    Subscription subscription;
    explicit Recorder(Context &c)
        : subscription(c.onObjectsDidChange([this](const ChangeSet &s) { sets.push_back(s); }))
    {
    }
};

} // namespace

TEST(ObjectStoreContext, FetchesSeeUnsavedInsertsChangesAndDeletes)
{
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("saved"));
    auto *doomed = addProfile(c, QStringLiteral("doomed"));
    c.save();
    auto *fresh = addProfile(c, QStringLiteral("fresh"));
    // "doomed" is saved and then deleted without a save, while "fresh" is an unsaved insert.
    c.deleteObject(doomed);
    const auto byName = [&](const QString &n) { return request(kProfile, Predicate::Cmp(kName, CompareOp::Equal, n)); };
    EXPECT_EQ(c.fetch(byName(QStringLiteral("fresh"))), std::vector<ManagedObject *>{fresh});
    EXPECT_TRUE(c.fetch(byName(QStringLiteral("doomed"))).empty());
    // Renaming the unsaved insert changes what the predicate matches at once, with no save in
    // between.
    fresh->setValue(kName, QStringLiteral("renamed"));
    EXPECT_TRUE(c.fetch(byName(QStringLiteral("fresh"))).empty());
    EXPECT_EQ(c.count(byName(QStringLiteral("renamed"))), 1);
    // Two profiles: "saved" and the renamed one, because the pending delete hides "doomed".
    EXPECT_EQ(c.count(request(kProfile)), 2);

    // A sibling context sees only what was saved.
    auto other = t.store->newContext();
    // The sibling sorts by name and still sees "doomed", because neither the delete nor the insert
    // was saved.
    EXPECT_EQ(names(other->fetch(request(kProfile, {}, {{kName}}))),
              (QStringList{QStringLiteral("doomed"), QStringLiteral("saved")}));
}

// A fetch walks the saved objects in the store's order; the list of them must follow every save that adds or removes
// one, made here or in a sibling that this context does not merge from.
TEST(ObjectStoreContext, AFetchFollowsEverySaveThatAddsOrRemovesObjects)
{
    TempStore t;
    auto &c = t.view();
    auto *first = addProfile(c, QStringLiteral("first"));
    addProfile(c, QStringLiteral("second"));
    c.save();
    const auto all = [&] { return names(c.fetch(request(kProfile))); };
    EXPECT_EQ(all(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    auto sibling = t.store->newContext();
    addProfile(*sibling, QStringLiteral("third"));
    sibling->save();
    EXPECT_EQ(all(), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    // The delete goes through the sibling's own instance of first, found by id. The view does not
    // merge it, yet its next fetch must leave first out.
    sibling->deleteObject(sibling->existingObject(first->objectID()));
    sibling->save();
    EXPECT_EQ(all(), (QStringList{QStringLiteral("second"), QStringLiteral("third")}));

    first = addProfile(c, QStringLiteral("fourth"));
    c.save();
    // A newly saved object comes at the end of the store's order, after the sibling's "third".
    EXPECT_EQ(all(), (QStringList{QStringLiteral("second"), QStringLiteral("third"), QStringLiteral("fourth")}));
    c.deleteObject(first);
    c.save();
    EXPECT_EQ(all(), (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
    // Both contexts now agree on the saved list.
    EXPECT_EQ(names(sibling->fetch(request(kProfile))), all());
}

TEST(ObjectStoreContext, PredicatesSelectTheRightObjects)
{
    TempStore t;
    auto &c = t.view();
    auto *a = addProfile(c, QStringLiteral("a"), 5);
    auto *b = addProfile(c, QStringLiteral("b"), 32767);
    auto *n = addProfile(c, QStringLiteral("n"), 0);
    // n's name is set to the empty Value, so it shows up as "" in the expected lists.
    n->setValue(kName, Value());
    auto *tag = c.insert<Tag>();
    tag->setValue(kName, QStringLiteral("work"));
    a->setToMany(QStringLiteral("tags"), {tag});
    auto *f = c.insert<Forwarding>();
    f->setValue(QStringLiteral("bindPort"), qint64(8080));
    f->setToOne(QStringLiteral("profile"), b);
    const QUuid aUuid = std::get<QUuid>(a->value(QStringLiteral("uuid")));
    c.save();

    struct Case
    {
        const char *what;
        Predicate predicate;
        QStringList expected; // names in store order; "" for the unnamed one
    };
    const QString prio = QStringLiteral("priority");
    // Expected lists follow the store's order a, b, unnamed. NotEqual still matches an absent
    // name. An integer equals an equal double, so 5.0 matches a's 5. Any over forwardings is false
    // for a profile with none, so even Any with TRUE inside matches only b.
    const std::vector<Case> cases = {
        {"true", Predicate::True(), {"a", "b", ""}},
        {"false", Predicate::False(), {}},
        {"== string", Predicate::Cmp(kName, CompareOp::Equal, QStringLiteral("a")), {"a"}},
        {"!= string keeps the unnamed", Predicate::Cmp(kName, CompareOp::NotEqual, QStringLiteral("a")), {"b", ""}},
        {"== int against double", Predicate::Cmp(prio, CompareOp::Equal, 5.0), {"a"}},
        {"> int", Predicate::Cmp(prio, CompareOp::Greater, qint64(0)), {"a", "b"}},
        {"derived bool", Predicate::Cmp(QStringLiteral("pinned"), CompareOp::Equal, true), {"b"}},
        {"IN uuids", Predicate::In(QStringLiteral("uuid"), {QUuid::createUuid(), aUuid}), {"a"}},
        {"IN strings", Predicate::In(kName, {QStringLiteral("b"), QStringLiteral("zz")}), {"b"}},
        {"AND", Predicate::And({Predicate::Cmp(prio, CompareOp::GreaterOrEqual, qint64(0)),
                                Predicate::Cmp(kName, CompareOp::Equal, QStringLiteral("b"))}),
         {"b"}},
        {"OR", Predicate::Or({Predicate::Cmp(kName, CompareOp::Equal, QStringLiteral("a")),
                              Predicate::Cmp(prio, CompareOp::Equal, qint64(0))}),
         {"a", ""}},
        {"NOT", Predicate::Not(Predicate::Cmp(kName, CompareOp::Equal, QStringLiteral("a"))), {"b", ""}},
        {"tags.@count <= 0", Predicate::CountOf(QStringLiteral("tags"), CompareOp::LessOrEqual, 0), {"b", ""}},
        {"ANY forwarding", Predicate::Any(QStringLiteral("forwardings"),
                                          Predicate::Cmp(QStringLiteral("bindPort"), CompareOp::Equal, qint64(8080))),
         {"b"}},
        {"ANY on an empty set", Predicate::Any(QStringLiteral("forwardings"), Predicate::True()), {"b"}},
    };
    // The streamed text names the failing case.
    for (const auto &k : cases) {
        EXPECT_EQ(names(c.fetch(request(kProfile, k.predicate))), k.expected) << k.what;
    }
    // IsObject matches the forwarding whose to-one profile is b.
    EXPECT_EQ(c.fetch(request(kForwarding, Predicate::IsObject(QStringLiteral("profile"), b->objectID()))).size(), 1u);
    // "profile.name" follows the forwarding's to-one relationship, and only the forwarding of b
    // matches.
    EXPECT_EQ(names(c.fetch(request(kForwarding, Predicate::Cmp(QStringLiteral("profile.name"), CompareOp::Equal,
                                                                 QStringLiteral("b")))),
                    QStringLiteral("bindPort")),
              QStringList{QStringLiteral("8080")});
}

// A fetch of one object's members starts from that object's own list of them: it finds what a whole walk of the
// entity finds, in the same order, with the context's unsaved moves, inserts and deletes, in a context that has not
// loaded the members yet, and in one where the owner is gone.
TEST(ObjectStoreContext, AFetchOfOneObjectsMembersFindsWhatAWalkOfEveryObjectFinds)
{
    TempStore t;
    const QString profileKey = QStringLiteral("profile");
    // Creates a forwarding in the given context, owned by the given profile through its to-one
    // key.
    const auto addForwarding = [&](Context &c, ManagedObject *profile, qint64 port) {
        auto *f = c.insert<Forwarding>();
        f->setValue(QStringLiteral("bindPort"), port);
        f->setToOne(profileKey, profile);
        return f;
    };
    Profile *a = addProfile(t.view(), QStringLiteral("a"));
    Profile *b = addProfile(t.view(), QStringLiteral("b"));
    // a gets 1, 2 and 3, then b gets 10, then a gets 4, so a's members are not next to each other
    // in store order.
    for (qint64 port : {1, 2, 3})
        addForwarding(t.view(), a, port);
    addForwarding(t.view(), b, 10);
    addForwarding(t.view(), a, 4);
    t.view().save();
    const ObjectID aID = a->objectID();
    const ObjectID bID = b->objectID();

    // A fresh context that has loaded neither a nor its members.
    std::shared_ptr<Context> c = t.store->newContext();
    // Both forms of each question: the member fetch, and the same predicate behind a TRUE, which walks every object.
    const auto ports = [&](const ObjectID &owner) {
        const Predicate member = Predicate::IsObject(profileKey, owner);
        const Predicate enabled = Predicate::Cmp(QStringLiteral("bindPort"), CompareOp::Greater, qint64(0));
        const auto walked = [&](const Predicate &p) { return Predicate::And({Predicate::True(), p}); };
        // direct is the member fetch; each check below must match the form behind TRUE.
        const QStringList direct = names(c->fetch(request(kForwarding, member)), QStringLiteral("bindPort"));
        EXPECT_EQ(direct, names(c->fetch(request(kForwarding, walked(member))), QStringLiteral("bindPort")));
        EXPECT_EQ(names(c->fetch(request(kForwarding, Predicate::And({member, enabled}))), QStringLiteral("bindPort")),
                  names(c->fetch(request(kForwarding, walked(Predicate::And({member, enabled})))),
                        QStringLiteral("bindPort")));
        return direct;
    };
    EXPECT_EQ(ports(aID), (QStringList{"1", "2", "3", "4"}));

    ManagedObject *aHere = c->existingObject(aID);
    ManagedObject *bHere = c->existingObject(bID);
    // The expected lists show these come as ports 1, 2, 3, 4, so members[1] is port 2 and
    // members[2] is port 3.
    std::vector<ManagedObject *> members = aHere->toMany(QStringLiteral("forwardings"));
    members[1]->setToOne(profileKey, bHere);
    c->deleteObject(members[2]);
    addForwarding(*c, aHere, 5);
    // All unsaved: 2 moved to b, 3 deleted, 5 inserted.
    EXPECT_EQ(ports(aID), (QStringList{"1", "4", "5"}));
    // The moved 2 comes before 10, which follows the store's order, since 2 was saved first.
    EXPECT_EQ(ports(bID), (QStringList{"2", "10"}));

    // Deleting the owner empties its member fetch, and b's members are untouched.
    c->deleteObject(aHere);
    EXPECT_EQ(ports(aID), QStringList());
    EXPECT_EQ(ports(bID), (QStringList{"2", "10"}));
}

// Sorting ignoring case holds in every locale, the C locale of a bare session too (its collation is by code point).
TEST(ObjectStoreContext, SortingIgnoringCaseHoldsInTheCLocale)
{
    // Saves the default locale so it can be restored after the loop sets others.
    const QLocale before;
    TempStore t;
    auto &c = t.view();
    // The insertion order is not the sorted one, and the names mix case.
    for (const char *name : {"delta", "Charlie", "bravo", "Alpha"})
        addProfile(c, QString::fromLatin1(name), 1);
    const auto r = request(kProfile, {}, {{kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}});
    // A plain code-point order in the C locale would give Alpha, Charlie, bravo, delta; the
    // expected list shows case is still ignored there.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(names(c.fetch(r)), (QStringList{"Alpha", "bravo", "Charlie", "delta"})) << qPrintable(locale.name());
    }
    QLocale::setDefault(before);
}

// A sort keeps each object's collation key between fetches: a renamed object must sort by its new name, and a
// sort in another locale must collate anew (Swedish puts Ö after Z, German beside O).
TEST(ObjectStoreContext, KeptCollationKeysFollowRenamesAndTheLocale)
{
    const QLocale before;
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("Öl"));
    addProfile(c, QStringLiteral("ost"));
    // The object each step renames; the other two names stay fixed.
    auto *renamed = addProfile(c, QStringLiteral("Zeta"));
    c.save();
    const auto r = request(kProfile, {}, {{kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}});
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
    struct Step
    {
        QLocale locale;
        const char *name; // the third profile's
        QStringList order;
    };
    // Each step changes either the locale or the third name, so a stale key would repeat the
    // previous order. In step two only the locale changes, and "Öl" moves from first to last.
    const std::vector<Step> steps = {
        {german, "Zeta", {"Öl", "ost", "Zeta"}},
        {swedish, "Zeta", {"ost", "Zeta", "Öl"}},
        {swedish, "aal", {"aal", "ost", "Öl"}},
        {german, "aal", {"aal", "Öl", "ost"}},
        {german, "Ötzi", {"Öl", "ost", "Ötzi"}},
        {QLocale::c(), "Ötzi", {"ost", "Öl", "Ötzi"}},
    };
    for (const Step &step : steps) {
        QLocale::setDefault(step.locale);
        renamed->setValue(kName, QString::fromUtf8(step.name));
        EXPECT_EQ(names(c.fetch(r)), step.order) << qPrintable(step.locale.name()) << " " << step.name;
        // The same order must come back after the save, from the kept keys.
        c.save();
        EXPECT_EQ(names(c.fetch(r)), step.order) << qPrintable(step.locale.name()) << " " << step.name << ", saved";
    }
    QLocale::setDefault(before);
}

// A sort of thousands reads its keys on several threads: it must come out as the same sort made one comparison at
// a time, in the locale of the moment, slice boundaries included, and again from the kept keys.
TEST(ObjectStoreContext, ASortOfThousandsOrdersAsTheCollatorDoesAndKeepsEqualsInOrder)
{
    const QLocale before;
    // Set before the collator below is built, so both use the same locale.
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    const QString priority = QStringLiteral("priority");
    TempStore t;
    auto &c = t.view();
    const QStringList words = {"Öl", "ost", "Zeta", "zebra", "Ångström", "alpha", "Alpha", "ärlig", "Bravo", "öster"};
    // i * 7 % 10 runs through all ten words because 7 and 10 share no factor, and every third
    // profile gets priority 1. Each name repeats every 970 profiles, so equal keys occur and the
    // stable order is tested.
    for (int i = 0; i < 9000; ++i)
        addProfile(c, words[i * 7 % words.size()] + u' ' + QString::number(i % 97), i % 3 == 0 ? 1 : 0);
    c.save();
    // Priority descending first, then name ascending, ignoring case.
    const auto r = request(kProfile, {},
                           {{priority, false}, {kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}});
    // The reference comparison, made one pair at a time in the current default locale.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The second round reads the keys kept from the first.
    for (const char *round : {"first", "kept keys"}) {
        const auto sorted = c.fetch(r);
        ASSERT_EQ(sorted.size(), 9000u) << round;
        for (size_t i = 1; i < sorted.size(); ++i) {
            const qint64 pa = std::get<qint64>(sorted[i - 1]->value(priority));
            const qint64 pb = std::get<qint64>(sorted[i]->value(priority));
            const QString na = textOf(sorted[i - 1]->value(kName));
            const QString nb = textOf(sorted[i]->value(kName));
            // Each neighbour pair must be in order: higher priority first, or equal priority with
            // names not descending.
            ASSERT_TRUE(pa > pb || (pa == pb && collator.compare(na, nb) <= 0))
                << round << ": " << qPrintable(na) << " before " << qPrintable(nb) << " at " << i;
            // Equals stay in the store's order.
            if (pa == pb && collator.compare(na, nb) == 0) {
                ASSERT_LT(sorted[i - 1]->objectID().key, sorted[i]->objectID().key) << round << " at " << i;
            }
        }
    }
    QLocale::setDefault(before);
}

TEST(ObjectStoreContext, SortsLimitsAndOffsets)
{
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("beta"), 1);
    addProfile(c, QStringLiteral("Alpha"), 1);
    addProfile(c, QStringLiteral("alpha2"), 9);
    addProfile(c, QStringLiteral("Émile"), 1);
    // The unnamed profile: its name is cleared to the empty Value.
    addProfile(c, QString(), 1)->setValue(kName, Value());
    using C = SortDescriptor::Comparison;
    const QString prio = QStringLiteral("priority");
    EXPECT_EQ(names(c.fetch(request(kProfile, {}, {{kName, true, C::Plain}}))),
              (QStringList{"", "Alpha", "alpha2", "beta", "Émile"}))
        << "plain: absent first, then by code point";
    // Descending priority puts alpha2 (9) first. The rest all have priority 1 and sort by name,
    // with the absent one first.
    EXPECT_EQ(names(c.fetch(request(kProfile, {}, {{prio, false}, {kName, true, C::LocalizedCaseInsensitive}}))),
              (QStringList{"alpha2", "", "Alpha", "beta", "Émile"}));
    auto r = request(kProfile, {}, {{kName, true, C::LocalizedCaseInsensitive}});
    // The full order is "", Alpha, alpha2, beta, Émile; offset 1 skips the absent name and limit 2
    // takes the next two.
    r.offset = 1;
    r.limit = 2;
    EXPECT_EQ(names(c.fetch(r)), (QStringList{"Alpha", "alpha2"}));
    // An offset past the end gives an empty result rather than an error.
    r.offset = 10;
    EXPECT_TRUE(c.fetch(r).empty());

    // A key path through a to-one relationship; sorting down, forwardings without a profile come last.
    const auto profiles = c.fetch(request(kProfile, {}, {{kName}}));
    // Forwarding i gets bindPort i. Forwarding 0 has no profile, and the others point at
    // profiles[i].
    for (size_t i = 0; i < profiles.size(); ++i) {
        auto *f = c.insert<Forwarding>();
        f->setValue(QStringLiteral("bindPort"), qint64(i));
        if (i > 0)
            f->setToOne(QStringLiteral("profile"), profiles[i]);
    }
    // Descending by profile name gives bindPorts 4 down to 1, with forwarding 0, which has no
    // profile, last.
    EXPECT_EQ(names(c.fetch(request(kForwarding, {}, {{QStringLiteral("profile.name"), false}})), QStringLiteral("bindPort")),
              (QStringList{"4", "3", "2", "1", "0"}));

    // Unsorted: the store's order, then the unsaved inserts; a limit stops at the first matches.
    c.save();
    addProfile(c, QStringLiteral("unsaved"), 1);
    // Priority 1 matches beta, Alpha, Émile and the unnamed profile in store order, then the
    // unsaved one. Offset 2 with limit 2 gives Émile and the unnamed, and offset 4 gives only
    // "unsaved".
    auto unsorted = request(kProfile, Predicate::Cmp(prio, CompareOp::Equal, qint64(1)));
    unsorted.offset = 2;
    unsorted.limit = 2;
    EXPECT_EQ(names(c.fetch(unsorted)), (QStringList{"Émile", ""}));
    unsorted.offset = 4;
    EXPECT_EQ(names(c.fetch(unsorted)), QStringList{"unsaved"});
}

TEST(ObjectStoreContext, ValidationRefusesTheSaveWithTheRightCodeAndKeepsTheContextUsable)
{
    struct Case
    {
        const char *what;
        std::function<void(ManagedObject *)> spoil;
        int code;
        QString key;
    };
    // Each case spoils one attribute of a saved profile; code and key are what the thrown
    // ValidationError must carry.
    const std::vector<Case> cases = {
        {"missing mandatory", [](ManagedObject *p) { p->setValue(QStringLiteral("uuid"), Value()); }, 1570,
         QStringLiteral("uuid")},
        {"text in a number", [](ManagedObject *p) { p->setValue(QStringLiteral("port"), QStringLiteral("22")); },
         1550, QStringLiteral("port")},
        {"int16 out of range", [](ManagedObject *p) { p->setValue(QStringLiteral("priority"), qint64(40000)); }, 1550,
         QStringLiteral("priority")},
        {"fraction in an integer", [](ManagedObject *p) { p->setValue(QStringLiteral("port"), 22.5); }, 1550,
         QStringLiteral("port")},
        {"number in a Boolean", [](ManagedObject *p) { p->setValue(QStringLiteral("autoConnect"), qint64(1)); },
         1550, QStringLiteral("autoConnect")},
        {"list in a dictionary", [](ManagedObject *p) { p->setValue(QStringLiteral("options"), QStringLiteral("x")); },
         1550, QStringLiteral("options")},
    };
    for (const auto &k : cases) {
        // A fresh store for each case, so one case's leftovers can't affect the next.
        TempStore t;
        auto &c = t.view();
        auto *p = addProfile(c, QStringLiteral("p"));
        c.save();
        k.spoil(p);
        try {
            c.save();
            // Reached only when the save did not throw.
            ADD_FAILURE() << k.what << ": saved";
        } catch (const ValidationError &e) {
            EXPECT_EQ(e.code(), k.code) << k.what;
            EXPECT_EQ(e.object(), p) << k.what;
            EXPECT_EQ(e.key(), k.key) << k.what;
        }
        // A refused save keeps the spoiled change pending in the context.
        EXPECT_TRUE(c.hasChanges()) << k.what;
        c.rollback();
        EXPECT_FALSE(c.hasChanges()) << k.what;
        p->setValue(kName, QStringLiteral("after"));
        c.save();
        // Reopening shows that the later good save reached disk and the spoiled value did not.
        t.reopen();
        EXPECT_EQ(names(t.view().fetch(request(kProfile))), QStringList{QStringLiteral("after")}) << k.what;
    }
    // JSON numbers arrive as doubles; a whole one fits an integer key.
    TempStore t;
    auto *p = addProfile(t.view(), QStringLiteral("json"));
    p->setValue(QStringLiteral("port"), 2222.0);
    t.view().save();
    // The whole double is kept as an integer.
    EXPECT_EQ(std::get<qint64>(p->value(QStringLiteral("port"))), 2222);
}

TEST(ObjectStoreContext, SeveralErrorsAndRelationshipRulesHaveTheirCodes)
{
    auto model = makeModel();
    // title must be set, and the relationship's last field, 2, is the member count that the first
    // save falls short of.
    model->entity(QStringLiteral("Group"))
        .attribute({QStringLiteral("title"), AttrType::String, false, {}})
        .relationship({QStringLiteral("members"), QStringLiteral("Member"), true, QStringLiteral("group"),
                       DeleteRule::Deny, false, 2});
    model->entity(QStringLiteral("Member"))
        .relationship({QStringLiteral("group"), QStringLiteral("Group"), false, QStringLiteral("members"),
                       DeleteRule::Nullify, false, 0});
    QTemporaryDir dir;
    auto store = Store::open(dir.filePath(QStringLiteral("s.sqlite")), model);
    auto &c = store->viewContext();
    auto *group = c.insertObject(QStringLiteral("Group"));
    group->setValue(QStringLiteral("title"), QStringLiteral("g"));
    auto *m1 = c.insertObject(QStringLiteral("Member"));
    m1->setToOne(QStringLiteral("group"), group);
    // The group has a single member, so this save fails, naming the group.
    try {
        c.save();
        FAIL() << "saved a group below its minimum";
    } catch (const ValidationError &e) {
        EXPECT_EQ(e.code(), 1580);
        EXPECT_EQ(e.object(), group);
    }
    // A member with no group, saved together with a group whose title is cleared.
    auto *orphan = c.insertObject(QStringLiteral("Member"));
    group->setValue(QStringLiteral("title"), Value());
    try {
        c.save();
        FAIL() << "saved";
    } catch (const ValidationError &e) {
        // With several errors the outer code is 1560, and detailed() holds one error per fault:
        // two 1570s and one 1580, one of them naming the orphan.
        EXPECT_EQ(e.code(), 1560);
        std::vector<int> codes;
        for (const auto &d : e.detailed())
            codes.push_back(d.code());
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{1570, 1570, 1580}));
        EXPECT_TRUE(std::any_of(e.detailed().begin(), e.detailed().end(),
                                [&](const ValidationError &d) { return d.object() == orphan; }));
    }
    // Removes every fault: the orphan goes, the title returns, and a second member brings the
    // count to two.
    c.deleteObject(orphan);
    group->setValue(QStringLiteral("title"), QStringLiteral("g"));
    c.insertObject(QStringLiteral("Member"))->setToOne(QStringLiteral("group"), group);
    c.save();
    // The group still has members, and its relationship's delete rule refuses this.
    c.deleteObject(group);
    try {
        c.save();
        FAIL() << "deleted a group that denies it";
    } catch (const ValidationError &e) {
        EXPECT_EQ(e.code(), 1600);
    }
    // Rollback undoes the refused delete, and both members still belong to the group.
    c.rollback();
    EXPECT_FALSE(group->isDeleted());
    EXPECT_EQ(group->toMany(QStringLiteral("members")).size(), 2u);
}

TEST(ObjectStoreContext, ObjectsDidChangeComesOncePerTurnWithItsFourSets)
{
    TempStore t;
    auto &c = t.view();
    auto [kept, gone] = savedProfiles(c, QStringLiteral("kept"), QStringLiteral("gone"));
    Recorder r(c);
    std::vector<QString> signals_;
    // Records each key whose valueChanged fires on kept.
    QObject::connect(kept, &ManagedObject::valueChanged, [&](const QString &k) { signals_.push_back(k); });

    auto *born = addProfile(c, QStringLiteral("born"));
    kept->setValue(QStringLiteral("priority"), qint64(3));
    kept->setValue(kName, QStringLiteral("kept2"));
    c.deleteObject(gone);
    born->setValue(QStringLiteral("user"), QStringLiteral("u")); // stays an insert
    EXPECT_TRUE(r.sets.empty()) << "nothing is posted before the loop turns";
    // The change set is posted to the event loop and delivered when it turns.
    tarn::test::processEvents();
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_EQ(r.sets[0].inserted, std::vector<ManagedObject *>{born});
    EXPECT_EQ(r.sets[0].updated, std::vector<ManagedObject *>{kept});
    EXPECT_EQ(r.sets[0].deleted, std::vector<ManagedObject *>{gone});
    // Setting priority also reports the derived "pinned" key, before the later name change.
    EXPECT_EQ(signals_, (std::vector<QString>{"priority", "pinned", "name"}));

    // Inserted and deleted within one turn: told as a deletion only (a fetch may have listed it), nothing to save.
    auto *brief = addProfile(c, QStringLiteral("brief"));
    c.deleteObject(brief);
    c.refresh(kept, false);
    // Posts the pending set now rather than waiting for the loop.
    c.processPendingChanges();
    ASSERT_EQ(r.sets.size(), 2u);
    EXPECT_TRUE(r.sets[1].inserted.empty());
    EXPECT_EQ(r.sets[1].deleted, std::vector<ManagedObject *>{brief});
    EXPECT_EQ(r.sets[1].refreshed, std::vector<ManagedObject *>{kept});
    EXPECT_EQ(textOf(kept->value(kName)), QStringLiteral("kept")) << "refresh without merge drops the change";
    // The deleted insert is detached from the context.
    EXPECT_EQ(brief->context(), nullptr);
    c.save();
    // Only born and kept remain: gone was deleted, brief never reached the store, and kept's
    // rename was dropped by the refresh.
    EXPECT_EQ(names(c.fetch(request(kProfile, {}, {{kName}}))), (QStringList{"born", "kept"}));
}

TEST(ObjectStoreContext, AnObjectInsertedAndDeletedBeforeASaveIsNoChange)
{
    struct Case
    {
        const char *what;
        // Inserts an object, relates it to the saved profile when it likes, and returns it.
        std::function<ManagedObject *(Context &, ManagedObject *saved)> insert;
    };
    const std::vector<Case> cases = {
        {"a profile", [](Context &c, ManagedObject *) { return addProfile(c, QStringLiteral("brief")); }},
        {"a forwarding of a saved profile",
         [](Context &c, ManagedObject *saved) {
             auto *f = c.insert<Forwarding>();
             f->setToOne(QStringLiteral("profile"), saved);
             return f;
         }},
        {"a tag of a saved profile",
         [](Context &c, ManagedObject *saved) {
             auto *tag = c.insert<Tag>();
             saved->addTo(QStringLiteral("tags"), tag);
             return tag;
         }},
    };
    for (const auto &k : cases) {
        TempStore t;
        auto &c = t.view();
        auto *saved = addProfile(c, QStringLiteral("saved"));
        // A saved forwarding, so the count check after reopening expects exactly 1.
        auto *f = c.insert<Forwarding>();
        f->setToOne(QStringLiteral("profile"), saved);
        c.save();
        int saves = 0;
        // Counts the store's save notifications from this point on.
        auto sub = t.store->onDidSave([&](const SaveNotification &) { ++saves; });

        auto *brief = k.insert(c, saved);
        EXPECT_TRUE(c.hasChanges()) << k.what;
        c.deleteObject(brief);
        // Deleting the insert also drops any relationship it made to the saved profile, so nothing
        // is left to save.
        EXPECT_FALSE(c.hasChanges()) << k.what << ": at once";
        c.processPendingChanges();
        EXPECT_FALSE(c.hasChanges()) << k.what << ": once told";
        c.save();
        // No save notification when nothing remains to write.
        EXPECT_EQ(saves, 0) << k.what << ": nothing written";

        // A real change beside it still counts.
        c.deleteObject(k.insert(c, saved));
        saved->setValue(kName, QStringLiteral("renamed"));
        EXPECT_TRUE(c.hasChanges()) << k.what;
        c.save();
        t.reopen();
        EXPECT_EQ(names(t.view().fetch(request(kProfile))), QStringList{QStringLiteral("renamed")}) << k.what;
        // The brief forwarding and tag never reached disk, beside the real rename.
        EXPECT_EQ(t.view().count(request(kForwarding)), 1) << k.what;
        EXPECT_EQ(t.view().count(request(kTag)), 0) << k.what;
    }
}

TEST(ObjectStoreContext, AwakeFromInsertWritesDefaultsSilentlyAndIDsArePermanent)
{
    TempStore t;
    auto &c = t.view();
    Recorder r(c);
    // Insertion fills in the defaults: port 22, a fresh uuid and autoConnect false.
    auto *p = c.insert<Profile>();
    EXPECT_EQ(std::get<qint64>(p->value(QStringLiteral("port"))), 22);
    EXPECT_FALSE(std::get<QUuid>(p->value(QStringLiteral("uuid"))).isNull());
    EXPECT_EQ(std::get<bool>(p->value(QStringLiteral("autoConnect"))), false) << "the model default";
    EXPECT_TRUE(p->isInserted());
    // The id is set at insert and kept through the save.
    const ObjectID id = p->objectID();
    EXPECT_FALSE(id.isNull());
    c.save();
    EXPECT_EQ(p->objectID(), id);
    EXPECT_FALSE(p->isInserted());
    auto other = t.store->newContext();
    // Another context has its own instance for the same id, and returns that same instance on
    // every lookup.
    auto *there = other->existingObject(id);
    EXPECT_NE(there, p);
    EXPECT_EQ(other->existingObject(id), there) << "one instance per context";
    c.deleteObject(p);
    c.save();
    // The id of a saved delete is no longer found, and the lookup throws.
    EXPECT_THROW(t.store->newContext()->existingObject(id), StoreError);
}

TEST(ObjectStoreContext, RollbackAndRefreshWithMerge)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("p"));
    auto *tag = c.insert<Tag>();
    c.save();
    p->setValue(kName, QStringLiteral("changed"));
    // This also sets the inverse profiles side on tag.
    p->setToMany(QStringLiteral("tags"), {tag});
    auto *added = addProfile(c, QStringLiteral("added"));
    c.rollback();
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("p"));
    EXPECT_TRUE(p->toMany(QStringLiteral("tags")).empty());
    EXPECT_TRUE(tag->toMany(QStringLiteral("profiles")).empty()) << "the inverse side rolls back as well";
    // The rolled-back insert is detached.
    EXPECT_EQ(added->context(), nullptr);
    EXPECT_FALSE(c.hasChanges());

    auto other = t.store->newContext();
    auto *same = other->existingObject(p->objectID());
    same->setValue(QStringLiteral("user"), QStringLiteral("root"));
    same->setValue(kName, QStringLiteral("theirs"));
    other->save();
    p->setValue(kName, QStringLiteral("mine"));
    // A merge keeps the local name change and takes the sibling's saved user.
    c.refresh(p, true);
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("mine"));
    EXPECT_EQ(textOf(p->value(QStringLiteral("user"))), QStringLiteral("root"));
    // Without merge the local change is dropped and the sibling's saved name shows.
    c.refresh(p, false);
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("theirs"));
    EXPECT_FALSE(c.hasChanges());
}

// Whether an object is among a context's unsaved or untold changes is kept on the object: a change dropped and made
// again counts once, in its new place, and a deleted change rolls back once.
TEST(ObjectStoreContext, AChangeDroppedAndMadeAgainIsSavedAndToldOnce)
{
    TempStore t;
    auto &c = t.view();
    auto [a, b] = savedProfiles(c, QStringLiteral("a"), QStringLiteral("b"));
    std::vector<SaveNotification> saves;
    auto sub = t.store->onDidSave([&](const SaveNotification &n) { saves.push_back(n); });

    a->setValue(kName, QStringLiteral("a1"));
    b->setValue(kName, QStringLiteral("b1"));
    // Drops a's change; the next line makes a new change that must replace it in the pending set.
    c.refresh(a, false);
    EXPECT_EQ(textOf(a->value(kName)), QStringLiteral("a"));
    a->setValue(kName, QStringLiteral("a2"));
    c.save();
    ASSERT_EQ(saves.size(), 1u);
    // Each changed object is written once, with its latest value.
    ASSERT_EQ(saves[0].updated.size(), 2u) << "each changed object is written once";
    EXPECT_EQ(textOf(t.store->committedValue(a->objectID(), kName)), QStringLiteral("a2"));
    EXPECT_EQ(textOf(t.store->committedValue(b->objectID(), kName)), QStringLiteral("b1"));

    Recorder r(c);
    a->setValue(kName, QStringLiteral("a3"));
    // a is changed and then deleted, and rollback must restore it once, with its saved name.
    c.deleteObject(a);
    c.deleteObject(b);
    c.rollback();
    EXPECT_FALSE(a->isDeleted());
    EXPECT_EQ(textOf(a->value(kName)), QStringLiteral("a2"));
    EXPECT_FALSE(c.hasChanges());
    ASSERT_FALSE(r.sets.empty());
    const auto &refreshed = r.sets.back().refreshed;
    // Each object shows up once in the refreshed list, even though a was both changed and deleted.
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), a), 1);
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), b), 1);
}

TEST(ObjectStoreContext, AWorkerContextWorksOnItsQueue)
{
    TempStore t;
    auto &view = t.view();
    // The view merges the worker's saves on its own, so the Recorder sees the inserted profile.
    view.setAutomaticallyMergesChanges(true);
    Recorder r(view);
    auto worker = t.store->newWorkerContext(QStringLiteral("test.worker"));
    bool onQueue = false;
    // performAndWait runs the block on the worker's queue and returns when it is done.
    worker->performAndWait([&] {
        onQueue = worker->isCurrent();
        addProfile(*worker, QStringLiteral("from worker"));
        worker->save();
    });
    EXPECT_TRUE(onQueue);
    // The merge reaches the view later, so the test waits for it.
    EXPECT_TRUE(tarn::test::waitUntil([&] { return !r.sets.empty(); }));
    ASSERT_EQ(r.sets.front().inserted.size(), 1u);
    EXPECT_EQ(textOf(r.sets.front().inserted.front()->value(kName)), QStringLiteral("from worker"));
    int count = -1;
    worker->performAndWait([&] { count = worker->count(request(kProfile)); });
    EXPECT_EQ(count, 1);

    // The view's save reaches the worker on its own queue, ahead of any later work there.
    worker->setAutomaticallyMergesChanges(true);
    ManagedObject *there = nullptr;
    worker->performAndWait([&] { there = worker->fetch(request(kProfile)).front(); });
    // Renames through the view's own instance of the same profile.
    view.fetch(request(kProfile)).front()->setValue(kName, QStringLiteral("renamed by view"));
    view.save();
    QString seen;
    worker->performAndWait([&] { seen = textOf(there->value(kName)); });
    EXPECT_EQ(seen, QStringLiteral("renamed by view"));
    worker.reset();
}

TEST(ObjectStoreContext, ObjectsOfDifferentContextsCannotBeRelated)
{
    TempStore t;
    auto &c = t.view();
    auto *p = addProfile(c, QStringLiteral("p"));
    c.save();
    auto other = t.store->newContext();
    auto *f = other->insert<Forwarding>();
    // Each cross-context relation throws, on either side.
    EXPECT_THROW(f->setToOne(QStringLiteral("profile"), p), StoreError);
    EXPECT_THROW(p->setToMany(QStringLiteral("forwardings"), {f}), StoreError);
    // An unknown key throws as well.
    EXPECT_THROW(p->value(QStringLiteral("nope")), StoreError);
    EXPECT_TRUE(p->toMany(QStringLiteral("forwardings")).empty());
    EXPECT_FALSE(c.hasChanges()) << "nothing was half done";
    // Relating through the other context's own instance of p works, and the save goes through.
    f->setToOne(QStringLiteral("profile"), other->existingObject(p->objectID()));
    other->save();
}

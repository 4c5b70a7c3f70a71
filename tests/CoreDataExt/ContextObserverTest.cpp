/*
 * Tests CoreDataContextObserver, which follows a context's change notifications. Per notification
 * it calls contextChangeBlock once with a flat list of object changes, and runs per-object actions
 * registered with a state mask. Fixture saves one profile and processes pending changes before
 * installing the block. Each action call is recorded as "label:rawValue" of the matched state.
 * Tests feed hand-built ChangeSets into contextObjectsDidChange or cause real saves and merges.
 * From the recorded values, the states are bit flags: inserted 1, updated 2, deleted 4, refreshed
 * 8, and all is 15.
 */
#include "CoreDataExt/ContextObserver.h"
#include "tests/Platform/ObjectStore/TestModel.h"

#include <gtest/gtest.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;
using namespace tarn::coredata;
using State = CoreDataContextObserverState;

namespace {

// Members initialise in declaration order: store, context, observer bound to that context, then
// the profile. Moving c below its users would bind them to an unset reference.
struct Fixture
{
    TempStore t;
    Context &c = t.view();
    CoreDataContextObserver observer{c};
    Profile *p = addProfile(c, QStringLiteral("p"));
    QStringList calls;
    std::vector<CoreDataObserverObjectChange> lastList;
    int blockCalls = 0;

    Fixture()
    {
        // The block is installed only after this save and processPendingChanges, so the
        // notification for inserting p never reaches blockCalls.
        c.save();
        c.processPendingChanges();
        observer.contextChangeBlock = [this](const ChangeSet &, const std::vector<CoreDataObserverObjectChange> &l) {
            ++blockCalls;
            lastList = l;
        };
    }
    void add(const char *label, State state)
    {
        // Each action checks it was called for p, then appends its label and the raw value of the
        // state it matched.
        observer.addAction(p, state, [this, label](ManagedObject *o, State matched) {
            EXPECT_EQ(o, p);
            calls << QLatin1String(label) % u':' % QString::number(matched.rawValue);
        });
    }
};

} // namespace

TEST(CoreDataExtObserver, TheFirstMatchingKindIsCalledOncePerAction)
{
    struct Case
    {
        const char *what;
        std::vector<std::pair<const char *, State>> actions;
        bool inserted, updated, deleted, refreshed;
        QStringList calls;
    };
    // Traced cases: refreshed alone fires nothing even for all. With updated and refreshed, an
    // action wanting refreshed gets 8. With deleted and updated, one wanting both gets 2 once, not
    // 4 as well. So each action fires at most once, with the first wanted kind in the order
    // inserted, updated, deleted, refreshed.
    const std::vector<Case> cases = {
        {"inserted and updated, all", {{"a", State::all}}, true, true, false, false, {"a:1"}},
        {"only refreshed is never acted on", {{"a", State::refreshed}, {"b", State::all}}, false, false, false, true, {}},
        {"updated and refreshed, wanting refreshed", {{"a", State::refreshed}}, false, true, false, true, {"a:8"}},
        {"updated: only the action that wants it", {{"u", State::updated}, {"d", State::deleted}}, false, true, false,
         false, {"u:2"}},
        {"deleted and updated, wanting both", {{"a", {State::updated, State::deleted}}}, false, true, true, false,
         {"a:2"}},
        {"nothing wanted matches", {{"a", State::inserted}}, false, true, false, false, {}},
    };
    for (const auto &k : cases) {
        Fixture f;
        for (const auto &[label, state] : k.actions)
            f.add(label, state);
        ChangeSet s;
        if (k.inserted)
            s.inserted = {f.p};
        if (k.updated)
            s.updated = {f.p};
        if (k.deleted)
            s.deleted = {f.p};
        if (k.refreshed)
            s.refreshed = {f.p};
        // The block runs exactly once per notification, including cases where no action fires.
        f.observer.contextObjectsDidChange(f.c, s);
        EXPECT_EQ(f.calls, k.calls) << k.what;
        EXPECT_EQ(f.blockCalls, 1) << k.what;
    }
}

TEST(CoreDataExtObserver, TheChangeListKeepsItsKindOrder)
{
    Fixture f;
    auto *q = addProfile(f.c, QStringLiteral("q"));
    ChangeSet s;
    s.refreshed = {f.p};
    s.deleted = {q};
    // The kinds are assigned out of order, yet the list comes back inserted, updated, deleted,
    // refreshed. Within updated, q stays before p as given.
    s.updated = {q, f.p};
    s.inserted = {f.p};
    f.observer.contextObjectsDidChange(f.c, s);
    using K = CoreDataObserverObjectChange;
    std::vector<std::pair<int, ManagedObject *>> got;
    for (const auto &change : f.lastList)
        got.emplace_back(change.kind, change.object);
    EXPECT_EQ(got, (std::vector<std::pair<int, ManagedObject *>>{
                       {K::Inserted, f.p}, {K::Updated, q}, {K::Updated, f.p}, {K::Deleted, q}, {K::Refreshed, f.p}}));

    // An empty ChangeSet still counts as a notification.
    f.observer.contextObjectsDidChange(f.c, ChangeSet{});
    EXPECT_EQ(f.blockCalls, 2) << "an empty notification still calls the block";
    EXPECT_TRUE(f.lastList.empty());
}

TEST(CoreDataExtObserver, RemovingActions)
{
    Fixture f;
    f.add("all", State::all);
    f.add("deleted", State::deleted);
    // Removing updated drops the action registered for all as well, leaving only the one for
    // deleted.
    f.observer.removeActions(f.p, State::updated);
    ASSERT_EQ(f.observer.actionsForManagedObjectID().at(f.p->objectID()).size(), 1u);
    EXPECT_EQ(f.observer.actionsForManagedObjectID().at(f.p->objectID()).front().state, State::deleted);
    f.observer.removeActions(f.p, State::deleted);
    EXPECT_EQ(f.observer.actionsForManagedObjectID().count(f.p->objectID()), 1u) << "an emptied entry stays";
    f.add("again", State::updated);
    // Removing State::all drops the whole entry, while the narrower mask above left an emptied
    // entry in place.
    f.observer.removeActions(f.p, State::all);
    EXPECT_EQ(f.observer.actionsForManagedObjectID().count(f.p->objectID()), 0u);
    f.add("x", State::updated);
    f.observer.removeAllActions();
    EXPECT_TRUE(f.observer.actionsForManagedObjectID().empty());
}

TEST(CoreDataExtObserver, DisabledOrForeignNotificationsAreIgnored)
{
    Fixture f;
    f.add("a", State::all);
    ChangeSet s;
    s.updated = {f.p};
    // While disabled, neither the block nor any action runs.
    f.observer.enabled = false;
    f.observer.contextObjectsDidChange(f.c, s);
    EXPECT_EQ(f.blockCalls, 0);
    EXPECT_TRUE(f.calls.isEmpty());
    f.observer.enabled = true;
    TempStore other;
    // A context of another store is ignored, but a sibling context of the same store is accepted.
    f.observer.contextObjectsDidChange(other.view(), s);
    EXPECT_EQ(f.blockCalls, 0) << "a context of another store";
    auto sibling = f.t.store->newContext();
    f.observer.contextObjectsDidChange(*sibling, s);
    EXPECT_EQ(f.blockCalls, 1) << "a context of the same store";
}

TEST(CoreDataExtObserver, FollowsTheContextAcrossSavesAndMerges)
{
    Fixture f;
    // Automatic merging lets the editor's saves reach c, so the observer sees them as
    // notifications on c.
    f.c.setAutomaticallyMergesChanges(true);
    f.add("a", State::all);
    f.p->setValue(QStringLiteral("user"), QStringLiteral("u"));
    f.c.save();
    // Saving an edit in c reports p as updated (2).
    EXPECT_EQ(f.calls, QStringList{QStringLiteral("a:2")});
    auto editor = f.t.store->newContext();
    // The editor's rename merges in as another update (2), and its deletion arrives as deleted
    // (4).
    editor->existingObject(f.p->objectID())->setValue(QStringLiteral("name"), QStringLiteral("edited"));
    editor->save();
    editor->deleteObject(editor->existingObject(f.p->objectID()));
    editor->save();
    EXPECT_EQ(f.calls, (QStringList{"a:2", "a:2", "a:4"}));
}

TEST(CoreDataExtObserver, StateSetOperations)
{
    // inserted 1 plus deleted 4 gives 5.
    State s{State::inserted, State::deleted};
    EXPECT_EQ(s.rawValue, 5);
    EXPECT_TRUE(s.contains(State::deleted));
    // contains with a set needs every bit; updated is missing from s.
    EXPECT_FALSE(s.contains(State{State::deleted, State::updated}));
    EXPECT_TRUE(s.isSubset(State::all));
    EXPECT_TRUE(State::all.isSuperset(s));
    // 5 ^ 15 = 10, that is updated plus refreshed.
    EXPECT_EQ((s ^ State::all).rawValue, 10);
    EXPECT_EQ((s & State::deleted), State::deleted);
    s.remove(State::inserted);
    s.insert(State::refreshed);
    // 5 minus inserted 1 plus refreshed 8 gives 12.
    EXPECT_EQ(s.rawValue, 12);
    EXPECT_TRUE(State().isEmpty());
}

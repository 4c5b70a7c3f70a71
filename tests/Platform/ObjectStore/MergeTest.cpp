/*
 * These tests check how two contexts of one store take each other's saves. They cover merged
 * values, to-many lists and deletions, conflicts where unsaved values win key by key, the store's
 * save notification, values shared by address between store and contexts, and merges taken in
 * parts by a context with a merge step. Each test builds a Siblings fixture, changes and saves
 * objects in one context, then checks the other context's objects, the ChangeSets it reports, and
 * often the state of a reopened store. Subscriptions are made just before the saves whose
 * notifications a test means to record, and `sub` is held to the end of the test.
 */
#include "TestModel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

const QString kName = QStringLiteral("name");
const QString kUser = QStringLiteral("user");

// The view context and an editor context, siblings that merge each other's saves.
struct Siblings : TempStore
{
    // Members are initialised after the TempStore base, so `store` already exists when the view
    // context is taken and the editor is created.
    Context &view = store->viewContext();
    std::shared_ptr<Context> editor = store->newContext();
    Siblings()
    {
        // Both contexts merge by default; the tests that need a stale context switch the editor's
        // merging off again.
        view.setAutomaticallyMergesChanges(true);
        editor->setAutomaticallyMergesChanges(true);
    }
};

// The keys of a set of objects, in order, to compare memberships.
std::vector<qint64> sortedKeys(const std::vector<ManagedObject *> &objects)
{
    std::vector<qint64> keys;
    for (auto *o : objects)
        keys.push_back(o->objectID().key);
    // Sorting makes the comparison ignore the order a relation returns its members in, so keys {7,
    // 3, 5} and {5, 7, 3} compare equal as {3, 5, 7}.
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

TEST(ObjectStoreMerge, ASiblingsSaveReachesTheOtherContext)
{
    Siblings s;
    auto *p = addProfile(s.view, QStringLiteral("p"));
    s.view.save();
    std::vector<ChangeSet> sets;
    // The subscription comes after the view's own save, so the first recorded set is the merge of
    // the editor's save.
    auto sub = s.view.onObjectsDidChange([&](const ChangeSet &c) { sets.push_back(c); });
    QStringList heard;
    QObject::connect(p, &ManagedObject::valueChanged, [&](const QString &k) { heard << k; });

    auto *mine = s.editor->existingObject(p->objectID());
    mine->setValue(kName, QStringLiteral("edited"));
    mine->setValue(QStringLiteral("priority"), qint64(32767));
    auto *f = s.editor->insert<Forwarding>();
    f->setToOne(QStringLiteral("profile"), mine);
    s.editor->save();

    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("edited"));
    // "pinned" is never set in this test, only "priority" on the editor side; after the merge the
    // view's object is still expected to read it as true and to announce it.
    EXPECT_EQ(std::get<bool>(p->value(QStringLiteral("pinned"))), true);
    // Merged values become the object's saved state, so they leave nothing to save in the view.
    EXPECT_FALSE(p->hasChanges()) << "merged values count as saved";
    ASSERT_EQ(p->toMany(QStringLiteral("forwardings")).size(), 1u);
    EXPECT_EQ(p->toMany(QStringLiteral("forwardings")).front()->objectID(), f->objectID());
    EXPECT_TRUE(heard.contains(kName));
    EXPECT_TRUE(heard.contains(QStringLiteral("pinned")));
    // The whole editor save arrives as one ChangeSet: the profile updated and the new forwarding
    // inserted, found by its ID because the view holds its own object for it.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].updated, std::vector<ManagedObject *>{p});
    ASSERT_EQ(sets[0].inserted.size(), 1u);
    EXPECT_EQ(sets[0].inserted[0]->objectID(), f->objectID());

    s.editor->deleteObject(mine);
    s.editor->save();
    ASSERT_EQ(sets.size(), 2u);
    // Deleting the profile also deleted its forwarding, and both deletions reach the view in one
    // set.
    EXPECT_EQ(sets[1].deleted.size(), 2u) << "the profile and its cascaded forwarding";
    // A deleted object that is merged in leaves the view entirely: its context becomes null.
    EXPECT_EQ(p->context(), nullptr);
    EXPECT_EQ(s.view.count(request(kProfile)), 0);
}

TEST(ObjectStoreMerge, OnAConflictTheValuesInMemoryWinKeyByKey)
{
    Siblings s;
    auto *p = addProfile(s.view, QStringLiteral("p"));
    s.view.save();
    // This view change stays unsaved, so it is in memory when the editor's save is merged.
    p->setValue(kName, QStringLiteral("view's name"));

    auto *theirs = s.editor->existingObject(p->objectID());
    theirs->setValue(kName, QStringLiteral("editor's name"));
    theirs->setValue(kUser, QStringLiteral("editor's user"));
    s.editor->save();

    // Only the key changed on both sides keeps the view's value; "user", changed only by the
    // editor, is taken as merged.
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("view's name"));
    EXPECT_EQ(textOf(p->value(kUser)), QStringLiteral("editor's user"));
    // After the merge only "name" still differs from the saved state.
    EXPECT_EQ(p->changedValues().keys(), QStringList{kName});
    s.view.save();
    // The editor merges too, so the view's later save overwrites the editor's name in its object.
    EXPECT_EQ(textOf(theirs->value(kName)), QStringLiteral("view's name"));

    s.reopen();
    auto *loaded = s.store->viewContext().fetch(request(kProfile)).front();
    EXPECT_EQ(textOf(loaded->value(kName)), QStringLiteral("view's name"));
    EXPECT_EQ(textOf(loaded->value(kUser)), QStringLiteral("editor's user"));
}

TEST(ObjectStoreMerge, AnUpdateOfAnObjectDeletedElsewhereIsDropped)
{
    Siblings s;
    // Without merging, the editor keeps its object after the view deletes it, which sets up the
    // stale update.
    s.editor->setAutomaticallyMergesChanges(false);
    auto *p = addProfile(s.view, QStringLiteral("p"));
    s.view.save();
    auto *theirs = s.editor->existingObject(p->objectID());
    theirs->setValue(kName, QStringLiteral("too late"));
    s.view.deleteObject(p);
    s.view.save();
    std::vector<SaveNotification> saves;
    // The subscription is made after the deletion's save, so only the editor's save can be
    // recorded.
    auto sub = s.store->onDidSave([&](const SaveNotification &n) { saves.push_back(n); });
    EXPECT_NO_THROW(s.editor->save());
    // The stale update may produce no notification or one without updates, but never an update of
    // the deleted row.
    EXPECT_TRUE(saves.empty() || saves.front().updated.empty());
    s.reopen();
    EXPECT_EQ(s.store->viewContext().count(request(kProfile)), 0) << "not brought back";
}

TEST(ObjectStoreMerge, TheDidSaveNotificationCarriesWhatSyncNeeds)
{
    Siblings s;
    std::vector<SaveNotification> saves;
    auto sub = s.store->onDidSave([&](const SaveNotification &n) { saves.push_back(n); });
    auto *p = addProfile(s.view, QStringLiteral("p"));
    const QUuid uuid = std::get<QUuid>(p->value(QStringLiteral("uuid")));
    s.view.save();
    p->setValue(kUser, QStringLiteral("u"));
    // The save made with `true` is the one whose notification is expected to report isMerge.
    s.view.save(true);
    s.view.deleteObject(p);
    s.view.save();
    ASSERT_EQ(saves.size(), 3u);
    ASSERT_EQ(saves[0].inserted.size(), 1u);
    EXPECT_EQ(std::get<QUuid>(saves[0].inserted[0].values.value(QStringLiteral("uuid"))), uuid);
    EXPECT_EQ(saves[0].context, &s.view);
    ASSERT_EQ(saves[1].updated.size(), 1u);
    // An update carries only the keys that changed, here just "user".
    EXPECT_EQ(saves[1].updated[0].values.keys(), QStringList{kUser});
    EXPECT_TRUE(saves[1].isMerge);
    ASSERT_EQ(saves[2].deleted.size(), 1u);
    // A deletion's notification still carries the object's values, so a listener can tell which
    // UUID went away.
    EXPECT_EQ(std::get<QUuid>(saves[2].deleted[0].values.value(QStringLiteral("uuid"))), uuid)
        << "a deletion still names what it deleted";
}

// A saved object's values are held once: by the store, the saving context's object, the save's note and the object
// the other context makes from it. A change here is this context's own until saved, when the store takes it.
TEST(ObjectStoreMerge, ASavedObjectsValuesAreHeldOnceBetweenTheStoreAndTheContexts)
{
    Siblings s;
    auto *mine = addProfile(*s.editor, QStringLiteral("shared"));
    const ObjectID id = mine->objectID();
    // The index of "name" in the entity's stored row, used to read the committed row directly.
    const int name = mine->entity().propertyIndex(kName);
    std::vector<const Value *> noted;
    auto sub = s.store->onDidSave([&](const SaveNotification &n) {
        // Records the address of the first stored value of each inserted change, not a copy, so it
        // can be compared by identity.
        for (const auto &change : n.inserted)
            noted.push_back(&change.values.begin().value());
    });
    s.editor->save();
    // Comparing addresses shows the value is one shared instance, where equal values alone would
    // not.
    const auto held = [&] { return &s.store->committedRow(id)->at(0); };
    auto *theirs = s.view.registeredObject(id);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(noted, std::vector<const Value *>{held()});
    EXPECT_EQ(&mine->storedValueAt(0), held());
    EXPECT_EQ(&theirs->storedValueAt(0), held());

    // A change in the view gives its object storage of its own, while the store and the editor's
    // object keep the old shared value.
    theirs->setValue(kName, QStringLiteral("renamed"));
    EXPECT_NE(&theirs->storedValueAt(0), held());
    EXPECT_EQ(&mine->storedValueAt(0), held());
    EXPECT_EQ(textOf(s.store->committedRow(id)->at(name)), QStringLiteral("shared"));
    EXPECT_EQ(textOf(mine->value(kName)), QStringLiteral("shared"));
    // Saving hands the view's values to the store: the view's object points at the committed row
    // again and the merging editor reads the new name.
    s.view.save();
    EXPECT_EQ(&theirs->storedValueAt(0), held());
    EXPECT_EQ(textOf(s.store->committedRow(id)->at(name)), QStringLiteral("renamed"));
    EXPECT_EQ(textOf(mine->value(kName)), QStringLiteral("renamed"));
    // A change dropped brings back the saved values themselves.
    theirs->setValue(kName, QStringLiteral("dropped"));
    // Rollback returns the object to the committed values themselves, not to a copy of them.
    s.view.rollback();
    EXPECT_EQ(textOf(theirs->value(kName)), QStringLiteral("renamed"));
    EXPECT_EQ(&theirs->storedValueAt(0), held());
}

TEST(ObjectStoreMerge, ToManyChangesOnBothSidesAreBothKept)
{
    Siblings s;
    auto *p = addProfile(s.view, QStringLiteral("p"));
    auto *kept = s.view.insert<Forwarding>();
    auto *dropped = s.view.insert<Forwarding>();
    p->setToMany(QStringLiteral("forwardings"), {kept, dropped});
    s.view.save();

    // The view adds a forwarding without saving, while the editor adds one and removes `dropped`
    // and saves, so both sides changed the same list.
    auto *mine = s.view.insert<Forwarding>();
    mine->setToOne(QStringLiteral("profile"), p);
    auto *theirP = s.editor->existingObject(p->objectID());
    auto *theirs = s.editor->insert<Forwarding>();
    theirs->setToOne(QStringLiteral("profile"), theirP);
    theirP->removeFrom(QStringLiteral("forwardings"), s.editor->existingObject(dropped->objectID()));
    s.editor->save();

    const auto ids = sortedKeys;
    // Expected: the saved `kept`, the view's unsaved `mine` and the view's object for the editor's
    // insert, with `dropped` gone.
    const auto expected = ids({kept, mine, s.view.existingObject(theirs->objectID())});
    EXPECT_EQ(ids(p->toMany(QStringLiteral("forwardings"))), expected);
    s.view.save();
    auto later = s.store->newContext();
    // A new context reads only saved state, so this shows the view's save wrote the merged list
    // and not just its own side.
    EXPECT_EQ(ids(later->existingObject(p->objectID())->toMany(QStringLiteral("forwardings"))), expected)
        << "the saved state holds both sides' changes";
    // The reopened store has objects of its own: `p` goes with the old one.
    const auto pID = p->objectID();
    s.reopen();
    EXPECT_EQ(ids(s.store->viewContext().existingObject(pID)->toMany(QStringLiteral("forwardings"))), expected);
}

TEST(ObjectStoreMerge, ASaveFromAStaleContextKeepsOtherSavesToAToManyList)
{
    Siblings s;
    // With merging off, the editor's profile keeps the tag list {t1} it read before the view's
    // save added t3.
    s.editor->setAutomaticallyMergesChanges(false);
    auto *p = addProfile(s.view, QStringLiteral("p"));
    auto *t1 = s.view.insert<Tag>();
    auto *t2 = s.view.insert<Tag>();
    auto *t3 = s.view.insert<Tag>();
    p->setToMany(QStringLiteral("tags"), {t1});
    s.view.save();
    auto *stale = s.editor->existingObject(p->objectID());
    stale->addTo(QStringLiteral("tags"), s.editor->existingObject(t2->objectID()));
    p->addTo(QStringLiteral("tags"), t3);
    s.view.save();
    s.editor->save(); // its P still holds {t1, t2}: t3 must survive

    const auto keys = sortedKeys;
    const std::vector<qint64> all{t1->objectID().key, t2->objectID().key, t3->objectID().key};
    // After its own save, the stale object is expected to hold all three tags, not only the list
    // it knew plus t2.
    EXPECT_EQ(keys(stale->toMany(QStringLiteral("tags"))), all);
    EXPECT_EQ(keys(p->toMany(QStringLiteral("tags"))), all);
    const auto pID = p->objectID();
    s.reopen();
    EXPECT_EQ(keys(s.store->viewContext().existingObject(pID)->toMany(QStringLiteral("tags"))), all);
}

TEST(ObjectStoreMerge, ADeletionFromElsewhereCascadesToThisContextsUnsavedMembers)
{
    Siblings s;
    auto *p = addProfile(s.view, QStringLiteral("p"));
    auto *saved = s.view.insert<Forwarding>();
    saved->setToOne(QStringLiteral("profile"), p);
    auto *other = addProfile(s.view, QStringLiteral("other"));
    s.view.save();

    auto *mine = s.editor->existingObject(p->objectID());
    auto *fresh = s.editor->insert<Forwarding>();
    fresh->setToOne(QStringLiteral("profile"), mine);
    // A saved forwarding of another profile that only this context moved to `p`.
    auto *moved = s.editor->insert<Forwarding>();
    moved->setToOne(QStringLiteral("profile"), s.editor->existingObject(other->objectID()));
    s.editor->save();
    // The move to `mine` happens after the editor's save, so the forwarding is saved under `other`
    // but unsaved under `p`.
    moved->setToOne(QStringLiteral("profile"), mine);
    s.editor->processPendingChanges();
    std::vector<ChangeSet> sets;
    // The sets recorded from here come from the merge of the view's deletion.
    auto sub = s.editor->onObjectsDidChange([&](const ChangeSet &c) { sets.push_back(c); });

    s.view.deleteObject(p);
    s.view.save();

    EXPECT_EQ(mine->context(), nullptr);
    EXPECT_TRUE(fresh->isDeleted());
    // Cascading follows the relation as this context holds it, so the unsaved move to the deleted
    // profile takes `moved` with it.
    EXPECT_TRUE(moved->isDeleted()) << "it belongs to the deleted profile here";
    EXPECT_TRUE(s.editor->fetch(request(kForwarding)).empty());
    ASSERT_FALSE(sets.empty());
    const auto &told = sets.back().deleted;
    // The unsaved `fresh` must appear among the reported deletions so that anything listing it
    // drops it.
    EXPECT_NE(std::find(told.begin(), told.end(), fresh), told.end()) << "lists that showed it drop it";

    s.editor->save();
    s.reopen();
    EXPECT_EQ(s.store->viewContext().count(request(kForwarding)), 0) << "no forwarding without a profile";
    // The only profile left is `other`, and no forwarding survives the editor's later save.
    EXPECT_EQ(s.store->viewContext().count(request(kProfile)), 1);
}

TEST(ObjectStoreMerge, ADeletionFromElsewhereUnlinksThisContextsOwnRelationsToIt)
{
    Siblings s;
    auto *t = s.view.insert<Tag>();
    auto *kept = s.view.insert<Tag>();
    auto *p = addProfile(s.view, QStringLiteral("p"));
    p->setToMany(QStringLiteral("tags"), {kept});
    s.view.save();

    // The editor tags a saved profile and a new one with `t`, which the view then deletes.
    auto *theirT = s.editor->existingObject(t->objectID());
    auto *theirKept = s.editor->existingObject(kept->objectID());
    auto *saved = s.editor->existingObject(p->objectID());
    saved->addTo(QStringLiteral("tags"), theirT);
    auto *fresh = addProfile(*s.editor, QStringLiteral("fresh"));
    // `fresh` is never saved: it links the tag the view will delete and one that stays.
    fresh->setToMany(QStringLiteral("tags"), {theirT, theirKept});
    QStringList heard;
    QObject::connect(saved, &ManagedObject::valueChanged, [&](const QString &k) { heard << k; });

    s.view.deleteObject(t);
    s.view.save();

    EXPECT_EQ(theirT->context(), nullptr);
    // The deleted tag is unlinked from both the saved and the new profile, and `kept` remains.
    EXPECT_EQ(saved->toMany(QStringLiteral("tags")), std::vector<ManagedObject *>{theirKept});
    // Removing the tag undoes the only unsaved change, so `saved` matches its stored tags again,
    // yet it still announces "tags" as changed.
    EXPECT_FALSE(saved->hasChanges()) << "back to its saved tags";
    EXPECT_TRUE(heard.contains(QStringLiteral("tags")));
    EXPECT_EQ(fresh->toMany(QStringLiteral("tags")), std::vector<ManagedObject *>{theirKept});
    EXPECT_TRUE(fresh->isInserted()) << "nullify leaves the object itself";

    const ObjectID keptID = kept->objectID();
    s.editor->save();
    s.reopen();
    auto &reopened = s.store->viewContext();
    // Only `kept` remains as a tag once the editor's save is written and the store reopened.
    EXPECT_EQ(reopened.count(request(kTag)), 1);
    for (auto *profile : reopened.fetch(request(kProfile))) {
        // The stored IDs, not the members found: a link to the deleted tag would be skipped by toMany().
        EXPECT_EQ(std::get<std::vector<ObjectID>>(profile->value(QStringLiteral("tags"))),
                  std::vector<ObjectID>{keptID})
            << textOf(profile->value(kName)).toStdString();
    }
}

// A context with a merge step takes a large save of another context in parts, one per turn of its event loop, and a
// save that comes meanwhile waits behind it: an update of an object of the last part still lands on it.
TEST(ObjectStoreMerge, ALargeSaveIsTakenInPartsAndLaterSavesWaitBehindIt)
{
    Siblings s;
    // With a step of 4, the view takes at most four changes of a merged save on each turn.
    s.view.setMergeStep(4);
    std::vector<ChangeSet> sets;
    auto sub = s.view.onObjectsDidChange([&](const ChangeSet &c) { sets.push_back(c); });

    std::vector<ManagedObject *> made;
    for (int i = 0; i < 10; ++i)
        made.push_back(addProfile(*s.editor, QStringLiteral("p%1").arg(i)));
    s.editor->save();
    made.back()->setValue(kName, QStringLiteral("renamed"));
    // This update arrives while the inserts are still pending, so it must wait behind them.
    s.editor->save();

    // The first part at once, the others on later turns.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].inserted.size(), 4u);
    // Ten inserts minus the four taken at once leaves six, plus the waiting update: seven.
    EXPECT_EQ(s.view.pendingMergeCount(), 7u) << "six inserts and the later update";
    // The remaining parts are taken on later event-loop turns, so the test waits until none are
    // pending.
    tarn::test::waitUntil([&] { return s.view.pendingMergeCount() == 0; });
    std::vector<size_t> inserted;
    for (const ChangeSet &set : sets)
        inserted.push_back(set.inserted.size());
    // The last insert comes as that save made it; the update that waited behind it renames it on a turn of its own.
    EXPECT_EQ(inserted, (std::vector<size_t>{4, 4, 2, 0}));
    auto *last = s.view.registeredObject(made.back()->objectID());
    ASSERT_NE(last, nullptr);
    // The last set is the update alone, applied to the object the final insert part created.
    EXPECT_EQ(sets.back().updated, std::vector<ManagedObject *>{last});
    EXPECT_EQ(textOf(last->value(kName)), QStringLiteral("renamed"));
    EXPECT_EQ(s.view.count(request(kProfile)), 10);

    // A small save with nothing waiting is taken at once, as without a step.
    made.front()->setValue(kName, QStringLiteral("again"));
    s.editor->save();
    // Four sets before this one, and this small save adds a fifth at once because nothing is
    // waiting.
    EXPECT_EQ(sets.size(), 5u);
    EXPECT_EQ(s.view.pendingMergeCount(), 0u);
}

// Objects that a save in parts inserts come with their values and relations, and as the saves behind it left them:
// renamed, or not at all once deleted.
TEST(ObjectStoreMerge, InsertsTakenInPartsShowTheirObjectsAsTheLaterSavesLeftThem)
{
    Siblings s;
    // A step of 2 splits the seven inserts (one tag and six profiles) into several parts.
    s.view.setMergeStep(2);
    std::vector<ChangeSet> sets;
    auto sub = s.view.onObjectsDidChange([&](const ChangeSet &c) { sets.push_back(c); });

    auto *tag = s.editor->insert<Tag>();
    std::vector<ManagedObject *> made;
    for (int i = 0; i < 6; ++i) {
        made.push_back(addProfile(*s.editor, QStringLiteral("p%1").arg(i)));
        made.back()->setValue(kUser, QStringLiteral("u%1").arg(i));
        made.back()->addTo(QStringLiteral("tags"), tag);
    }
    s.editor->save();
    made[4]->setValue(kName, QStringLiteral("renamed"));
    // The rename and deletion are saved while the inserts are still pending, so the parts must
    // apply them.
    s.editor->deleteObject(made[5]);
    s.editor->save();
    ASSERT_GT(s.view.pendingMergeCount(), 0u);
    tarn::test::waitUntil([&] { return s.view.pendingMergeCount() == 0; });

    std::vector<ManagedObject *> told;
    for (const ChangeSet &set : sets)
        told.insert(told.end(), set.inserted.begin(), set.inserted.end());
    // Six inserts are reported: the tag and five profiles, since the deleted sixth is never
    // reported as inserted.
    EXPECT_EQ(told.size(), 6u) << "the tag and five profiles; the deleted one never shows";
    EXPECT_EQ(s.view.registeredObject(made[5]->objectID()), nullptr);
    EXPECT_EQ(s.view.count(request(kProfile)), 5);
    for (int i = 0; i < 5; ++i) {
        auto *profile = s.view.registeredObject(made[size_t(i)]->objectID());
        ASSERT_NE(profile, nullptr);
        // Only profile 4 was renamed; the others keep the names they were created with.
        EXPECT_EQ(textOf(profile->value(kName)), i == 4 ? QStringLiteral("renamed") : QStringLiteral("p%1").arg(i));
        EXPECT_EQ(textOf(profile->value(kUser)), QStringLiteral("u%1").arg(i));
        // Values that arrive through a merge count as saved, so none of the profiles has changes.
        EXPECT_FALSE(profile->hasChanges());
        const auto tags = profile->toMany(QStringLiteral("tags"));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags.front()->objectID(), tag->objectID());
    }
    auto *viewTag = s.view.registeredObject(tag->objectID());
    ASSERT_NE(viewTag, nullptr);
    // The tag's "profiles" side counts the five surviving profiles, so the relation was merged in
    // both directions.
    EXPECT_EQ(viewTag->toMany(QStringLiteral("profiles")).size(), 5u);
}

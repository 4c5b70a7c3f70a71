/*
 * Tests the context helpers: resolving an object in another context, typed fetches with a
 * predicate and sort, saving only when there are changes, and counting or refetching a results
 * controller. Each test makes its own TempStore and works in its view context. Profiles are added
 * with addProfile and saved when a second context must see them. The thread test calls a fetch
 * from a plain std::thread and checks two things: the result comes back, and a StoreError is
 * rethrown on the calling thread.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Errors.h"
#include "TestSupport.h"
#include "tests/Platform/ObjectStore/TestModel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;
namespace cd = tarn::coredata;

namespace {

// The attribute key that named() compares and that the checks read back.
const QString kName = QStringLiteral("name");

// Builds an equality predicate on the name attribute, used both for a match and for a name that
// matches nothing.
Predicate named(const QString &name)
{
    return Predicate::Cmp(kName, CompareOp::Equal, name);
}

// An entity class the model does not know.
class Stranger : public ManagedObject
{
public:
    // No entity with this name exists in the test model, so any fetch of this type throws
    // StoreError.
    static QString entityName() { return QStringLiteral("Stranger"); }
};

} // namespace

TEST(CoreDataExtContext, ExistingObjectFindsThisContextsInstanceOrNothing)
{
    TempStore t;
    auto &view = t.view();
    // p and gone are saved so the editor context can reach them; unsaved exists only in the editor
    // and never reaches the store, so the view cannot resolve it.
    auto *p = addProfile(view, QStringLiteral("p"));
    auto *gone = addProfile(view, QStringLiteral("gone"));
    view.save();
    auto editor = t.store->newContext();
    auto *unsaved = addProfile(*editor, QStringLiteral("unsaved"));

    EXPECT_EQ(cd::existingObject(view, p), p) << "already registered: that very instance";
    // A different context gives its own instance: a different pointer with the same object ID.
    auto *there = cd::existingObject<Profile>(*editor, p);
    ASSERT_NE(there, nullptr);
    EXPECT_NE(there, p);
    EXPECT_EQ(there->objectID(), p->objectID());
    EXPECT_EQ(cd::existingObject<Tag>(*editor, p), nullptr) << "another class";
    EXPECT_EQ(cd::existingObject(view, unsaved), nullptr) << "never saved";
    EXPECT_EQ(cd::existingObject(view, nullptr), nullptr);

    // Deleting and saving in the view removes gone from the store, so the editor can no longer
    // resolve it.
    view.deleteObject(gone);
    view.save();
    EXPECT_EQ(cd::existingObject(*editor, gone), nullptr) << "deleted from the store";
    cd::deleteExistingObject(*editor, gone); // nothing to delete, no error
    // Only the editor's instance (there) is marked deleted, not the view's p, and the deletion
    // stays unsaved.
    cd::deleteExistingObject(*editor, p);
    EXPECT_TRUE(there->isDeleted());
    EXPECT_FALSE(p->isDeleted());
    EXPECT_TRUE(editor->hasChanges()) << "not saved";
}

TEST(CoreDataExtContext, FetchFirstAndFetchAll)
{
    TempStore t;
    auto &c = t.view();
    // Two profiles share the name "a" (priorities 2 and 3). The Tag is there to show that fetches
    // stay within the requested entity: the count below is 3, not 4.
    addProfile(c, QStringLiteral("b"), 1);
    addProfile(c, QStringLiteral("a"), 2);
    addProfile(c, QStringLiteral("a"), 3);
    c.insert<Tag>();
    EXPECT_EQ(cd::fetchFirst<Profile>(c, named(QStringLiteral("none"))), nullptr);
    auto *first = cd::fetchFirst<Profile>(c, named(QStringLiteral("a")));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(textOf(first->value(kName)), QStringLiteral("a"));
    EXPECT_TRUE(cd::fetchAll<Profile>(c, named(QStringLiteral("none"))).empty());
    // The false flag gives descending order here: priorities 1, 2, 3 come back as 3, 2, 1.
    const auto all = cd::fetchAll<Profile>(c, Predicate::True(), std::vector<SortDescriptor>{{QStringLiteral("priority"), false}});
    EXPECT_EQ(names({all.begin(), all.end()}, QStringLiteral("priority")), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(cd::fetchAll<Profile>(c, Predicate::True()).size(), 3u) << "no sort: the store's order";
    EXPECT_THROW(cd::fetchFirst<Stranger>(c, Predicate::True()), StoreError);
    EXPECT_THROW(cd::fetchAll<Stranger>(c, Predicate::True()), StoreError);
}

TEST(CoreDataExtContext, FetchesFromAnotherThreadRunOnTheContextsThread)
{
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("x"));
    c.save();
    // Only done is atomic; found and threw are read after join, which orders those reads after the
    // worker's writes.
    std::atomic<bool> done = false;
    Profile *found = nullptr;
    bool threw = false;
    std::thread caller([&] {
        found = cd::fetchFirst<Profile>(c, named(QStringLiteral("x")));
        try {
            cd::fetchFirst<Stranger>(c, Predicate::True());
        } catch (const StoreError &) {
            threw = true;
        }
        done = true;
    });
    // Going by the test's name, the fetch runs on the context's thread, which is this one. So this
    // thread waits through waitUntil and joins only once the worker reports done.
    EXPECT_TRUE(tarn::test::waitUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_NE(found, nullptr);
    EXPECT_TRUE(threw) << "the error crosses back to the caller";
}

TEST(CoreDataExtContext, SaveIfChangedSavesOnlyWhenThereIsSomething)
{
    TempStore t;
    auto &c = t.view();
    int saves = 0;
    // Counts store saves; sub must stay alive for the whole test or the callback stops.
    auto sub = t.store->onDidSave([&](const SaveNotification &) { ++saves; });
    // With no changes it returns false and no save reaches the store.
    EXPECT_FALSE(cd::saveIfChanged(c));
    EXPECT_EQ(saves, 0);
    auto *p = addProfile(c, QStringLiteral("p"));
    EXPECT_TRUE(cd::saveIfChanged(c));
    EXPECT_EQ(saves, 1);
    // A text value in port makes the next save fail validation.
    p->setValue(QStringLiteral("port"), QStringLiteral("bad"));
    EXPECT_THROW(cd::saveIfChanged(c), ValidationError);
    EXPECT_TRUE(c.hasChanges()) << "a failed save keeps the changes";
}

TEST(CoreDataExtContext, ResultsControllerCountsAndRefetch)
{
    TempStore t;
    auto &c = t.view();
    addProfile(c, QStringLiteral("alpha"));
    addProfile(c, QStringLiteral("beta"), 32767);
    // The controller starts with predicate name == "alpha", sorts by priority descending and
    // groups sections by the pinned key path.
    ResultsController controller(c, request(kProfile, named(QStringLiteral("alpha")), {{QStringLiteral("priority"), false}}),
                                 QStringLiteral("pinned"));
    // Before performFetch both counts are zero, not an error.
    EXPECT_EQ(cd::numberOfSections(controller), 0);
    EXPECT_EQ(cd::numberOfObjects(controller), 0);
    controller.performFetch();
    EXPECT_EQ(cd::numberOfSections(controller), 1);
    EXPECT_EQ(cd::numberOfObjects(controller), 1);
    // Passing nullopt replaces the predicate with an always-true one, so both profiles are
    // fetched, and the test expects them in two sections.
    cd::performRefetch(controller, std::nullopt);
    EXPECT_EQ(cd::numberOfSections(controller), 2);
    EXPECT_EQ(cd::numberOfObjects(controller), 2);
    EXPECT_TRUE(controller.fetchRequest().predicate.isAlwaysTrue());
    // A given predicate replaces the current one, leaving only "beta".
    cd::performRefetch(controller, named(QStringLiteral("beta")));
    EXPECT_EQ(cd::numberOfObjects(controller), 1);
    EXPECT_EQ(textOf(controller.fetchedObjects().front()->value(kName)), QStringLiteral("beta"));
}

/*
 * Tests a controller that fetches profiles, sorts them, groups them into sections by a key, and
 * reports each change of the context to a delegate. The tests make changes, deliver them with
 * processPendingChanges or a merged sibling save, and compare the delegate's callbacks, written as
 * text lines, with the expected lines and the resulting section shape. The Log delegate names
 * objects by their name value. The Recorder delegate names them by key and can replay its
 * callbacks on a copy of the old sections. expectedEvents works out the callbacks from the
 * sections before and after and the posted change set. The randomized test checks the controller
 * after every batch against a fresh controller fetched with the same request, and the last test
 * checks how ResultsChanges turns callbacks into row lists.
 */
#include "TestModel.h"
#include "TestSupport.h"

#include "Platform/ObjectStore/ResultsController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <unordered_map>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

// Attribute keys shared by the sort descriptors, the log lines and the tests' writes.
const QString kName = QStringLiteral("name");
const QString kPriority = QStringLiteral("priority");

// Renders a path as "section.row", e.g. {0, 2} as "0.2". An invalid path renders as "-", which is
// the form the missing side of an insert or delete takes in the expected lines.
QString pathText(const IndexPath &p)
{
    return p.isValid() ? QStringLiteral("%1.%2").arg(p.section).arg(p.row) : QStringLiteral("-");
}

// Writes every callback as a line: "will", "section+ 1 '1'", "insert b -> 0.0", "move a 1.0 -> 0.0", "did".
struct Log : ResultsControllerDelegate
{
    // Collects lines until take() empties them, so each check sees only the callbacks since the
    // previous one.
    QStringList lines;
    void willChangeContent() override { lines << QStringLiteral("will"); }
    void didChangeSection(const ResultsSection &s, int index, ResultsChange type) override
    {
        // Insert gives "section+", and every other type gives "section-". The section name is
        // quoted, as in "section+ 0 '1'".
        lines << (type == ResultsChange::Insert ? u"section+ " : u"section- ") % QString::number(index) % u" '"
                     % s.name % u'\'';
    }
    void didChangeObject(ManagedObject *o, const IndexPath &from, ResultsChange type, const IndexPath &to) override
    {
        // Indexed by int(type) with slot 0 unused. The expected lines ("insert", "delete", "move",
        // "update") show the four change types converting to 1 through 4.
        static const char *words[] = {"", "insert", "delete", "move", "update"};
        // The object is named by its current name value, so a renamed object appears under its new
        // name, as with "move d 0.0 -> 0.2" after "a" is renamed.
        lines << QLatin1String(words[int(type)]) % u' ' % textOf(o->value(kName)) % u' ' % pathText(from) % u" -> "
                     % pathText(to);
    }
    void didChangeContent() override { lines << QStringLiteral("did"); }
    QStringList take() { return std::exchange(lines, {}); }
};

// The profile list: sections on "pinned", by descending priority then name.
struct ProfileList : TempStore
{
    // Bound to the store that the TempStore base has already built. Because it is declared before
    // controller, it is initialized before controller reads it.
    Context &c = store->viewContext();
    // Sorts by descending priority, then by ascending name compared case-insensitively for the
    // locale. Sections are keyed on "pinned", whose values show up as the section names "1" and
    // "0".
    ResultsController controller{c,
                                 request(kProfile, {},
                                         {{kPriority, false}, {kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}}),
                                 QStringLiteral("pinned")};
    Log log;
    // The delegate is set before any fetch, so every change the tests make afterwards is logged.
    ProfileList() { controller.setDelegate(&log); }
    // One string per section, e.g. "0:a,b": the section name, then the object names in row order.
    QStringList shape() const
    {
        QStringList out;
        for (const auto &s : controller.sections())
            out << s.name % u':' % names(s.objects).join(u',');
        return out;
    }
};

} // namespace

TEST(ObjectStoreResults, SectionsFollowInsertsUpdatesMovesAndDeletes)
{
    ProfileList l;
    // Before performFetch the controller lists nothing, even though the store may hold objects.
    EXPECT_FALSE(l.controller.hasFetched());
    EXPECT_TRUE(l.controller.sections().empty());
    auto *a = addProfile(l.c, QStringLiteral("a"));
    auto *b = addProfile(l.c, QStringLiteral("b"));
    l.c.save();
    l.controller.performFetch();
    // Both profiles are unpinned with equal priority, so the name tiebreak puts a before b in
    // section "0".
    EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a,b")});
    EXPECT_EQ(l.controller.indexPathOf(b), (IndexPath{0, 1}));

    // One change, the lines it must log, and the shape it must leave. Each step starts from the
    // shape the previous step left, so the order of steps matters.
    struct Step
    {
        const char *what;
        std::function<void()> change;
        QStringList log;
        QStringList shape;
    };
    // Filled in by the insert step and used by the pin steps that follow it.
    ManagedObject *c = nullptr;
    // Only the changed object is reported. When "a" is renamed to "d" it moves from 0.0 to 0.2,
    // while b and c shift up without a callback. A change to another entity gives no lines at all.
    const std::vector<Step> steps = {
        {"insert", [&] { c = addProfile(l.c, QStringLiteral("c")); },
         {"will", "insert c - -> 0.2", "did"}, {"0:a,b,c"}},
        {"update in place", [&] { b->setValue(QStringLiteral("user"), QStringLiteral("u")); },
         {"will", "update b 0.1 -> 0.1", "did"}, {"0:a,b,c"}},
        {"rename moves", [&] { a->setValue(kName, QStringLiteral("d")); },
         {"will", "move d 0.0 -> 0.2", "did"}, {"0:b,c,d"}}, // the others only shift
        {"pin makes a section", [&] { c->setValue(QStringLiteral("pinned"), true); },
         {"will", "section+ 0 '1'", "move c 0.1 -> 0.0", "did"}, {"1:c", "0:b,d"}},
        {"unpin empties it", [&] { c->setValue(QStringLiteral("pinned"), false); },
         {"will", "section- 0 '1'", "move c 0.0 -> 0.1", "did"}, {"0:b,c,d"}},
        {"delete", [&] { l.c.deleteObject(b); }, {"will", "delete b 0.0 -> -", "did"}, {"0:c,d"}},
        {"other entities are not heard", [&] { l.c.insert<Tag>(); }, {}, {"0:c,d"}},
    };
    for (const auto &step : steps) {
        step.change();
        // Callbacks arrive when pending changes are processed, so the log and shape are checked
        // only after this call.
        l.c.processPendingChanges();
        EXPECT_EQ(l.log.take(), step.log) << step.what;
        EXPECT_EQ(l.shape(), step.shape) << step.what;
    }
}

TEST(ObjectStoreResults, SectionsInterleavedByTheOrderEachTakeAllTheirObjects)
{
    // Sorted by name alone, the pinned and the others alternate: each section still holds all of its own, in the
    // order of the fetch, and the sections come in the order of their first objects.
    TempStore t;
    Context &c = t.store->viewContext();
    // By the expected shape, the profiles added with priority 32767 (a, c, d) land in section "1".
    for (const auto &[name, priority] : {std::pair{"a", 32767}, {"b", 0}, {"c", 32767}, {"d", 32767}, {"e", 0}})
        addProfile(c, QLatin1String(name), priority);
    c.save();
    // Sorted by name alone, so the section key plays no part in the order.
    ResultsController controller{c, request(kProfile, {}, {{kName, true}}), QStringLiteral("pinned")};
    controller.performFetch();
    QStringList shape;
    for (const auto &section : controller.sections())
        shape << section.name % u':' % names(section.objects).join(u',');
    // Section "1" comes first because its first object, a, precedes b in the name order.
    EXPECT_EQ(shape, (QStringList{QStringLiteral("1:a,c,d"), QStringLiteral("0:b,e")}));
}

TEST(ObjectStoreResults, AnUnsavedInsertListedAndGoneInTheSameTurnIsHeardAsDeleted)
{
    // Two ways an unsaved insert can vanish before the context posts it: an explicit delete, or a
    // rollback of all unsaved work.
    const std::pair<const char *, std::function<void(Context &, ManagedObject *)>> endings[] = {
        {"deleted", [](Context &c, ManagedObject *o) { c.deleteObject(o); }},
        {"rolled back", [](Context &c, ManagedObject *) { c.rollback(); }},
    };
    for (const auto &[what, end] : endings) {
        ProfileList l;
        addProfile(l.c, QStringLiteral("a"));
        l.c.save();
        // Unsaved, so the context has not yet posted it as an insert when the fetch lists it.
        auto *brief = addProfile(l.c, QStringLiteral("brief"));
        l.controller.performFetch(); // lists the insert before it was told
        EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a,brief")}) << what;
        end(l.c, brief);
        l.c.processPendingChanges();
        // The controller never reported brief as inserted, yet it must report the delete at the
        // row it listed (0.1) so that views stay consistent.
        EXPECT_EQ(l.log.take(), (QStringList{"will", "delete brief 0.1 -> -", "did"})) << what;
        EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a")}) << what;
    }
}

TEST(ObjectStoreResults, FollowsSavesMergedFromASibling)
{
    ProfileList l;
    // With merging on, the editor's saves reach the view context without a call here. The log is
    // checked straight after each save.
    l.c.setAutomaticallyMergesChanges(true);
    addProfile(l.c, QStringLiteral("a"));
    l.c.save();
    l.controller.performFetch();
    auto editor = l.store->newContext();
    // Priority 32767 puts it in the pinned section "1", which is inserted at index 0 ahead of
    // section "0".
    addProfile(*editor, QStringLiteral("pinned one"), 32767);
    auto *a = editor->fetch(request(kProfile)).front();
    // Only "user" changes on a, but a still moves from 0.0 to 1.0 because the new section now
    // stands before its own.
    a->setValue(QStringLiteral("user"), QStringLiteral("x"));
    editor->save();
    EXPECT_EQ(l.log.take(), (QStringList{"will", "section+ 0 '1'", "insert pinned one - -> 0.0", "move a 0.0 -> 1.0",
                                         "did"}));
    EXPECT_EQ(l.shape(), (QStringList{"1:pinned one", "0:a"}));
    editor->deleteObject(a);
    editor->save();
    // Deleting the last member of section "0" removes that section, which at this point is at
    // index 1.
    EXPECT_EQ(l.log.take(), (QStringList{"will", "section- 1 '0'", "delete a 1.0 -> -", "did"}));
}

// A large save that the context takes in parts is listed part by part: the first part's change, too large to place
// one by one, fetches whole, and that fetch lists (and makes) only what the context has taken so far, never the
// parts still to come. Each object is heard inserted once.
TEST(ObjectStoreResults, ASaveTakenInPartsIsListedPartByPart)
{
    ProfileList l;
    l.c.setAutomaticallyMergesChanges(true);
    // With 100 inserts and a step of 40, the first part merged holds 40 objects.
    l.c.setMergeStep(40);
    l.controller.performFetch();
    auto editor = l.store->newContext();
    for (int i = 0; i < 100; ++i)
        addProfile(*editor, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')));
    editor->save();

    const auto listed = [&l] { return l.controller.fetchedObjects().size(); };
    // Counts the profile objects the view context has materialized, to show that the whole fetch
    // did not load the parts still pending.
    const auto made = [&l] {
        const auto objects = l.c.registeredObjects();
        return std::count_if(objects.begin(), objects.end(),
                             [](const ManagedObject *o) { return o->objectID().entity == kProfile; });
    };
    EXPECT_EQ(listed(), 40u) << "the first part";
    EXPECT_EQ(made(), 40);
    // The remaining parts merge later. ASSERT stops the test if they never finish, so the final
    // counts are not read from a partial merge.
    ASSERT_TRUE(tarn::test::waitUntil([&l] { return l.c.pendingMergeCount() == 0; }));
    EXPECT_EQ(listed(), 100u);
    // Every profile appears in exactly one insert line, whether it arrived with the whole fetch or
    // was placed one by one.
    EXPECT_EQ(l.log.lines.filter(QStringLiteral("insert ")).size(), 100);
    EXPECT_EQ(l.c.fetch(request(kProfile)).size(), 100u);
}

TEST(ObjectStoreResults, RefetchWithANewPredicate)
{
    ProfileList l;
    // Unsaved, yet listed by the fetch, as the shape check shows.
    addProfile(l.c, QStringLiteral("alpha"));
    addProfile(l.c, QStringLiteral("beta"));
    l.controller.performFetch();
    // fetchRequest() is edited in place, and the new predicate takes effect only at the next
    // performFetch.
    l.controller.fetchRequest().predicate = Predicate::Matches(kName, QStringLiteral("b.*"));
    l.controller.performFetch();
    EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:beta")});
    EXPECT_TRUE(l.log.take().isEmpty()) << "a fetch is not a change";
    EXPECT_EQ(l.controller.objectAt({0, 0}), l.controller.fetchedObjects().front());
    // A section index past the last section gives nullptr rather than an object.
    EXPECT_EQ(l.controller.objectAt({1, 0}), nullptr);
}

// A reset destroys every object the results list. Fetched again they list the objects loaded anew, and what the
// context hears between the reset and that fetch is not placed among the destroyed objects.
TEST(ObjectStoreResults, AFetchAfterAResetListsTheReloadedObjects)
{
    ProfileList l;
    l.c.setAutomaticallyMergesChanges(true);
    for (const char *name : {"a", "b", "c"})
        addProfile(l.c, QLatin1String(name));
    l.c.save();
    l.controller.performFetch();
    // Destroys every object the controller lists. Until the next fetch it must not place merged
    // changes among them.
    l.c.reset();
    auto editor = l.store->newContext();
    // The sibling renames a to z and adds d. Merged after the reset, these changes must produce no
    // callbacks.
    editor->fetch(request(kProfile, Predicate::Cmp(kName, CompareOp::Equal, QStringLiteral("a"))))
        .front()
        ->setValue(kName, QStringLiteral("z"));
    addProfile(*editor, QStringLiteral("d"));
    editor->save();
    EXPECT_TRUE(l.log.take().isEmpty());
    l.controller.performFetch();
    // The refetch matches a direct fetch of the same request, so it lists the reloaded objects.
    EXPECT_EQ(l.controller.fetchedObjects(), l.c.fetch(l.controller.fetchRequest()));
    EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:b,c,d,z")});
}

namespace {

using Sections = std::vector<ResultsSection>;

// Identifies an object by its key number, so look-alike or repeated names cannot confuse two
// objects.
QString keyText(const ManagedObject *o)
{
    return QString::number(o->objectID().key);
}

// Same line format as Log, but with the key in place of the name.
QString eventText(const ManagedObject *o, const IndexPath &from, ResultsChange type, const IndexPath &to)
{
    static const char *words[] = {"", "insert", "delete", "move", "update"};
    return QLatin1String(words[int(type)]) % u' ' % keyText(o) % u' ' % pathText(from) % u" -> " % pathText(to);
}

// Like ProfileList::shape, but with keys, e.g. "0:3,7".
QStringList shapeOf(const Sections &sections)
{
    QStringList out;
    for (const auto &s : sections) {
        QStringList keys;
        for (const auto *o : s.objects)
            keys << keyText(o);
        out << s.name % u':' % keys.join(u',');
    }
    return out;
}

// Every callback of one change, and the changes replayed on a copy of the results as a list view applies them:
// deletes and the sources of moves by their old paths (last first), then the sections that go and come, then inserts
// and the destinations of moves by their new paths.
struct Recorder : ResultsControllerDelegate
{
    QStringList events;
    // A Move goes into both lists: its old path into removed, its new path into added.
    std::vector<std::pair<IndexPath, ManagedObject *>> removed, added;
    std::vector<int> sectionsGone;
    std::vector<std::pair<int, QString>> sectionsCome;

    void willChangeContent() override { events << QStringLiteral("will"); }
    void didChangeSection(const ResultsSection &s, int index, ResultsChange type) override
    {
        events << (type == ResultsChange::Insert ? u"section+ " : u"section- ") % QString::number(index) % u' ' % s.name;
        if (type == ResultsChange::Insert)
            sectionsCome.emplace_back(index, s.name);
        else
            sectionsGone.push_back(index);
    }
    void didChangeObject(ManagedObject *o, const IndexPath &from, ResultsChange type, const IndexPath &to) override
    {
        events << eventText(o, from, type, to);
        if (type == ResultsChange::Delete || type == ResultsChange::Move)
            removed.emplace_back(from, o);
        if (type == ResultsChange::Insert || type == ResultsChange::Move)
            added.emplace_back(to, o);
    }
    void didChangeContent() override { events << QStringLiteral("did"); }

    // Works on a copy of the sections, so the old results the caller holds stay intact.
    Sections replay(Sections sections)
    {
        auto byPath = [](const auto &a, const auto &b) {
            return std::pair(a.first.section, a.first.row) < std::pair(b.first.section, b.first.row);
        };
        // Removals run from the last path to the first, so erasing a row never shifts a row still
        // to be erased. With 0.1 and 0.3, erasing 0.3 first leaves 0.1 pointing at the right
        // object.
        std::sort(removed.begin(), removed.end(), [&](const auto &a, const auto &b) { return byPath(b, a); });
        // Additions run in ascending order, so each one lands at its final row: after 0.1 is
        // placed, 0.3 is counted with it in place.
        std::sort(added.begin(), added.end(), byPath);
        // Descending, for the same reason as removals.
        std::sort(sectionsGone.rbegin(), sectionsGone.rend());
        // extra is 1 where a path may stand one past the end: an insertion at the end of a
        // section, or {s, 0} for a section that is already empty when it goes. A path out of range
        // is reported as a failure and skipped.
        auto fits = [&](const IndexPath &path, int extra) {
            const bool fit = path.section >= 0 && path.section < int(sections.size()) && path.row >= 0
                             && path.row < int(sections[size_t(path.section)].objects.size()) + extra;
            if (!fit)
                ADD_FAILURE() << "a path outside the results: " << pathText(path).toStdString();
            return fit;
        };
        // Old paths apply before sections are removed or added, and new paths apply after,
        // matching the order of the description above.
        for (const auto &[path, o] : removed) {
            if (fits(path, 0))
                sections[size_t(path.section)].objects.erase(sections[size_t(path.section)].objects.begin() + path.row);
        }
        for (int s : sectionsGone) {
            if (fits({s, 0}, 1))
                sections.erase(sections.begin() + s);
        }
        for (const auto &[s, name] : sectionsCome) {
            // A section may come at the end, so its index may equal the current count.
            if (s >= 0 && s <= int(sections.size()))
                sections.insert(sections.begin() + s, ResultsSection{name, {}});
        }
        for (const auto &[path, o] : added) {
            if (fits(path, 1))
                sections[size_t(path.section)].objects.insert(sections[size_t(path.section)].objects.begin() + path.row, o);
        }
        return sections;
    }
    // Empties all recorded state between steps, so replay sees only one change.
    void clear()
    {
        events.clear();
        removed.clear();
        added.clear();
        sectionsGone.clear();
        sectionsCome.clear();
    }
};

// What a change is told as, worked out from the results before it and a fresh fetch after it: sections gone (old
// order) and come (new order), deletes in the old order, then in the new order inserts, moves (to another section,
// or a changed object to another path) and updates (a changed object at its path).
QStringList expectedEvents(const Sections &old, const Sections &fresh, const ChangeSet &changes)
{
    // Maps each object to its path and section name in the old and in the fresh results.
    std::unordered_map<const ManagedObject *, std::pair<IndexPath, QString>> before, after;
    for (int s = 0; s < int(old.size()); ++s) {
        for (int r = 0; r < int(old[s].objects.size()); ++r)
            before[old[s].objects[r]] = {IndexPath{s, r}, old[s].name};
    }
    for (int s = 0; s < int(fresh.size()); ++s) {
        for (int r = 0; r < int(fresh[s].objects.size()); ++r)
            after[fresh[s].objects[r]] = {IndexPath{s, r}, fresh[s].name};
    }
    auto named = [](const Sections &sections, const QString &name) {
        return std::any_of(sections.begin(), sections.end(), [&](const auto &s) { return s.name == name; });
    };
    QStringList events;
    // A section is gone or new by its name, not by its index. Gone sections take their old index,
    // and new sections take their fresh index.
    for (int s = 0; s < int(old.size()); ++s) {
        if (!named(fresh, old[s].name))
            events << u"section- " % QString::number(s) % u' ' % old[s].name;
    }
    for (int s = 0; s < int(fresh.size()); ++s) {
        if (!named(old, fresh[s].name))
            events << u"section+ " % QString::number(s) % u' ' % fresh[s].name;
    }
    // Deletes keep the old order and the old paths.
    for (const auto &section : old) {
        for (auto *o : section.objects) {
            if (!after.count(o))
                events << eventText(o, before[o].first, ResultsChange::Delete, {});
        }
    }
    // An object counts as changed if the change set lists it as updated or refreshed.
    auto changed = [&](const ManagedObject *o) {
        for (const auto *list : {&changes.updated, &changes.refreshed}) {
            if (std::find(list->begin(), list->end(), o) != list->end())
                return true;
        }
        return false;
    };
    for (const auto &section : fresh) {
        for (auto *o : section.objects) {
            const auto &[to, name] = after[o];
            const auto was = before.find(o);
            // A Move is expected when the object's section name differs, or when a changed
            // object's path differs. A changed object that stays at its path gives an Update. An
            // unchanged object whose row shifts only because of others gives nothing.
            if (was == before.end())
                events << eventText(o, {}, ResultsChange::Insert, to);
            else if (was->second.second != name || (changed(o) && !(was->second.first == to)))
                events << eventText(o, was->second.first, ResultsChange::Move, to);
            else if (changed(o))
                events << eventText(o, was->second.first, ResultsChange::Update, to);
        }
    }
    // will/did wrap only a non-empty change, so a change that touches no listed object must
    // produce no callbacks at all.
    if (!events.isEmpty()) {
        events.prepend(QStringLiteral("will"));
        events << QStringLiteral("did");
    }
    return events;
}

// Orders each section by pointer, so only which objects each section holds is compared, not their
// row order.
Sections sortedMembers(Sections sections)
{
    for (auto &s : sections)
        std::sort(s.objects.begin(), s.objects.end());
    return sections;
}

} // namespace

// Random changes (inserts, deletes, renames, pins, changes of the filtered key, of tags the filter reads, rollbacks,
// saves of a sibling context) against a fresh fetch after each: the same objects in the same sections in the same
// order, the notifications the rule gives for the results before and after, and those notifications replayed on a
// copy of the old results give the new ones. Now and then the controller fetches again with another filter.
TEST(ObjectStoreResults, ChangesFollowedOneByOneMatchAFreshFetch)
{
    const QString kPort = QStringLiteral("port");
    const QString kUser = QStringLiteral("user");
    const QString kTags = QStringLiteral("tags");
    // A profile that has a tag with this name is filtered out of the fetch.
    const QString hidden = QStringLiteral("hidden");
    const std::vector<SortDescriptor> byPriorityAndName{
        {kPriority, false}, {kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}};
    struct Case
    {
        const char *what;
        int batch;          // changes between two notifications, at most
        bool lookAlikes;    // names that collate alike ("zoe", "Zoë"), so ties fall to the fetch's own order
        bool siblingsAndRollbacks;
        QString sectionKey;
        std::vector<SortDescriptor> sorts;
        // What replaying the notifications gives: the new results exactly (each notification can say exactly how
        // the rows move), the same members in each section, or nothing to check (sections change places, which
        // no notification tells).
        enum { Exact, Members, Unchecked } replay;
        // A fixed seed makes each case's sequence of changes repeat from run to run.
        unsigned seed;
    };
    const std::vector<Case> cases = {
        {"one change at a time", 1, false, false, QStringLiteral("pinned"), byPriorityAndName, Case::Exact, 1},
        {"batches of look-alike names", 5, true, false, QStringLiteral("pinned"), byPriorityAndName, Case::Members, 2},
        {"siblings' saves and rollbacks", 4, true, true, QStringLiteral("pinned"), byPriorityAndName, Case::Members, 3},
        {"one section, many ties", 3, true, true, QString(), {{kPriority, true}}, Case::Members, 4},
        {"no sort, one section", 3, false, true, QString(), {}, Case::Members, 5},
        {"no sort, sections by their first objects", 3, false, true, QStringLiteral("pinned"), {}, Case::Unchecked, 6},
        {"sections in the order of a key they do not follow", 3, true, true, QStringLiteral("pinned"),
         {{kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}}, Case::Unchecked, 7},
        {"batches too large to place one by one", 60, true, true, QStringLiteral("pinned"), byPriorityAndName,
         Case::Members, 8},
    };
    const QStringList lookAlikes = {"zoe", "Zoë", "ZOE", "émile", "Emile", "alpha", "Alpha", "b", "B"};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        std::mt19937 random(tc.seed);
        // Gives a number in [0, n).
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        int counter = 0;
        // When look-alikes are on, half the names come from the look-alike list. Otherwise a name
        // is "n", a three-digit random number and a running counter: pick(1000) = 42 with counter
        // 6 gives "n042-7".
        auto newName = [&] {
            return tc.lookAlikes && pick(2) ? lookAlikes[pick(int(lookAlikes.size()))]
                                            : QStringLiteral("n%1-%2").arg(pick(1000), 3, 10, QChar(u'0')).arg(++counter);
        };
        // Priority 32767 is the value that lands profiles in the pinned section in the earlier
        // tests.
        auto newPriority = [&] { return std::array<qint64, 4>{0, 1, 5, 32767}[size_t(pick(4))]; };

        TempStore s;
        Context &c = s.view();
        c.setAutomaticallyMergesChanges(true);
        // The sibling merges too, so its fetches see the view context's saves.
        auto sibling = s.store->newContext();
        sibling->setAutomaticallyMergesChanges(true);
        std::vector<ManagedObject *> tags;
        for (const QString &name : {QStringLiteral("shown"), QStringLiteral("other")})
            tags.emplace_back(c.insert<Tag>())->setValue(kName, name);
        std::vector<ManagedObject *> profiles;
        // Port 22 in three cases of four, otherwise 0, which the filter drops. One profile in
        // three gets a tag.
        auto addOne = [&] {
            auto *p = addProfile(c, newName(), newPriority());
            p->setValue(kPort, qint64(pick(4) ? 22 : 0));
            if (pick(3) == 0)
                p->addTo(kTags, tags[size_t(pick(2))]);
            profiles.push_back(p);
        };
        for (int i = 0; i < 40; ++i)
            addOne();
        c.save();

        // Lists profiles whose port is not 0 and none of whose tags is named hidden.
        const FetchRequest fetch = request(
            kProfile,
            Predicate::And({Predicate::Cmp(kPort, CompareOp::NotEqual, qint64(0)),
                            Predicate::Not(Predicate::Any(kTags, Predicate::Cmp(kName, CompareOp::Equal, hidden)))}),
            tc.sorts);
        ResultsController controller(c, fetch, tc.sectionKey);
        Recorder recorder;
        controller.setDelegate(&recorder);
        controller.performFetch();
        std::vector<ChangeSet> told;
        // Keeps every change set the context posts, for building the expected callbacks. It is
        // cleared each step.
        const auto listening = c.onObjectsDidChange([&](const ChangeSet &changes) { told.push_back(changes); });

        // Drops profiles that are deleted or have left their context before picking one, and gives
        // nullptr when none remain.
        auto live = [&]() -> ManagedObject * {
            std::erase_if(profiles, [](ManagedObject *p) { return !p->context() || p->isDeleted(); });
            return profiles.empty() ? nullptr : profiles[size_t(pick(int(profiles.size())))];
        };
        for (int step = 0; step < 250; ++step) {
            SCOPED_TRACE(step);
            // A copy of the results before the batch, used for the expected callbacks and for
            // replay.
            const Sections old = controller.sections();
            bool saveAfter = false;
            const int changes = 1 + pick(tc.batch);
            for (int n = 0; n < changes; ++n) {
                const bool last = n == changes - 1;
                auto *p = live();
                // With no live profile the choice is always an insert. Choices 10 to 13 occur only
                // on the last change of a batch, and only in cases with siblings: 10 is a rollback
                // and 11 to 13 are a sibling save. So either one ends a batch.
                switch (p ? pick(last && tc.siblingsAndRollbacks ? 14 : 10) : 0) {
                case 0:
                    addOne();
                    break;
                case 1:
                    c.deleteObject(p);
                    break;
                case 2:
                case 3:
                    p->setValue(kName, newName());
                    break;
                case 4:
                    p->setValue(kPriority, newPriority());
                    break;
                case 5:
                    // Switches the port between 0 and 22, moving the profile out of or into the
                    // filter.
                    p->setValue(kPort, qint64(p->value(kPort) == Value(qint64(0)) ? 22 : 0));
                    break;
                case 6:
                    p->setValue(kUser, newName());
                    break;
                case 7: {
                    // A tag that the filter reads changes its name; some profile changes along, so that the change
                    // concerns the list.
                    auto *tag = tags[size_t(pick(2))];
                    // Switches the tag between hidden and shown, which can change which profiles
                    // pass the filter.
                    tag->setValue(kName, tag->value(kName) == Value(hidden) ? QStringLiteral("shown") : hidden);
                    p->setValue(kUser, newName());
                    break;
                }
                case 8:
                    if (p->toMany(kTags).empty())
                        p->addTo(kTags, tags[size_t(pick(2))]);
                    else
                        p->removeFrom(kTags, p->toMany(kTags).front());
                    break;
                case 9:
                    // The view context saves only after this step's checks, so the checks see the
                    // unsaved state.
                    saveAfter = true;
                    p->setValue(kUser, newName());
                    break;
                case 10:
                    c.rollback();
                    break;
                default: {
                    // The sibling changes or deletes one saved profile and inserts another, then
                    // saves. Merging brings the save into the view context.
                    const auto saved = sibling->fetch(request(kProfile));
                    if (saved.empty())
                        break;
                    auto *q = saved[size_t(pick(int(saved.size())))];
                    if (pick(4) == 0)
                        sibling->deleteObject(q);
                    else if (pick(2))
                        q->setValue(kName, newName());
                    else
                        q->setValue(kPriority, newPriority());
                    sibling->insert<Profile>()->setValue(kName, newName());
                    sibling->save();
                    break;
                }
                }
            }
            c.processPendingChanges();
            // A new controller with the same request and key is the reference for what the
            // followed results must be.
            ResultsController fresh(c, controller.fetchRequest(), tc.sectionKey);
            fresh.performFetch();
            ASSERT_EQ(shapeOf(controller.sections()), shapeOf(fresh.sections()));
            // The whole batch must be posted as at most one change set, so one set of callbacks
            // can be checked against it.
            ASSERT_LE(told.size(), size_t(1));
            const QStringList expected = told.empty() ? QStringList() : expectedEvents(old, fresh.sections(), told.front());
            EXPECT_EQ(recorder.events, expected);
            if (tc.replay == Case::Exact) {
                EXPECT_EQ(shapeOf(recorder.replay(old)), shapeOf(fresh.sections()));
            } else if (tc.replay == Case::Members) {
                EXPECT_EQ(shapeOf(sortedMembers(recorder.replay(old))), shapeOf(sortedMembers(fresh.sections())));
            }
            recorder.clear();
            told.clear();
            if (saveAfter)
                c.save();
            // In about one step in three, the controller fetches again with one of four filters,
            // the first being the original.
            if (pick(3) == 0) {
                // A fetch with another filter, at times while a rename waits to be posted.
                const Predicate filters[] = {fetch.predicate, Predicate::True(),
                                             Predicate::Matches(kName, QStringLiteral("[a-m].*")),
                                             Predicate::Cmp(kPort, CompareOp::NotEqual, qint64(0))};
                // Half the time a rename is left pending across the fetch. The second comparison
                // checks that processing it afterwards keeps the controller equal to a fresh
                // fetch.
                if (auto *p = live(); p && pick(2))
                    p->setValue(kName, newName());
                controller.fetchRequest().predicate = filters[pick(4)];
                controller.performFetch();
                ResultsController refetched(c, controller.fetchRequest(), tc.sectionKey);
                refetched.performFetch();
                ASSERT_EQ(shapeOf(controller.sections()), shapeOf(refetched.sections())) << "after a fetch";
                c.processPendingChanges();
                refetched.performFetch();
                ASSERT_EQ(shapeOf(controller.sections()), shapeOf(refetched.sections())) << "after the rename";
                // Callbacks from the refetch and the pending rename are not checked, so they are
                // dropped before the next step.
                recorder.clear();
                told.clear();
            }
        }
    }
}

// What the list models apply: a move is a removal and an insertion, an update stands at the old path, and a path a
// controller leaves invalid never reaches a model as a row.
TEST(ObjectStoreResults, ChangesGatherMovesAsRemovalAndInsertionAndDropInvalidPaths)
{
    struct Case
    {
        ResultsChange type;
        IndexPath from, to;
        std::vector<int> deleted, inserted, updated;
    };
    // A default IndexPath is invalid, which pathText shows as "-".
    const IndexPath none;
    // A Move yields a deleted old row and an inserted new row. An Update reports its old row, e.g.
    // 4 from {1, 4}. A change with an invalid path on a side it needs yields no rows at all.
    const std::vector<Case> cases = {
        {ResultsChange::Insert, none, {0, 2}, {}, {2}, {}},
        {ResultsChange::Insert, none, none, {}, {}, {}},
        {ResultsChange::Delete, {0, 1}, none, {1}, {}, {}},
        {ResultsChange::Delete, none, none, {}, {}, {}},
        {ResultsChange::Move, {0, 3}, {1, 0}, {3}, {0}, {}},
        {ResultsChange::Move, {0, 3}, none, {}, {}, {}},
        {ResultsChange::Move, none, {1, 0}, {}, {}, {}},
        {ResultsChange::Update, {1, 4}, {0, 4}, {}, {}, {4}},
        {ResultsChange::Update, none, {0, 4}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        SCOPED_TRACE(QString(pathText(c.from) + u" -> " + pathText(c.to)).toStdString());
        ResultsChanges changes;
        // A null object is enough here because only the paths are checked.
        changes.record(nullptr, c.from, c.type, c.to);
        EXPECT_EQ(ResultsChanges::rows(changes.deleted), c.deleted);
        EXPECT_EQ(ResultsChanges::rows(changes.inserted), c.inserted);
        EXPECT_EQ(ResultsChanges::rows(changes.updated), c.updated);
        if (!changes.updated.empty()) {
            // The update keeps the path it came from, not the path it goes to.
            EXPECT_EQ(changes.updated.front().path, c.from);
        }
        changes.clear();
        EXPECT_TRUE(changes.deleted.empty() && changes.inserted.empty() && changes.updated.empty());
    }
    // A tag list's rows start below its fixed rows.
    EXPECT_EQ(ResultsChanges::rows({{nullptr, {0, 0}}, {nullptr, {0, 5}}}, 2), (std::vector<int>{2, 7}));
}

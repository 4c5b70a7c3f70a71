#include "TestModel.h"

#include "Platform/ObjectStore/ResultsController.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;

namespace {

const QString kName = QStringLiteral("name");
const QString kPriority = QStringLiteral("priority");

QString pathText(const IndexPath &p)
{
    return p.isValid() ? QStringLiteral("%1.%2").arg(p.section).arg(p.row) : QStringLiteral("-");
}

// Writes every callback as a line: "will", "section+ 1 '1'", "insert b -> 0.0", "move a 1.0 -> 0.0", "did".
struct Log : ResultsControllerDelegate
{
    QStringList lines;
    void willChangeContent() override { lines << QStringLiteral("will"); }
    void didChangeSection(const ResultsSection &s, int index, ResultsChange type) override
    {
        lines << (type == ResultsChange::Insert ? u"section+ " : u"section- ") % QString::number(index) % u" '"
                     % s.name % u'\'';
    }
    void didChangeObject(ManagedObject *o, const IndexPath &from, ResultsChange type, const IndexPath &to) override
    {
        static const char *words[] = {"", "insert", "delete", "move", "update"};
        lines << QLatin1String(words[int(type)]) % u' ' % textOf(o->value(kName)) % u' ' % pathText(from) % u" -> "
                     % pathText(to);
    }
    void didChangeContent() override { lines << QStringLiteral("did"); }
    QStringList take() { return std::exchange(lines, {}); }
};

// The profile list: sections on "pinned", by descending priority then name.
struct ProfileList : TempStore
{
    Context &c = store->viewContext();
    ResultsController controller{c,
                                 request(kProfile, {},
                                         {{kPriority, false}, {kName, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}}),
                                 QStringLiteral("pinned")};
    Log log;
    ProfileList() { controller.setDelegate(&log); }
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
    EXPECT_FALSE(l.controller.hasFetched());
    EXPECT_TRUE(l.controller.sections().empty());
    auto *a = addProfile(l.c, QStringLiteral("a"));
    auto *b = addProfile(l.c, QStringLiteral("b"));
    l.c.save();
    l.controller.performFetch();
    EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a,b")});
    EXPECT_EQ(l.controller.indexPathOf(b), (IndexPath{0, 1}));

    struct Step
    {
        const char *what;
        std::function<void()> change;
        QStringList log;
        QStringList shape;
    };
    ManagedObject *c = nullptr;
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
        l.c.processPendingChanges();
        EXPECT_EQ(l.log.take(), step.log) << step.what;
        EXPECT_EQ(l.shape(), step.shape) << step.what;
    }
}

TEST(ObjectStoreResults, AnUnsavedInsertListedAndGoneInTheSameTurnIsHeardAsDeleted)
{
    const std::pair<const char *, std::function<void(Context &, ManagedObject *)>> endings[] = {
        {"deleted", [](Context &c, ManagedObject *o) { c.deleteObject(o); }},
        {"rolled back", [](Context &c, ManagedObject *) { c.rollback(); }},
    };
    for (const auto &[what, end] : endings) {
        ProfileList l;
        addProfile(l.c, QStringLiteral("a"));
        l.c.save();
        auto *brief = addProfile(l.c, QStringLiteral("brief"));
        l.controller.performFetch(); // lists the insert before it was told
        EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a,brief")}) << what;
        end(l.c, brief);
        l.c.processPendingChanges();
        EXPECT_EQ(l.log.take(), (QStringList{"will", "delete brief 0.1 -> -", "did"})) << what;
        EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:a")}) << what;
    }
}

TEST(ObjectStoreResults, FollowsSavesMergedFromASibling)
{
    ProfileList l;
    l.c.setAutomaticallyMergesChanges(true);
    addProfile(l.c, QStringLiteral("a"));
    l.c.save();
    l.controller.performFetch();
    auto editor = l.store->newContext();
    addProfile(*editor, QStringLiteral("pinned one"), 32767);
    auto *a = editor->fetch(request(kProfile)).front();
    a->setValue(QStringLiteral("user"), QStringLiteral("x"));
    editor->save();
    EXPECT_EQ(l.log.take(), (QStringList{"will", "section+ 0 '1'", "insert pinned one - -> 0.0", "move a 0.0 -> 1.0",
                                         "did"}));
    EXPECT_EQ(l.shape(), (QStringList{"1:pinned one", "0:a"}));
    editor->deleteObject(a);
    editor->save();
    EXPECT_EQ(l.log.take(), (QStringList{"will", "section- 1 '0'", "delete a 1.0 -> -", "did"}));
}

TEST(ObjectStoreResults, RefetchWithANewPredicate)
{
    ProfileList l;
    addProfile(l.c, QStringLiteral("alpha"));
    addProfile(l.c, QStringLiteral("beta"));
    l.controller.performFetch();
    l.controller.fetchRequest().predicate = Predicate::Matches(kName, QStringLiteral("b.*"));
    l.controller.performFetch();
    EXPECT_EQ(l.shape(), QStringList{QStringLiteral("0:beta")});
    EXPECT_TRUE(l.log.take().isEmpty()) << "a fetch is not a change";
    EXPECT_EQ(l.controller.objectAt({0, 0}), l.controller.fetchedObjects().front());
    EXPECT_EQ(l.controller.objectAt({1, 0}), nullptr);
}

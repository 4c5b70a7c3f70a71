/*
 * Tests the coredata attribute helpers against the object-store test model: paired access and
 * change announcements, JSON export and import of attributes, copying between objects and
 * refreshing through the context. The fixture is a temporary store whose profile entity is built
 * as Recording, so every inserted profile logs each announcement it receives. Each test takes
 * fresh profiles from the view context, with logs cleared after insertion, and then checks stored
 * values, the logged order, or the errors a save raises.
 */
#include "CoreDataExt/AttributeAccess.h"
#include "Platform/ObjectStore/Errors.h"
#include "tests/Platform/ObjectStore/TestModel.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;
namespace cd = tarn::coredata;

namespace {

const QString kName = QStringLiteral("name");
const QString kUuid = QStringLiteral("uuid");
const QString kAuto = QStringLiteral("autoConnect");

// A profile that writes down every announcement.
class Recording : public Profile
{
public:
    // Mutable because the access hooks are const.
    mutable QStringList log;
    void willAccessValue(const QString &key) const override { log << u"willAccess " % key; }
    void didAccessValue(const QString &key) const override { log << u"didAccess " % key; }
    void willChangeValue(const QString &key) override
    {
        log << u"willChange " % key;
        // Forwards to the base class so the profile's own change handling still runs after the log
        // entry.
        Profile::willChangeValue(key);
    }
    void didChangeValue(const QString &key) override
    {
        log << u"didChange " % key;
        Profile::didChangeValue(key);
    }
};

struct Fixture : TempStore
{
    Fixture()
    {
        auto m = makeModel();
        // Every profile the view inserts is then a Recording, which is what makes the static_cast
        // in profile() valid; the model is assigned before reopen().
        m->entity(kProfile).objectClass<Recording>();
        model = m;
        reopen();
    }
    Recording *profile()
    {
        auto *p = static_cast<Recording *>(view().insertObject(kProfile));
        // Clears what the insertion itself announced, so tests see only their own calls.
        p->log.clear();
        return p;
    }
};

} // namespace

TEST(CoreDataExtAttributes, AccessAndChangeAreAnnouncedInPairsAlsoWhenAClosureThrows)
{
    Fixture f;
    auto *p = f.profile();
    p->setPrimitiveValue(kName, QStringLiteral("n"));
    // Four reads below, two of which throw; each one still logs exactly one willAccess/didAccess
    // pair, giving the eight entries checked after them.
    EXPECT_EQ(std::get<QString>(cd::accessValue(*p, kName)), QStringLiteral("n"));
    EXPECT_EQ(cd::accessValue(*p, kName, [](const Value &v) { return textOf(v).size(); }), 1);
    EXPECT_THROW(cd::accessValue(*p, kName, [](const Value &) -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
    bool read = false;
    // The first closure throws before the second is called, so `read` stays false.
    EXPECT_THROW(cd::accessValue(
                     *p, kName, [] { throw std::runtime_error("not ready"); },
                     [&](const Value &) { return read = true; }),
                 std::runtime_error);
    EXPECT_FALSE(read) << "a failed prepare skips the read";
    EXPECT_EQ(p->log, (QStringList{"willAccess name", "didAccess name", "willAccess name", "didAccess name",
                                   "willAccess name", "didAccess name", "willAccess name", "didAccess name"}));

    p->log.clear();
    QStringList order;
    // The closure runs after the value is stored, so it records "x".
    cd::changeValue(*p, QStringLiteral("x"), kName, [&] { order << textOf(p->primitiveValue(kName)); });
    // An empty Value stores null rather than leaving "x".
    cd::changeValue(*p, Value(), kName);
    EXPECT_TRUE(isNull(p->primitiveValue(kName))) << "nothing clears the key";
    // The transform throws, so nothing is stored and the after closure does not run, yet
    // willChange/didChange for port are still logged as a pair.
    EXPECT_THROW(cd::changeValue(
                     *p, 5, QStringLiteral("port"), [](int) -> Value { throw std::runtime_error("bad"); },
                     [&](const Value &) { order << QStringLiteral("after"); }),
                 std::runtime_error);
    // The transform turns 5 into qint64 50; the after closure receives the stored value, giving
    // "50".
    cd::changeValue(
        *p, 5, QStringLiteral("port"), [](int v) { return Value(qint64(v * 10)); },
        [&](const Value &stored) { order << textOf(stored); });
    EXPECT_EQ(order, (QStringList{"x", "50"}));
    EXPECT_EQ(p->log, (QStringList{"willChange name", "didChange name", "willChange name", "didChange name",
                                   "willChange port", "didChange port", "willChange port", "didChange port"}));
    EXPECT_EQ(std::get<qint64>(p->primitiveValue(QStringLiteral("port"))), 50);
}

TEST(CoreDataExtAttributes, AttributesJSONWritesBooleansAndUuidsAlways)
{
    Fixture f;
    auto *p = f.profile();
    p->setValue(kAuto, Value());
    p->setValue(QStringLiteral("priority"), qint64(5));
    p->setValue(QStringLiteral("options"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    // The uuid was assigned at insertion; the copy made from the JSON must come back with it.
    const QUuid uuid = std::get<QUuid>(p->value(kUuid));
    const QJsonObject json = cd::attributesJSON(*p);
    EXPECT_TRUE(json.contains(kAuto));
    // A Boolean set to null is still written, as JSON null, while an optional text without a value
    // is left out.
    EXPECT_TRUE(json.value(kAuto).isNull());
    EXPECT_FALSE(json.contains(QStringLiteral("address"))) << "an optional text without a value";
    EXPECT_EQ(json.value(kUuid).toString(), uuid.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value(QStringLiteral("priority")).toDouble(), 5.0);
    EXPECT_EQ(json.value(QStringLiteral("options")).toObject().value(QStringLiteral("k")).toString(), QStringLiteral("v"));

    auto *copy = f.profile();
    // The null Boolean in the JSON keeps the copy's default of false.
    cd::setAttributes(*copy, json);
    EXPECT_EQ(std::get<QUuid>(copy->value(kUuid)), uuid);
    EXPECT_EQ(std::get<bool>(copy->value(kAuto)), false) << "null keeps the default";
    EXPECT_TRUE(isNull(copy->value(QStringLiteral("address"))));
    p->setValue(kAuto, true); // a mandatory key: the save would refuse the object without it
    f.view().save();
    // The JSON number 5 is read back as a qint64.
    EXPECT_EQ(std::get<qint64>(copy->value(QStringLiteral("priority"))), 5);
}

TEST(CoreDataExtAttributes, SetAttributesMemberRules)
{
    struct Case
    {
        const char *what;
        QJsonObject json;
        std::function<void(Recording *, const QUuid &)> check;
    };
    // A lower-case uuid string, to check that reading ignores case.
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::vector<Case> cases = {
        {"empty clears all but Booleans and UUIDs", QJsonObject{},
         [](Recording *p, const QUuid &uuid) {
             EXPECT_TRUE(isNull(p->value(kName)));
             EXPECT_TRUE(isNull(p->value(QStringLiteral("port"))));
             EXPECT_EQ(std::get<bool>(p->value(kAuto)), true);
             EXPECT_EQ(std::get<QUuid>(p->value(kUuid)), uuid);
         }},
        {"a Boolean given as 1 is ignored", QJsonObject{{kAuto, 1}},
         [](Recording *p, const QUuid &) { EXPECT_EQ(std::get<bool>(p->value(kAuto)), true); }},
        {"a Boolean given as text is ignored", QJsonObject{{kAuto, QStringLiteral("false")}},
         [](Recording *p, const QUuid &) { EXPECT_EQ(std::get<bool>(p->value(kAuto)), true); }},
        {"a Boolean is applied", QJsonObject{{kAuto, false}},
         [](Recording *p, const QUuid &) { EXPECT_EQ(std::get<bool>(p->value(kAuto)), false); }},
        {"a UUID that is not one clears it", QJsonObject{{kUuid, QStringLiteral("nope")}},
         [](Recording *p, const QUuid &) { EXPECT_TRUE(isNull(p->value(kUuid))); }},
        {"a UUID given as a number is ignored", QJsonObject{{kUuid, 7}},
         [](Recording *p, const QUuid &uuid) { EXPECT_EQ(std::get<QUuid>(p->value(kUuid)), uuid); }},
        {"a lower-case UUID is read", QJsonObject{{kUuid, fresh}},
         [&](Recording *p, const QUuid &) { EXPECT_EQ(std::get<QUuid>(p->value(kUuid)), QUuid::fromString(fresh)); }},
    };
    // A fresh fixture per case keeps one case's changes out of the next.
    for (const auto &k : cases) {
        Fixture f;
        auto *p = f.profile();
        // Name and autoConnect are set first, so each case can see whether a value was cleared or
        // kept.
        p->setValue(kName, QStringLiteral("n"));
        p->setValue(kAuto, true);
        const QUuid uuid = std::get<QUuid>(p->value(kUuid));
        cd::setAttributes(*p, k.json);
        k.check(p, uuid);
    }
}

TEST(CoreDataExtAttributes, AValueOfTheWrongKindIsStoredAndRefusedBySave)
{
    Fixture f;
    auto &c = f.view();
    auto *p = f.profile();
    c.save();
    // A braced uuid, a list for a name, text for a port and 40000 for priority are all stored
    // without complaint; only the save checks them.
    cd::setAttributes(*p, QJsonObject{{kUuid, QUuid::createUuid().toString()},
                                      {kName, QJsonArray{1, 2}},
                                      {QStringLiteral("port"), QStringLiteral("22")},
                                      {QStringLiteral("priority"), 40000}});
    try {
        c.save();
        FAIL() << "saved values that do not suit their attributes";
    } catch (const ValidationError &e) {
        EXPECT_EQ(e.code(), 1560);
        // Three details, one per refused key, under one error; the braced uuid is not among them.
        ASSERT_EQ(e.detailed().size(), 3u);
        for (const auto &d : e.detailed())
            EXPECT_EQ(d.code(), 1550) << d.key().toStdString();
    }
    // Rollback returns the profile to its saved state, in which port reads 22.
    c.rollback();
    EXPECT_EQ(std::get<qint64>(p->value(QStringLiteral("port"))), 22);
    // The same keys with values of the right kinds now pass the save.
    cd::setAttributes(*p, QJsonObject{{QStringLiteral("port"), 2200}, {QStringLiteral("priority"), 3},
                                      {kName, QStringLiteral("ok")}});
    EXPECT_NO_THROW(c.save());
}

TEST(CoreDataExtAttributes, CopyAttributesSkipsExclusionsAndMissingValues)
{
    Fixture f;
    auto *source = f.profile();
    auto *target = f.profile();
    source->setValue(kName, QStringLiteral("src"));
    source->setValue(QStringLiteral("port"), qint64(2022));
    target->setValue(QStringLiteral("address"), QStringLiteral("kept"));
    const QUuid targetUuid = std::get<QUuid>(target->value(kUuid));
    // uuid is excluded and a key that is no attribute is ignored; address has no value on the
    // source, so the target's is kept.
    cd::copyAttributesTo(*source, *target, {kUuid, QStringLiteral("notAnAttribute")});
    EXPECT_EQ(textOf(target->value(kName)), QStringLiteral("src"));
    EXPECT_EQ(std::get<qint64>(target->value(QStringLiteral("port"))), 2022);
    EXPECT_EQ(textOf(target->value(QStringLiteral("address"))), QStringLiteral("kept"));
    EXPECT_EQ(std::get<QUuid>(target->value(kUuid)), targetUuid);

    auto *third = f.profile();
    // The argument order is reversed here: the target comes first and the source second.
    cd::copyAttributesFrom(*third, *source, {kUuid});
    EXPECT_EQ(textOf(third->value(kName)), QStringLiteral("src"));
    EXPECT_NE(std::get<QUuid>(third->value(kUuid)), std::get<QUuid>(source->value(kUuid)));
}

TEST(CoreDataExtAttributes, RefreshGoesThroughTheContext)
{
    Fixture f;
    auto *p = f.profile();
    p->setValue(kName, QStringLiteral("saved"));
    f.view().save();
    p->setValue(kName, QStringLiteral("unsaved"));
    // Merging keeps the unsaved change; discarding below brings back the saved value.
    cd::refreshMergingChanges(*p);
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("unsaved"));
    cd::refreshDiscardingChanges(*p);
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("saved"));
    auto *orphan = f.profile();
    // Rollback drops the unsaved insertion, leaving it with no context.
    f.view().rollback();
    ASSERT_EQ(orphan->context(), nullptr);
    cd::refresh(*orphan, false); // no context: nothing happens
}

// Imported objects that bring equal dictionaries hold one copy of them between them; a different one is its own.
TEST(CoreDataExtAttributes, EqualDictionariesFromJsonShareOneCopy)
{
    Fixture f;
    const QString kOptions = QStringLiteral("options");
    const QJsonObject options{{QStringLiteral("ServerAliveInterval"), QStringLiteral("15")},
                              {QStringLiteral("ExitOnForwardFailure"), QStringLiteral("yes")}};
    auto *first = f.profile();
    auto *second = f.profile();
    auto *other = f.profile();
    cd::setAttributes(*first, QJsonObject{{kOptions, options}});
    cd::setAttributes(*second, QJsonObject{{kOptions, options}});
    QJsonObject changed = options;
    changed.insert(QStringLiteral("ServerAliveInterval"), QStringLiteral("30"));
    cd::setAttributes(*other, QJsonObject{{kOptions, changed}});

    // Returns a copy; isSharedWith below compares the implicitly shared data of such copies.
    const auto dictionary = [&](ManagedObject *p) { return std::get<QVariantMap>(p->value(kOptions)); };
    EXPECT_EQ(dictionary(first), options.toVariantMap());
    EXPECT_TRUE(dictionary(first).isSharedWith(dictionary(second)));
    EXPECT_EQ(dictionary(other), changed.toVariantMap());
    EXPECT_FALSE(dictionary(other).isSharedWith(dictionary(first)));
    // A value keeps its kind: true is not shared as the 1 seen before, which QVariant takes for equal.
    auto *number = f.profile();
    auto *flag = f.profile();
    // Equal options from two imports share one map, so these two check that a 1 seen first is not
    // reused for a later true.
    cd::setAttributes(*number, QJsonObject{{kOptions, QJsonObject{{QStringLiteral("n"), 1}}}});
    cd::setAttributes(*flag, QJsonObject{{kOptions, QJsonObject{{QStringLiteral("n"), true}}}});
    EXPECT_EQ(dictionary(flag).value(QStringLiteral("n")).metaType(), QMetaType::fromType<bool>());
    EXPECT_NE(dictionary(number).value(QStringLiteral("n")).metaType(), QMetaType::fromType<bool>());
    // Nor one level down, in a dictionary or in a list.
    for (const bool inList : {false, true}) {
        // Wraps the leaf in a one-element list or under key "m" of a dictionary.
        const auto nest = [inList](const QJsonValue &leaf) {
            return inList ? QJsonValue(QJsonArray{leaf}) : QJsonValue(QJsonObject{{QStringLiteral("m"), leaf}});
        };
        cd::setAttributes(*number, QJsonObject{{kOptions, QJsonObject{{QStringLiteral("n"), nest(1)}}}});
        cd::setAttributes(*flag, QJsonObject{{kOptions, QJsonObject{{QStringLiteral("n"), nest(true)}}}});
        const QVariant nested = dictionary(flag).value(QStringLiteral("n"));
        const QVariant leaf = inList ? nested.toList().value(0) : nested.toMap().value(QStringLiteral("m"));
        EXPECT_EQ(leaf.metaType(), QMetaType::fromType<bool>()) << (inList ? "in a list" : "in a dictionary");
    }
    // A change made to one afterwards is that one's own.
    QVariantMap edited = dictionary(second);
    edited.insert(QStringLiteral("Compression"), QStringLiteral("yes"));
    second->setValue(kOptions, edited);
    EXPECT_EQ(dictionary(first), options.toVariantMap());
}

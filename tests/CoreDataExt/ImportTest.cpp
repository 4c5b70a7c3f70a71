/*
 * Tests the import helpers that turn JSON sources into managed objects. importOrUpdate and
 * importOrUpdateFromEach look up an object by a unique key, then either merge into it or insert
 * and populate a new one. importNew, importNewFromEach and importExisting handle types with no
 * unique key. ImportTraits specialisations for Tag, Profile and Forwarding supply the key, the
 * permission checks and the merge and populate steps. The Tag traits log every call into the
 * Script that ImportFixture installs, so tests can assert the exact order of questions. Each
 * fixture starts from one saved tag named "a".
 */
#include "CoreDataExt/Import.h"
#include "tests/Platform/ObjectStore/TestModel.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

using namespace tarn::ostore;
using namespace tarn::ostore::testing;
namespace cd = tarn::coredata;

namespace {

const QString kName = QStringLiteral("name");

// What the traits below were asked, and what they answer.
struct Script
{
    // log collects each trait call in order; the sets name sources whose update or insert is
    // refused, or whose populate throws.
    QStringList log;
    QSet<QString> refuseUpdate, refuseInsert, failPopulate;
};
// Traits are static and cannot hold state, so they reach the current test's Script through this
// pointer. It is valid only between SetUp and TearDown.
Script *script = nullptr;

QString nameIn(const QJsonValue &source)
{
    return source[QStringLiteral("name")].toString();
}

} // namespace

// Tags are unique by name and take the default unique value; the source's "note" marks which source filled them.
template<>
struct tarn::coredata::ImportTraits<Tag>
{
    using Source = QJsonValue;
    using UniqueIDType = QString;
    static QString uniqueKeyPath() { return QStringLiteral("name"); }
    // A source without a string name gives nullopt, and the import skips it without asking
    // canUpdate or canInsert.
    static std::optional<QString> uniqueKey(const Source &source, Context &)
    {
        const QJsonValue name = source[QStringLiteral("name")];
        return name.isString() ? std::optional<QString>(name.toString()) : std::nullopt;
    }
    // Asked when an object with the source's name already exists; false leaves it untouched.
    static bool canUpdate(const Source &source, Context &)
    {
        script->log << u"canUpdate " % nameIn(source);
        return !script->refuseUpdate.contains(nameIn(source));
    }
    // Asked when no object has the source's name; false means nothing is inserted.
    static bool canInsert(const Source &source, Context &)
    {
        script->log << u"canInsert " % nameIn(source);
        return !script->refuseInsert.contains(nameIn(source));
    }
    // Runs only for existing objects and writes both the name and the note.
    static void merge(Tag &tag, const Source &source, Context &)
    {
        script->log << u"merge " % nameIn(source) % u' ' % source[QStringLiteral("note")].toString();
        tag.setValue(QStringLiteral("name"), nameIn(source));
        tag.setProperty("note", source[QStringLiteral("note")].toString());
    }
    // Runs only for new objects, after the helper has already set the unique name. A name in
    // failPopulate throws midway so tests can see what stays inserted.
    static void populate(Tag &tag, const Source &source, Context &context)
    {
        script->log << u"populate " % nameIn(source);
        if (script->failPopulate.contains(nameIn(source)))
            throw std::runtime_error("populate failed");
        tag.setProperty("note", source[QStringLiteral("note")].toString());
        (void)context;
    }
};

// Profiles are unique by their UUID, which they read themselves (the attribute holds a UUID, not text).
template<>
struct tarn::coredata::ImportTraits<Profile>
{
    using Source = QJsonValue;
    using UniqueIDType = QUuid;
    static QString uniqueKeyPath() { return QStringLiteral("uuid"); }
    // Any source text that QUuid::fromString cannot parse gives a null UUID and so nullopt. The
    // parse accepts upper case without braces, as the fixture test uses.
    static std::optional<QUuid> uniqueKey(const Source &source, Context &)
    {
        const QUuid uuid = QUuid::fromString(source[QStringLiteral("uuid")].toString());
        return uuid.isNull() ? std::nullopt : std::optional<QUuid>(uuid);
    }
    // Reads the stored QUuid itself, so matching compares UUIDs rather than text.
    static QUuid uniqueKeyValue(const Profile &p) { return std::get<QUuid>(p.primitiveValue(QStringLiteral("uuid"))); }
    static void setUniqueKeyValue(Profile &p, const QUuid &uuid) { p.setValue(QStringLiteral("uuid"), uuid); }
    static void merge(Profile &p, const Source &source, Context &) { p.setValue(QStringLiteral("name"), nameIn(source)); }
};

// Forwardings are not unique; a source without a port is refused.
template<>
struct tarn::coredata::ImportTraits<Forwarding>
{
    using Source = QJsonValue;
    // Only a numeric port is accepted; a source without one is refused and imports nothing.
    static bool canInsert(const Source &source, Context &) { return source[QStringLiteral("port")].isDouble(); }
    static void populate(Forwarding &f, const Source &source, Context &)
    {
        // A negative port throws after the object has been inserted, which the test relies on to
        // count the failed one.
        if (source[QStringLiteral("port")].toInt() < 0)
            throw std::runtime_error("negative port");
        f.setValue(QStringLiteral("bindPort"), source[QStringLiteral("port")].toDouble());
    }
};

namespace {

QJsonValue tag(const QString &name, const QString &note)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("note"), note}};
}

struct ImportFixture : ::testing::Test
{
    Script s;
    TempStore t;
    Context &c = t.view();
    Tag *a = nullptr;
    void SetUp() override
    {
        // The traits need the pointer before anything imports, including the saved tag below.
        script = &s;
        a = c.insert<Tag>();
        a->setValue(kName, QStringLiteral("a"));
        c.save();
    }
    void TearDown() override { script = nullptr; }
    // Renders each tag as "name=note" so one comparison checks both the match and which source
    // filled it.
    QStringList notes(const std::vector<Tag *> &tags) const
    {
        QStringList out;
        for (auto *t : tags)
            out << textOf(t->value(kName)) % u'=' % t->property("note").toString();
        return out;
    }
};

} // namespace

TEST_F(ImportFixture, ASingleSourceUpdatesInsertsOrIsSkipped)
{
    // No name means no unique value, so nothing is imported.
    EXPECT_EQ(cd::importOrUpdate<Tag>(c, QJsonObject{{QStringLiteral("note"), QStringLiteral("no name")}}), nullptr);
    EXPECT_TRUE(s.log.isEmpty()) << "no unique value: nothing asked";

    // A refused update returns nullptr, asks only canUpdate and leaves the context unchanged.
    s.refuseUpdate = {QStringLiteral("a")};
    EXPECT_EQ(cd::importOrUpdate<Tag>(c, tag(QStringLiteral("a"), QStringLiteral("x"))), nullptr);
    EXPECT_EQ(s.log, QStringList{QStringLiteral("canUpdate a")});
    EXPECT_FALSE(c.hasChanges());
    s.refuseUpdate.clear();

    // The saved tag "a" is found and returned as the same instance.
    EXPECT_EQ(cd::importOrUpdate<Tag>(c, tag(QStringLiteral("a"), QStringLiteral("1"))), a);
    auto *b = cd::importOrUpdate<Tag>(c, tag(QStringLiteral("b"), QStringLiteral("2")));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(textOf(b->value(kName)), QStringLiteral("b")) << "the unique value is set before populate";
    EXPECT_EQ(cd::uniqueKeyValue(*b), QStringLiteral("b"));
    // A second import of "b" finds the unsaved insert rather than adding a duplicate.
    EXPECT_EQ(cd::importOrUpdate<Tag>(c, tag(QStringLiteral("b"), QStringLiteral("3"))), b)
        << "the unsaved insert is found";
}

TEST_F(ImportFixture, ABatchHandlesEachValueOnceFromItsLastSource)
{
    // "a" appears twice and the empty object has no key. The log shows each key handled once, "a"
    // with its last note 3, and the empty object skipped without any question.
    const QJsonArray sources{tag(QStringLiteral("a"), QStringLiteral("1")), tag(QStringLiteral("b"), QStringLiteral("2")),
                             QJsonObject{}, tag(QStringLiteral("a"), QStringLiteral("3"))};
    const auto result = cd::importOrUpdateFromEach<Tag>(c, sources);
    EXPECT_EQ(notes(result), (QStringList{"a=3", "b=2"}));
    EXPECT_EQ(result.front(), a);
    EXPECT_EQ(s.log, (QStringList{"canUpdate a", "merge a 3", "canInsert b", "populate b"}));
}

TEST_F(ImportFixture, ARefusedUpdateIsAskedAgainARefusedInsertIsNot)
{
    // Traced log: "a" is refused and asked again later in the batch, "c" refused for insertion is
    // not asked for its second source, and only "b" is imported.
    s.refuseUpdate = {QStringLiteral("a")};
    s.refuseInsert = {QStringLiteral("c")};
    const QJsonArray sources{tag(QStringLiteral("a"), QStringLiteral("1")), tag(QStringLiteral("c"), QStringLiteral("2")),
                             tag(QStringLiteral("b"), QStringLiteral("3")), tag(QStringLiteral("a"), QStringLiteral("4")),
                             tag(QStringLiteral("c"), QStringLiteral("5"))};
    const auto result = cd::importOrUpdateFromEach<Tag>(c, sources);
    EXPECT_EQ(notes(result), QStringList{QStringLiteral("b=3")});
    EXPECT_EQ(s.log, (QStringList{"canUpdate a", "canInsert c", "canInsert b", "populate b", "canUpdate a"}));
}

TEST_F(ImportFixture, EmptyBatchesPreprocessingAndFailures)
{
    // An empty batch returns an empty vector.
    EXPECT_TRUE(cd::importOrUpdateFromEach<Tag>(c, QJsonArray{}).empty());

    // The closure may drop a value; one it adds is never visited.
    const auto result = cd::importOrUpdateFromEach<Tag>(
        c, QJsonArray{tag(QStringLiteral("a"), QStringLiteral("1")), tag(QStringLiteral("b"), QStringLiteral("2"))},
        [](cd::SourcesByKey<Tag> byKey) {
            byKey.remove(QStringLiteral("a"));
            byKey.insert(QStringLiteral("z"), tag(QStringLiteral("z"), QStringLiteral("9")));
            return byKey;
        });
    EXPECT_EQ(notes(result), QStringList{QStringLiteral("b=2")});
    // Rollback discards "b" so the later fetch sees only the saved "a" plus what this batch makes.
    c.rollback();

    s.log.clear();
    // "d" is made, "e" is inserted and then populate throws, and "f" is never reached. The fetch
    // sorted by name therefore gives a, d, e.
    s.failPopulate = {QStringLiteral("e")};
    EXPECT_THROW(cd::importOrUpdateFromEach<Tag>(c, QJsonArray{tag(QStringLiteral("d"), {}), tag(QStringLiteral("e"), {}),
                                                                tag(QStringLiteral("f"), {})}),
                 std::runtime_error);
    EXPECT_EQ(names(c.fetch(request(kTag, {}, {{kName}}))), (QStringList{"a", "d", "e"}))
        << "what was made before the failure stays inserted";
}

TEST_F(ImportFixture, ProfilesByUuidAndForwardingsWithoutAUniqueValue)
{
    auto *p = addProfile(c, QStringLiteral("old"));
    const QUuid uuid = std::get<QUuid>(p->value(QStringLiteral("uuid")));
    c.save();
    // Upper-case text without braces still matches p, because the key is compared as a parsed
    // QUuid.
    const QJsonObject same{{QStringLiteral("uuid"), uuid.toString(QUuid::WithoutBraces).toUpper()},
                           {QStringLiteral("name"), QStringLiteral("new")}};
    EXPECT_EQ(cd::importOrUpdate<Profile>(c, same), p);
    EXPECT_EQ(textOf(p->value(kName)), QStringLiteral("new"));
    const QUuid other = QUuid::createUuid();
    // The new UUID is inserted and the same one updates p; the result follows source order here.
    const auto batch = cd::importOrUpdateFromEach<Profile>(
        c, QJsonArray{QJsonObject{{QStringLiteral("uuid"), other.toString()}, {QStringLiteral("name"), QStringLiteral("n")}},
                      same});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(std::get<QUuid>(batch.front()->value(QStringLiteral("uuid"))), other);
    EXPECT_EQ(batch.back(), p);

    // The portless middle source is refused, so only 80 and 443 are created.
    const auto forwardings = cd::importNewFromEach<Forwarding>(
        c, QJsonArray{QJsonObject{{QStringLiteral("port"), 80}}, QJsonObject{}, QJsonObject{{QStringLiteral("port"), 443}}});
    EXPECT_EQ(names({forwardings.begin(), forwardings.end()}, QStringLiteral("bindPort")), (QStringList{"80", "443"}));
    EXPECT_EQ(cd::importNew<Forwarding>(c, QJsonObject{}), nullptr);
    // The throw comes after insertion, so the count is 3: the two above plus the failed one.
    EXPECT_THROW(cd::importNew<Forwarding>(c, QJsonObject{{QStringLiteral("port"), -1}}), std::runtime_error);
    EXPECT_EQ(c.count(request(kForwarding)), 3) << "the failed one stays inserted";
    auto *f = forwardings.front();
    cd::importExisting(c, *f, QJsonObject{{QStringLiteral("port"), 8080}});
    // The empty source leaves bindPort at 8080, so importExisting does not apply it.
    cd::importExisting(c, *f, QJsonObject{});
    EXPECT_EQ(textOf(f->value(QStringLiteral("bindPort"))), QStringLiteral("8080"));
}

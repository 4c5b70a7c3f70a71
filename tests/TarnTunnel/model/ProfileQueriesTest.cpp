/*
 * Checks Profile's class-level lookups, the search predicate, name checks, duplication and tag
 * assignment against the fixture's store. Profiles whose address is Profile::localShellAddress are
 * left out of every tunnel lookup. Several tests open a second context on the same stack, which
 * sees only what the view has saved plus its own changes. A save made in one context shows in the
 * other only after queued events are processed.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/Localized.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarn;
using namespace tarn::testing;

namespace {

using ProfileQueries = ProfileStoreTest;
using ProfileNames = ProfileStoreTest;
using ProfileDuplicate = ProfileStoreTest;
using ProfileTags = ProfileStoreTest;

TEST_F(ProfileQueries, TunnelQueriesLeaveTheLocalShellOutAndFollowTheProfileOrder)
{
    addProfile(QStringLiteral("b"));
    auto *a = addProfile(QStringLiteral("A"));
    addProfile(QStringLiteral("pinned"))->setPinned(true);
    auto *local = addProfile(QStringLiteral("local"), QString::fromLatin1(Profile::localShellAddress));
    local->setAutoConnect(true);
    addProfile(QStringLiteral("no address"), QString());
    addProfile(QStringLiteral("tty "), QStringLiteral("/dev/tty "));
    addProfile(QStringLiteral("tagged"))->addTagsObject(addTag(QStringLiteral("t")));
    auto *automatic = addProfile(QStringLiteral("auto"));
    automatic->setAutoConnect(true);
    view().save();

    // Expected order: the pinned profile first, then the rest by name. An empty address and
    // "/dev/tty " still count as tunnels.
    const QStringList tunnels{QStringLiteral("pinned"),     QStringLiteral("A"),    QStringLiteral("auto"),
                              QStringLiteral("b"),          QStringLiteral("no address"), QStringLiteral("tagged"),
                              QStringLiteral("tty ")};
    EXPECT_EQ(namesOf(Profile::allTunnels(&view())), tunnels);
    // The raw query gives the same list, in the same order, as allTunnels.
    EXPECT_EQ(namesOf(coredata::detail::cast<Profile>(view().fetch(Profile::tunnelQuery()))), tunnels);
    QStringList untagged = tunnels;
    untagged.removeAll(QStringLiteral("tagged"));
    EXPECT_EQ(namesOf(Profile::untagged(&view())), untagged);
    // The local shell is set to auto-connect too, but only the tunnel comes back.
    EXPECT_EQ(namesOf(Profile::autoConnectQuery(&view())), QStringList{QStringLiteral("auto")});

    EXPECT_EQ(Profile::named(QStringLiteral("A"), &view()), a);
    EXPECT_EQ(Profile::named(QStringLiteral("a"), &view()), nullptr) << "exact";
    EXPECT_EQ(Profile::named(QStringLiteral(" A"), &view()), nullptr) << "untrimmed";
    EXPECT_EQ(Profile::named(QStringLiteral("local"), &view()), nullptr) << "not a tunnel";
    EXPECT_EQ(Profile::withUUID(a->uuid(), &view()), a);
    // Lookup by UUID skips the local shell as well.
    EXPECT_EQ(Profile::withUUID(local->uuid(), &view()), nullptr);
    EXPECT_EQ(Profile::withUUID(QUuid::createUuid(), &view()), nullptr);
    // The local shell and unknown UUIDs are dropped, and the result follows the profile order, not
    // the order of the UUIDs given: "auto" is asked for before "A" but comes after it.
    EXPECT_EQ(namesOf(Profile::withUUIDs({local->uuid(), automatic->uuid(), a->uuid(), QUuid::createUuid()}, &view())),
              (QStringList{QStringLiteral("A"), QStringLiteral("auto")}));
    // An empty list of UUIDs yields no profiles.
    EXPECT_EQ(namesOf(Profile::withUUIDs({}, &view())), QStringList());
}

TEST_F(ProfileQueries, SearchMatchesEveryFieldIgnoringCaseAndDiacritics)
{
    addProfile(QStringLiteral("My Web Server"), QStringLiteral("10.0.0.1"));
    addProfile(QStringLiteral("Café"))->setUser(QStringLiteral("root"));
    auto *db = addProfile(QStringLiteral("db"));
    db->setPort(5432);
    db->setNote(QStringLiteral("primary"));
    addProfile(QStringLiteral("tagged"))->addTagsObject(addTag(QStringLiteral("web")));
    auto *forwarded = addProfile(QStringLiteral("forwarded"));
    // The forwarding's fields count as fields of its profile for the search.
    auto *forwarding = addForwarding(forwarded, 0);
    forwarding->setBindAddress(QStringLiteral("127.0.0.9"));
    forwarding->setBindPort(8080);
    forwarding->setTargetAddress(QStringLiteral("backend.local"));
    forwarding->setTargetPort(9090);
    forwarding->setNote(QStringLiteral("metrics"));
    // Its name holds "web", yet it is a local shell, so tunnelPredicate keeps it out of every
    // result.
    addProfile(QStringLiteral("web shell"), QString::fromLatin1(Profile::localShellAddress));

    struct Case
    {
        QString word;
        QStringList expected;
    };
    // The word goes into a regular expression. "10\\.0\\.0" escapes its dots, "543" matches part
    // of the port 5432, and "cafe" and "CAFÉ" both find "Café" because case and diacritics are
    // ignored.
    const Case cases[] = {
        {QStringLiteral("web"), {QStringLiteral("My Web Server"), QStringLiteral("tagged")}},
        {QStringLiteral("WEB"), {QStringLiteral("My Web Server"), QStringLiteral("tagged")}},
        {QStringLiteral("cafe"), {QStringLiteral("Café")}},
        {QStringLiteral("CAFÉ"), {QStringLiteral("Café")}},
        {QStringLiteral("root"), {QStringLiteral("Café")}},
        {QStringLiteral("10\\.0\\.0"), {QStringLiteral("My Web Server")}},
        {QStringLiteral("543"), {QStringLiteral("db")}},
        {QStringLiteral("prim"), {QStringLiteral("db")}},
        {QStringLiteral("127.0.0.9"), {QStringLiteral("forwarded")}},
        {QStringLiteral("8080"), {QStringLiteral("forwarded")}},
        {QStringLiteral("backend"), {QStringLiteral("forwarded")}},
        {QStringLiteral("9090"), {QStringLiteral("forwarded")}},
        {QStringLiteral("METRICS"), {QStringLiteral("forwarded")}},
        {QStringLiteral("nothing"), {}},
        // The user's words go in unchanged: one that is no valid pattern finds nothing, and breaks nothing.
        {QStringLiteral("web("), {}},
        {QStringLiteral("(a+)+$"), {}},
    };
    for (const Case &c : cases) {
        // Wrapping the word as ".*(word)+.*" lets it match anywhere inside a value; for example
        // "web" becomes ".*(web)+.*".
        const ostore::Predicate search =
            ostore::Predicate::And({Profile::tunnelPredicate(),
                                    Profile::searchPredicate(u".*(" % c.word % u")+.*")});
        QStringList found = namesOf(coredata::fetchAll<Profile>(view(), search));
        // Both sides are sorted, since only which profiles match is checked, not their order.
        found.sort();
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(found, expected) << c.word.toStdString();
    }

    // The pattern must match the whole value.
    QStringList whole = namesOf(coredata::fetchAll<Profile>(view(), Profile::searchPredicate(QStringLiteral("web"))));
    EXPECT_EQ(whole, QStringList{QStringLiteral("tagged")});
}

TEST_F(ProfileNames, ANameIsAvailableUnlessAnotherTunnelHasIt)
{
    auto *web = addProfile(QStringLiteral("Web"));
    auto *other = addProfile(QStringLiteral("Other"));
    addProfile(QStringLiteral("Local"), QString::fromLatin1(Profile::localShellAddress));
    view().save();
    // Added after the save, so only the view holds it.
    addProfile(QStringLiteral("Unsaved"));

    struct Case
    {
        Profile *asking;
        QString name;
        bool available;
    };
    // Traces: a profile may keep its own name. Another tunnel's name is taken even while unsaved,
    // but the comparison is exact, so "web" and "Web " are free. The local shell's name "Local" is
    // free.
    const Case cases[] = {
        {web, QStringLiteral("Web"), true},      {other, QStringLiteral("Web"), false},
        {other, QStringLiteral("web"), true},    {other, QStringLiteral("Web "), true},
        {other, QStringLiteral("Local"), true},  {other, QStringLiteral("Unsaved"), false},
        {other, QStringLiteral("Fresh"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.asking->isNameAvailable(c.name, &view()), c.available)
            << c.asking->name().toStdString() << " asks " << c.name.toStdString();

    // Another context sees only what was saved, and its own changes.
    auto editor = stack().newContext();
    auto *edited = Profile::withUUID(other->uuid(), editor.get());
    ASSERT_NE(edited, nullptr);
    // The editor's context never received "Unsaved", so the name is free there.
    EXPECT_TRUE(edited->isNameAvailable(QStringLiteral("Unsaved"), editor.get()));
    // Asked with no context, the saved "Web" is still found and the name is taken.
    EXPECT_FALSE(edited->isNameAvailable(QStringLiteral("Web")));
}

TEST_F(ProfileNames, UniqueNameCountsFromTwo)
{
    auto *profile = addProfile(QStringLiteral("New"));
    for (const char *name : {"Web", "Web 2", "Web 4", "Api 2"})
        addProfile(QString::fromLatin1(name));
    struct Case
    {
        QString name;
        QString unique;
    };
    // Traces: "Web" and "Web 2" are taken, so counting from 2 gives "Web 3" even though "Web 4"
    // exists. "Api" is free and kept as it is. "Web 2" gets " 2" appended rather than its number
    // raised. "New" is the asking profile's own name and so is kept.
    const Case cases[] = {
        {QStringLiteral("Web"), QStringLiteral("Web 3")},
        {QStringLiteral("Api"), QStringLiteral("Api")},
        {QStringLiteral("Web 2"), QStringLiteral("Web 2 2")},
        {QStringLiteral("New"), QStringLiteral("New")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(profile->uniqueName(c.name, &view()), c.unique) << c.name.toStdString();
}

TEST_F(ProfileDuplicate, TheCopyGetsAUniqueNameWithTheCopySuffix)
{
    // The localized suffix and unnamed placeholder, so the expectations follow the current
    // translation.
    const QString copy = localized("common.title.copy");
    const QString unnamed = localized("profile.name.unnamed");
    struct Case
    {
        QString source; // null: a profile without a name
        QStringList others;
        QString expected;
    };
    // Traces: a name gets a space and the suffix, and if that is taken, numbers count on from 2. A
    // name already ending in the suffix, with or without " N" after it, is numbered on instead.
    // "…copy2" without the space and "Web Copying" are not copies, so they get the suffix.
    const Case cases[] = {
        {QStringLiteral("Web"), {}, u"Web " % copy},
        {QStringLiteral("Web"), {u"Web " % copy}, u"Web " % copy % u" 2"},
        {u"Web " % copy, {}, u"Web " % copy % u" 2"},
        // A numbered copy is numbered on, not copied again.
        {u"Web " % copy % u" 2", {u"Web " % copy}, u"Web " % copy % u" 3"},
        {u"Web " % copy % u"2", {}, u"Web " % copy % u"2 " % copy},
        {QStringLiteral("Web Copying"), {}, u"Web Copying " % copy},
        {QString(), {}, unnamed},
        {QString(), {unnamed}, unnamed % u" 2"},
    };
    for (const Case &c : cases) {
        // A fresh store per case, so one case's profiles cannot take names in the next.
        ProfileStoreTest::reopen();
        for (const QString &other : c.others)
            addProfile(other);
        auto *source = addProfile(c.source);
        view().save();
        // The copy is made in the given context and is not saved.
        Profile *duplicate = source->duplicate(view());
        EXPECT_EQ(duplicate->name(), c.expected) << c.source.toStdString();
        EXPECT_TRUE(duplicate->isInserted());
        // Rollback drops the unsaved copy.
        view().rollback();
    }
}

TEST_F(ProfileDuplicate, TheCopyHasNewIdentitiesAndTheSameTags)
{
    auto *source = addProfile(QStringLiteral("Web"), QStringLiteral("web.example.org"));
    source->setPort(2200);
    source->setPinned(true);
    source->setProxyJump(QStringLiteral("bastion"));
    source->setIconName(QStringLiteral("nginx"));
    source->setUser(QStringLiteral("me"));
    auto *second = addForwarding(source, 2, false);
    second->setTargetPort(22);
    auto *first = addForwarding(source, 1);
    first->setTargetPort(11);
    source->setTags({QStringLiteral("a"), QStringLiteral("b")}, &view());
    view().save();

    // Once into the view itself and once into a separate editor context, where the source must
    // first be fetched.
    for (bool intoEditor : {false, true}) {
        auto editor = stack().newContext();
        ostore::Context &target = intoEditor ? *editor : view();
        Profile *from = intoEditor ? Profile::withUUID(source->uuid(), editor.get()) : source;
        ASSERT_NE(from, nullptr);
        Profile *copy = from->duplicate(target);
        EXPECT_EQ(copy->context(), &target);
        // The profile gets a new identity, and each forwarding below does too, while the other
        // fields are copied.
        EXPECT_NE(copy->uuid(), source->uuid());
        EXPECT_EQ(copy->address(), QStringLiteral("web.example.org"));
        EXPECT_EQ(copy->port(), 2200);
        EXPECT_TRUE(copy->pinned());
        EXPECT_EQ(copy->user(), QStringLiteral("me"));
        EXPECT_EQ(copy->safeOptions(), source->safeOptions());
        EXPECT_EQ(copy->iconName(), QStringLiteral("nginx"));
        const auto forwardings = copy->sortedForwardings(false);
        ASSERT_EQ(forwardings.size(), 2u);
        // Order follows the forwarding numbers (1 before 2), and the disabled forwarding stays
        // disabled.
        EXPECT_EQ(forwardings[0]->targetPort(), 11);
        EXPECT_EQ(forwardings[1]->targetPort(), 22);
        EXPECT_FALSE(forwardings[1]->enabled());
        for (auto *f : forwardings) {
            EXPECT_NE(f->uuid(), first->uuid());
            EXPECT_NE(f->uuid(), second->uuid());
            EXPECT_EQ(f->profile(), copy);
        }
        EXPECT_EQ(copy->tagNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        std::vector<Tag *> sourceTags = from->sortedTags();
        // The copy links the same Tag objects as its source in that context.
        EXPECT_EQ(copy->sortedTags(), sourceTags) << "the very same tag objects";
        EXPECT_EQ(target.count(Tag::fetchRequest()), 2) << "no tag is copied";
        // Discards the copy so the next round starts from the saved state.
        target.rollback();
    }
}

TEST_F(ProfileTags, SetTagsUsesTheTagsOfTheseNamesAndMakesTheMissingOnes)
{
    auto *work = addTag(QStringLiteral("work"));
    auto *profile = addProfile(QStringLiteral("p"));
    view().save();
    struct Case
    {
        QStringList names;
        QStringList tagNames;
        int tagCount;
    };
    // Traces: "work" reuses the existing tag, and a repeated "new" makes one tag. "Work" and "
    // work" are different names and each make a tag. An empty list removes the profile's tags but
    // deletes none, so the count stays 4.
    const Case cases[] = {
        {{QStringLiteral("work")}, {QStringLiteral("work")}, 1},
        {{QStringLiteral("new"), QStringLiteral("work"), QStringLiteral("new")},
         {QStringLiteral("new"), QStringLiteral("work")}, 2},
        {{QStringLiteral("Work")}, {QStringLiteral("Work")}, 3},
        {{QStringLiteral(" work")}, {QStringLiteral(" work")}, 4},
        {{}, {}, 4},
    };
    for (const Case &c : cases) {
        profile->setTags(c.names, &view());
        EXPECT_EQ(profile->tagNames(), c.tagNames) << c.names.join(u',').toStdString();
        EXPECT_EQ(view().count(Tag::fetchRequest()), c.tagCount);
    }
    // Given no context, setTags still finds the existing "work" tag object.
    profile->setTags({QStringLiteral("work")});
    ASSERT_EQ(profile->tags().size(), 1u);
    EXPECT_EQ(profile->tags().front(), work) << "the existing tag, not a new one";

    // In an editor's context, without naming it: the editor's own tags.
    auto editor = stack().newContext();
    auto *edited = Profile::withUUID(profile->uuid(), editor.get());
    ASSERT_NE(edited, nullptr);
    // No context is named, so the tags come from the edited profile's own context, and "editor" is
    // made there.
    edited->setTags({QStringLiteral("work"), QStringLiteral("editor")});
    EXPECT_EQ(edited->tagNames(), (QStringList{QStringLiteral("editor"), QStringLiteral("work")}));
    editor->save();
    tarn::test::processEvents();
    // After the merge, the view's profile holds both tags.
    EXPECT_EQ(profile->tagNames(), (QStringList{QStringLiteral("editor"), QStringLiteral("work")}));
}

} // namespace

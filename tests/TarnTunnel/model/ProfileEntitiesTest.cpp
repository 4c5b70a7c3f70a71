/*
 * Exercises the Profile, Forwarding and Tag managed objects through the ProfileStoreTest fixture.
 * It covers the defaults of newly inserted objects, derived keys such as pinned and typeString,
 * tag lookups by exact and case-insensitive name, the orderings used by results controllers and
 * sorted accessors, delete rules, and round trips through the store. Most tests build objects in
 * the fixture's view context with addProfile, addForwarding and addTag. Tests that need persisted
 * state call view().save() and then reopen(), which drops the stack and opens the same store file
 * again, so objects read afterwards come from the file rather than from memory.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Errors.h"
#include "Platform/ObjectStore/ResultsController.h"
#include "TarnTunnel/model/Localized.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

using ProfileEntities = ProfileStoreTest;

// The option dictionary a new profile is expected to carry in safeOptions; it is compared as a
// whole, so adding or changing a default means updating this table.
const TextDictionary defaultOptions{{QStringLiteral("ExitOnForwardFailure"), QStringLiteral("yes")},
                                    {QStringLiteral("ServerAliveInterval"), QStringLiteral("15")},
                                    {QStringLiteral("ServerAliveCountMax"), QStringLiteral("3")}};

// Checks the values insert() gives each entity. Uuids are fresh and distinct, a profile's name is
// the localized unnamed text, its port is 22 and its retries 999, a forwarding is local and
// enabled with no profile, and a tag's name is null.
TEST_F(ProfileEntities, NewObjectsHaveTheirDefaults)
{
    auto *profile = view().insert<Profile>();
    auto *other = view().insert<Profile>();
    EXPECT_FALSE(profile->uuid().isNull());
    EXPECT_NE(profile->uuid(), other->uuid());
    EXPECT_EQ(profile->name(), localized("profile.name.unnamed"));
    EXPECT_EQ(profile->port(), 22);
    EXPECT_EQ(profile->priority(), 0);
    EXPECT_EQ(profile->retryAttempts(), 999);
    EXPECT_FALSE(profile->autoConnect());
    EXPECT_FALSE(profile->logToFile());
    EXPECT_EQ(profile->safeOptions(), defaultOptions);
    EXPECT_TRUE(profile->forwardings().empty());
    EXPECT_TRUE(profile->tags().empty());
    // The address is null, not just empty, until one is set.
    EXPECT_TRUE(profile->address().isNull());

    auto *forwarding = view().insert<Forwarding>();
    EXPECT_FALSE(forwarding->uuid().isNull());
    EXPECT_TRUE(forwarding->enabled());
    EXPECT_EQ(forwarding->type(), qint16(ForwardingType::local));
    EXPECT_EQ(forwarding->priority(), 0);
    EXPECT_EQ(forwarding->profile(), nullptr);

    auto *tag = view().insert<Tag>();
    EXPECT_FALSE(tag->uuid().isNull());
    EXPECT_TRUE(tag->name().isNull());

    // Defaults are primitive values: nothing was announced, yet they are saved.
    const QUuid uuid = profile->uuid();
    view().save();
    reopen();
    // After reopen the profile is fetched anew by uuid rather than reached through the pointer
    // taken before.
    auto *saved = Profile::withUUID(uuid, &view());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->retryAttempts(), 999);
    EXPECT_EQ(saved->safeOptions(), defaultOptions);
}

// pinned is not a stored flag of its own: it reads as priority == 32767. setPinned(true) sets that
// priority and setPinned(false) sets 0 whatever the priority was, so priority 7 followed by
// setPinned(false) gives 0, not 7. Values such as 32766 or -5 are left alone and read as not
// pinned.
TEST_F(ProfileEntities, PinnedIsPriority32767)
{
    struct Case
    {
        qint16 priorityBefore;
        // Optional, so a case can leave setPinned uncalled and test only how pinned reads from a
        // preset priority.
        std::optional<bool> set;
        bool pinned;
        qint16 priorityAfter;
    };
    const Case cases[] = {
        {0, true, true, 32767},
        {7, true, true, 32767},
        {7, false, false, 0},
        {32767, false, false, 0},
        {32766, std::nullopt, false, 32766},
        {32767, std::nullopt, true, 32767},
        {-5, std::nullopt, false, -5},
    };
    for (const Case &c : cases) {
        // Each case adds a fresh profile to the same context, and none is removed; only the
        // profile just added is inspected.
        auto *profile = addProfile(QStringLiteral("p"));
        profile->setPriority(c.priorityBefore);
        if (c.set)
            profile->setPinned(*c.set);
        EXPECT_EQ(profile->pinned(), c.pinned) << c.priorityBefore;
        EXPECT_EQ(profile->priority(), c.priorityAfter) << c.priorityBefore;
        // Reading key::pinned through value() must agree with the accessor; std::get throws if the
        // stored alternative is not a bool.
        EXPECT_EQ(std::get<bool>(profile->value(key::pinned)), c.pinned) << "the key \"pinned\"";
    }
}

// forwardingType maps 0, 1 and 2 to local, remote and dynamic, and gives nullopt for any other
// number; description and sshFlag give the localized text and -L, -R or -D. A forwarding whose
// stored type is out of range still has a typeString, the local text, so raw 5 or -1 reads as
// local.
TEST_F(ProfileEntities, ForwardingTypesAndTheirTexts)
{
    struct Case
    {
        qint64 raw;
        std::optional<ForwardingType> type;
        QString text;
        QString flag;
    };
    const QString local = localized("tunnel.port-forwarding.local");
    const Case cases[] = {
        {0, ForwardingType::local, local, QStringLiteral("-L")},
        {1, ForwardingType::remote, localized("tunnel.port-forwarding.remote"), QStringLiteral("-R")},
        {2, ForwardingType::dynamic, localized("tunnel.port-forwarding.dynamic"), QStringLiteral("-D")},
        {5, std::nullopt, local, {}},
        {-1, std::nullopt, local, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(forwardingType(c.raw), c.type) << c.raw;
        if (c.type) {
            EXPECT_EQ(description(*c.type), c.text);
            EXPECT_EQ(sshFlag(*c.type), c.flag);
        }
        auto *forwarding = view().insert<Forwarding>();
        // The raw number is stored through setValue, which lets out-of-range values such as 5 and
        // -1 reach the forwarding.
        forwarding->setValue(key::type, c.raw);
        EXPECT_EQ(forwarding->typeString(), c.text) << c.raw;
        EXPECT_EQ(std::get<QString>(forwarding->value(key::typeString)), c.text) << "the key \"typeString\"";
    }
    // Guards the table: if the remote and local texts were equal, the fallback cases would pass
    // for the wrong reason.
    EXPECT_NE(localized("tunnel.port-forwarding.remote"), local);
}

// A tag looked up by a name, and the name of the tag found.
struct TagLookup
{
    QString asked;
    QString found; // null: none
};

// Tag::named trims blanks and tabs around the name but not a newline, then compares
// case-sensitively; a null name finds nothing.
TEST_F(ProfileEntities, TagNamedTrimsBlanksAndTabsAndComparesExactly)
{
    addTag(QStringLiteral("work"));
    addTag(QStringLiteral("home"));
    const TagLookup cases[] = {
        {QStringLiteral("work"), QStringLiteral("work")},
        {QStringLiteral("  work\t"), QStringLiteral("work")},
        {QStringLiteral("Work"), {}},
        {QStringLiteral("work\n"), {}},
        {QStringLiteral("wor"), {}},
        {QString(), {}},
    };
    for (const TagLookup &c : cases) {
        Tag *tag = Tag::named(c.asked, &view());
        EXPECT_EQ(tag ? tag->name() : QString(), c.found) << c.asked.toStdString();
    }
}

// Tags sort ignoring case: Alpha, alpha2, b, B2, c, as Tag::sortDescriptors gives them. A
// profile's tagNames is expected in exactly that order, whatever order setTags received.
TEST_F(ProfileEntities, AProfilesTagsComeInTheTagPanesOrderWhateverTheirCase)
{
    const QStringList names{QStringLiteral("b"), QStringLiteral("Alpha"), QStringLiteral("c"), QStringLiteral("B2"),
                            QStringLiteral("alpha2")};
    for (const QString &name : names)
        addTag(name);
    Profile *profile = addProfile(QStringLiteral("web"));
    // The names are passed in insertion order, b before Alpha, so the expected order can only come
    // from sorting.
    profile->setTags(names, &view());
    view().save();
    QStringList paneOrder;
    // A true predicate fetches every tag, ordered by the same descriptors the tag pane uses.
    for (const Tag *tag : coredata::fetchAll<Tag>(view(), ostore::Predicate::True(), Tag::sortDescriptors()))
        paneOrder.append(tag->name());
    EXPECT_EQ(paneOrder, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha2"), QStringLiteral("b"),
                                      QStringLiteral("B2"), QStringLiteral("c")}));
    EXPECT_EQ(profile->tagNames(), paneOrder);
}

// Two tags share the name work, so only the uuid tells them apart, and withUUID must return the
// second one. In another context it returns that context's own instance, and an unknown or null
// uuid gives nullptr.
TEST_F(ProfileEntities, TagWithUUIDFindsThatTagAmongTagsOfOneName)
{
    addTag(QStringLiteral("work"));
    auto *twin = addTag(QStringLiteral("work"));
    // Saved first, because a context made with newContext only sees saved objects, as the
    // availability test below shows.
    view().save();
    EXPECT_EQ(Tag::withUUID(twin->uuid(), &view()), twin);
    auto other = stack().newContext();
    Tag *there = Tag::withUUID(twin->uuid(), other.get());
    ASSERT_NE(there, nullptr);
    EXPECT_EQ(there->context(), other.get());
    EXPECT_EQ(Tag::withUUID(QUuid::createUuid(), &view()), nullptr);
    EXPECT_EQ(Tag::withUUID(QUuid(), &view()), nullptr);
}

// isNameAvailable compares exactly and leaves out the tag it is asked on. The tag work may keep
// its own name and home is taken, but Home and " home" count as free, because this check neither
// folds case nor trims.
TEST_F(ProfileEntities, TagNameAvailabilityLeavesTheTagItselfOut)
{
    auto *work = addTag(QStringLiteral("work"));
    addTag(QStringLiteral("home"));
    struct Case
    {
        QString name;
        bool available;
    };
    const Case cases[] = {
        {QStringLiteral("work"), true},
        {QStringLiteral("home"), false},
        {QStringLiteral("Home"), true},
        {QStringLiteral(" home"), true},
        {QStringLiteral("new"), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(work->isNameAvailable(c.name), c.available) << c.name.toStdString();

    // An unsaved tag of another context is not seen there; once saved it is.
    auto editor = stack().newContext();
    // The tag goes into the editor context only; the view context has no pending copy of it.
    addTag(QStringLiteral("later"), editor.get());
    EXPECT_TRUE(work->isNameAvailable(QStringLiteral("later")));
    // After the editor saves, the view context's check finds the tag through the store.
    editor->save();
    EXPECT_FALSE(work->isNameAvailable(QStringLiteral("later")));
}

// namedIgnoringCase trims blanks and tabs and folds case, yet a trailing newline still prevents a
// match. isNameAvailableIgnoringCase takes a tag to leave out, or nullptr for none, and a context;
// with nullptr nothing is left out, so WORK is then taken by Work.
TEST_F(ProfileEntities, TagNamesTypedByPeopleCompareIgnoringCase)
{
    auto *work = addTag(QStringLiteral("Work"));
    auto *home = addTag(QStringLiteral("home"));
    const TagLookup lookups[] = {
        {QStringLiteral("work"), QStringLiteral("Work")},
        {QStringLiteral(" WORK\t"), QStringLiteral("Work")},
        {QStringLiteral("Home"), QStringLiteral("home")},
        {QStringLiteral("work\n"), {}},
        {QStringLiteral("wor"), {}},
        {QString(), {}},
    };
    for (const TagLookup &c : lookups) {
        Tag *tag = Tag::namedIgnoringCase(c.asked, &view());
        EXPECT_EQ(tag ? tag->name() : QString(), c.found) << c.asked.toStdString();
    }

    struct Availability
    {
        QString name;
        const Tag *except;
        bool available;
    };
    // HOME with work left out is still taken by home; " home" is free because this check does not
    // trim, unlike namedIgnoringCase.
    const Availability availability[] = {
        {QStringLiteral("work"), work, true},
        {QStringLiteral("WORK"), nullptr, false},
        {QStringLiteral("HOME"), work, false},
        {QStringLiteral("home"), home, true},
        {QStringLiteral(" home"), work, true},
        {QStringLiteral("new"), nullptr, true},
    };
    for (const Availability &c : availability) {
        EXPECT_EQ(Tag::isNameAvailableIgnoringCase(c.name, c.except, &view()), c.available)
            << c.name.toStdString() << " except " << (c.except ? c.except->name().toStdString() : "none");
    }

    // The unsaved tags of an editing context count there, not in the context of the tag left out.
    auto editor = stack().newContext();
    addTag(QStringLiteral("Later"), editor.get());
    // Checked in the editor context, the unsaved Later is found.
    EXPECT_FALSE(Tag::isNameAvailableIgnoringCase(QStringLiteral("later"), nullptr, editor.get()));
    EXPECT_NE(Tag::namedIgnoringCase(QStringLiteral("later"), editor.get()), nullptr);
    // Without a context argument, the check runs where the tag left out lives, so the unsaved
    // Later in the editor is not seen, while the saved home still counts.
    EXPECT_TRUE(Tag::isNameAvailableIgnoringCase(QStringLiteral("later"), work));
    EXPECT_FALSE(Tag::isNameAvailableIgnoringCase(QStringLiteral("HOME"), work));
}

// sortedProfiles lists profiles by ascending priority, so the pinned profile (32767) comes after
// plain (0) and middle (5); a tag without profiles gives an empty list.
TEST_F(ProfileEntities, TagOrdersItsProfilesByAscendingPriority)
{
    auto *tag = addTag(QStringLiteral("t"));
    EXPECT_TRUE(tag->sortedProfiles().empty());
    auto *pinned = addProfile(QStringLiteral("pinned"));
    pinned->setPinned(true);
    auto *plain = addProfile(QStringLiteral("plain"));
    auto *middle = addProfile(QStringLiteral("middle"));
    middle->setPriority(5);
    // Attached in an order that differs from the expected one, so the result reflects the sorting
    // rather than the insertion order.
    for (auto *p : {pinned, plain, middle})
        p->addTagsObject(tag);
    EXPECT_EQ(namesOf(tag->sortedProfiles()),
              (QStringList{QStringLiteral("plain"), QStringLiteral("middle"), QStringLiteral("pinned")}));
}

// Forwarding::resultsController covers one profile's forwardings in ascending priority, optionally
// only the enabled ones. The other profile's forwarding at priority 0 must not appear, even though
// it would sort first.
TEST_F(ProfileEntities, ForwardingResultsControllerFollowsOneProfile)
{
    auto *profile = addProfile(QStringLiteral("p"));
    auto *other = addProfile(QStringLiteral("other"));
    auto *third = addForwarding(profile, 3);
    auto *first = addForwarding(profile, 1);
    auto *disabled = addForwarding(profile, 2, false);
    addForwarding(other, 0);

    struct Case
    {
        bool enabledOnly;
        std::vector<Forwarding *> expected;
    };
    const Case cases[] = {{true, {first, third}}, {false, {first, disabled, third}}};
    for (const Case &c : cases) {
        auto controller = Forwarding::resultsController(*profile, c.enabledOnly, &view());
        // The controller holds nothing until performFetch is called.
        EXPECT_FALSE(controller->hasFetched());
        controller->performFetch();
        const auto objects = controller->fetchedObjects();
        // fetchedObjects yields ManagedObject pointers, so the expected Forwarding pointers are
        // converted to compare the two as vectors.
        EXPECT_EQ(std::vector<ostore::ManagedObject *>(c.expected.begin(), c.expected.end()), objects)
            << "enabledOnly " << c.enabledOnly;
        // A single section: the list is not split by any key.
        EXPECT_EQ(controller->sections().size(), 1u);
    }

    // It follows the context: a forwarding enabled later comes in at its place.
    auto controller = Forwarding::resultsController(*profile, true, &view());
    controller->performFetch();
    disabled->setEnabled(true);
    view().processPendingChanges();
    // After processPendingChanges, the forwarding just enabled (priority 2) is expected between
    // first (1) and third (3).
    EXPECT_EQ(controller->fetchedObjects(), (std::vector<ostore::ManagedObject *>{first, disabled, third}));
}

// Tag::resultsController fetches every tag sorted by name ignoring case, so Alpha comes before
// alpha2, which comes before beta.
TEST_F(ProfileEntities, TagResultsControllerListsEveryTagByName)
{
    for (const char *name : {"beta", "Alpha", "gamma", "alpha2"})
        addTag(QString::fromLatin1(name));
    auto controller = Tag::resultsController(&view());
    controller->performFetch();
    QStringList names;
    for (auto *object : controller->fetchedObjects())
        names.append(static_cast<Tag *>(object)->name());
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha2"), QStringLiteral("beta"),
                                  QStringLiteral("gamma")}));
}

// Deleting a profile also deletes its forwardings but only unlinks its tags. Deleting a parent tag
// keeps its child and clears the child's parent.
TEST_F(ProfileEntities, DeletingAProfileTakesItsForwardingsButNotItsTags)
{
    auto *profile = addProfile(QStringLiteral("p"));
    addForwarding(profile, 0);
    addForwarding(profile, 1);
    auto *tag = addTag(QStringLiteral("t"));
    auto *child = addTag(QStringLiteral("child"));
    child->setParent(tag);
    profile->addTagsObject(tag);
    view().save();

    view().deleteObject(profile);
    view().save();
    EXPECT_EQ(view().count(Forwarding::fetchRequest()), 0);
    EXPECT_EQ(view().count(Tag::fetchRequest()), 2);
    // The tag itself remains, and its relation to the deleted profile is now empty.
    EXPECT_TRUE(tag->profiles().empty());

    view().deleteObject(tag);
    view().save();
    // Reopened, so the child's parent is read from the file rather than from the in-memory
    // relation.
    reopen();
    Tag *left = Tag::named(QStringLiteral("child"), &view());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->parent(), nullptr) << "a child outlives its parent";
}

// Sets each stored member of a profile and a forwarding to a value other than its default, saves,
// reopens and reads everything back by uuid, so any member not written to the store shows up as a
// mismatch.
TEST_F(ProfileEntities, AReopenedStoreGivesBackWhatWasSaved)
{
    auto *profile = addProfile(QStringLiteral("Web"), QStringLiteral("web.example.org"));
    profile->setPort(2222);
    profile->setUser(QStringLiteral("me"));
    profile->setNote(QStringLiteral("the note"));
    profile->setPinned(true);
    profile->setAutoConnect(true);
    profile->setRetryAttempts(3);
    profile->setLogToFile(true);
    profile->setLogFilePath(QStringLiteral("~/web.log"));
    profile->setPrivateKeyName(QStringLiteral("id_ed25519"));
    profile->setCertificateName(QStringLiteral("id_ed25519-cert.pub"));
    profile->setProxyJump(QStringLiteral("bastion"));
    profile->setIconName(QStringLiteral("nginx"));
    profile->setOrdinaryUploadHistory({QStringLiteral("/tmp/a")});
    // A disabled forwarding at priority 4, given type dynamic so that the saved type differs from
    // the default local.
    auto *forwarding = addForwarding(profile, 4, false);
    forwarding->setType(ForwardingType::dynamic);
    forwarding->setBindAddress(QStringLiteral("127.0.0.1"));
    forwarding->setBindPort(1080);
    forwarding->setTargetAddress(QStringLiteral("~/socket"));
    forwarding->setTargetPort(8080);
    forwarding->setNote(QStringLiteral("socks"));
    // Given as b, a and expected back sorted as a, b.
    profile->setTags({QStringLiteral("b"), QStringLiteral("a")}, &view());
    const QUuid uuid = profile->uuid();
    const QUuid forwardingUuid = forwarding->uuid();
    view().save();
    reopen();

    Profile *saved = Profile::withUUID(uuid, &view());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->name(), QStringLiteral("Web"));
    EXPECT_EQ(saved->address(), QStringLiteral("web.example.org"));
    EXPECT_EQ(saved->port(), 2222);
    EXPECT_EQ(saved->user(), QStringLiteral("me"));
    EXPECT_EQ(saved->note(), QStringLiteral("the note"));
    EXPECT_TRUE(saved->pinned());
    EXPECT_TRUE(saved->autoConnect());
    EXPECT_EQ(saved->retryAttempts(), 3);
    EXPECT_TRUE(saved->logToFile());
    EXPECT_EQ(saved->logFilePath(), QStringLiteral("~/web.log"));
    EXPECT_EQ(saved->privateKeyName(), QStringLiteral("id_ed25519"));
    EXPECT_EQ(saved->certificateName(), QStringLiteral("id_ed25519-cert.pub"));
    EXPECT_EQ(saved->proxyJump(), QStringLiteral("bastion"));
    EXPECT_EQ(saved->iconName(), QStringLiteral("nginx"));
    EXPECT_EQ(saved->ordinaryUploadHistory(), QStringList{QStringLiteral("/tmp/a")});
    EXPECT_EQ(saved->tagNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(saved->forwardings().size(), 1u);
    // The size assertion above ensures front() has an element.
    Forwarding *f = saved->forwardings().front();
    EXPECT_EQ(f->uuid(), forwardingUuid);
    EXPECT_EQ(f->type(), qint16(ForwardingType::dynamic));
    EXPECT_EQ(f->bindAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f->bindPort(), 1080);
    EXPECT_EQ(f->targetAddress(), QStringLiteral("~/socket"));
    EXPECT_EQ(f->targetPort(), 8080);
    EXPECT_EQ(f->note(), QStringLiteral("socks"));
    EXPECT_EQ(f->priority(), 4);
    EXPECT_FALSE(f->enabled());
    EXPECT_EQ(f->profile(), saved);
}

// Files written before imports filled in the missing members hold profiles without them: they read as a profile
// made in the window has them, and sort among the others by name.
TEST_F(ProfileEntities, StoredProfilesWithoutPriorityRetriesOrPortReadAsNewOnes)
{
    for (const char *name : {"alpha", "gamma"}) {
        Profile *imported = addProfile(QString::fromUtf8(name));
        // Setting ostore::Value(), the null value, leaves these members absent instead of zero,
        // like profiles from files written before imports filled them in.
        for (const QString &key : {key::priority, key::retryAttempts, key::port})
            imported->setValue(key, ostore::Value());
    }
    addProfile(QStringLiteral("beta"));
    view().save();
    reopen();

    // With their null priorities read as 0, all three profiles tie, so name order puts beta
    // between alpha and gamma.
    EXPECT_EQ(namesOf(Profile::allTunnels(&view())),
              QStringList({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    Profile *alpha = Profile::named(QStringLiteral("alpha"), &view());
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->port(), 22);
    EXPECT_EQ(alpha->retryAttempts(), 999);
    EXPECT_EQ(alpha->priority(), 0);
    // The context has no changes afterwards, so the defaults are supplied when a member is read
    // and are not written into the objects.
    EXPECT_FALSE(view().hasChanges()) << "reading changes nothing in the file";
}

// globalIdentifier is the uuid without braces, in capitals, for each syncable entity. The nil uuid
// still gives its all-zero text, while a null stored value gives an empty string.
TEST_F(ProfileEntities, GlobalIdentifierIsTheUuidInCapitals)
{
    const QUuid zero;
    // Written in lower case, so the upper-case result shows the conversion.
    const QUuid some = QUuid::fromString(u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    auto *profile = addProfile(QStringLiteral("p"));
    auto *forwarding = view().insert<Forwarding>();
    auto *tag = view().insert<Tag>();

    profile->setUuid(zero);
    EXPECT_EQ(profile->globalIdentifier(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // The objects are held as MirrowenSyncable and cast to ManagedObject to set the key, so one
    // uuid checks all three entity types.
    for (MirrowenSyncable *object : std::initializer_list<MirrowenSyncable *>{profile, forwarding, tag}) {
        auto *managed = dynamic_cast<ostore::ManagedObject *>(object);
        managed->setValue(key::uuid, some);
        EXPECT_EQ(object->globalIdentifier(), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    }
    // An object imported without a valid uuid has none and is no one's match.
    forwarding->setValue(key::uuid, ostore::Value());
    EXPECT_EQ(forwarding->globalIdentifier(), QString());
}

// Computed or mapped keys can still be set and read by name through setValue and value, and
// setting one announces the keys that depend on it: compression also announces safeOptions, and
// priority announces pinned. isLocalShell is read-only, so setting it throws StoreError.
TEST_F(ProfileEntities, DerivedKeysAreReachableByNameAndAnnounced)
{
    auto *profile = addProfile(QStringLiteral("p"));
    QStringList heard;
    // Collects every key announced by valueChanged, so the checks can ask whether a derived key
    // was announced along with the one set.
    QObject::connect(profile, &ostore::ManagedObject::valueChanged, [&heard](const QString &key) { heard << key; });

    profile->setValue(QStringLiteral("compression"), true);
    EXPECT_TRUE(profile->compression());
    EXPECT_TRUE(heard.contains(QStringLiteral("compression")));
    EXPECT_TRUE(heard.contains(QStringLiteral("safeOptions")));

    heard.clear();
    profile->setValue(QStringLiteral("proxyJump"), QStringLiteral("jump"));
    EXPECT_EQ(std::get<QString>(profile->value(QStringLiteral("proxyJump"))), QStringLiteral("jump"));
    // Setting the null Value clears proxyJump, which then reads as null rather than as an empty
    // string.
    profile->setValue(QStringLiteral("proxyJump"), ostore::Value());
    EXPECT_TRUE(ostore::isNull(profile->value(QStringLiteral("proxyJump"))));

    // closeOnExitTag takes a qint64 holding a Profile constant and gives back the same number.
    profile->setValue(QStringLiteral("closeOnExitTag"), qint64(Profile::closeOnExitAlways));
    EXPECT_EQ(std::get<qint64>(profile->value(QStringLiteral("closeOnExitTag"))), Profile::closeOnExitAlways);
    // A QVariantList of strings is accepted for a string-list member and read back as a
    // QStringList.
    profile->setValue(QStringLiteral("ordinaryDownloadHistory"), QVariantList{QStringLiteral("/x")});
    EXPECT_EQ(profile->ordinaryDownloadHistory(), QStringList{QStringLiteral("/x")});
    // The label is normalized on the way in: debug2 reads back as Debug2.
    profile->setValue(QStringLiteral("logLevelLabel"), QStringLiteral("debug2"));
    EXPECT_EQ(std::get<QString>(profile->value(QStringLiteral("logLevelLabel"))), QStringLiteral("Debug2"));

    heard.clear();
    // Setting priority to pinnedPriority by key also announces pinned, which follows from pinned
    // being derived from priority.
    profile->setValue(key::priority, qint64(Profile::pinnedPriority));
    EXPECT_TRUE(heard.contains(key::pinned));
    EXPECT_THROW(profile->setValue(QStringLiteral("isLocalShell"), true), ostore::StoreError) << "read-only";
}

} // namespace

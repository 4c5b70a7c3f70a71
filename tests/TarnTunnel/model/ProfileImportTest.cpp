/*
 * Tests importing profiles from JSON entries. test::importEntries runs an import over an array,
 * importState() reports the added, replaced and skipped counts, and ScriptedImportingAlerts
 * answers the duplicate question from the answers queued with answer() and records each question
 * asked. An entry carrying a stored profile's uuid raises one question: replace overwrites the
 * stored profile in place, skip leaves it alone, and keep both adds a renamed copy. Other tests
 * cover pasting with insertPasted, host records turned into profiles, and entries refused for
 * missing or wrongly typed members or for the local shell's address.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileImport.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/model/ScriptedImportingAlert.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Adds entry builders and counting helpers to ProfileStoreTest, and holds the scripted alerts each
// test queues its answers on.
class ProfileImport : public ProfileStoreTest
{
protected:
    // A saved profile with two forwardings and the tag "old".
    Profile *storedProfile(const QString &name)
    {
        Profile *profile = addProfile(name);
        addForwarding(profile, 0)->setBindPort(1);
        addForwarding(profile, 1)->setBindPort(2);
        profile->setTags({QStringLiteral("old")});
        // Saved, so the import starts from a context without pending changes.
        view().save();
        return profile;
    }

    // Builds a complete entry with address new.example.org, one dynamic forwarding on port 1080
    // and the tag new. A uuid is added only when given, and an entry without one is imported as
    // new.
    static QJsonObject entry(const QString &name, const std::optional<QUuid> &uuid = std::nullopt)
    {
        QJsonObject object{{QStringLiteral("name"), name},
                           {QStringLiteral("address"), QStringLiteral("new.example.org")},
                           {QStringLiteral("forwardings"),
                            QJsonArray{QJsonObject{{QStringLiteral("bindPort"), 1080},
                                                   {QStringLiteral("type"), QStringLiteral("dynamic")}}}},
                           {QStringLiteral("tags"), QJsonArray{QStringLiteral("new")}}};
        if (uuid)
            object.insert(QStringLiteral("uuid"), uuid->toString(QUuid::WithoutBraces));
        return object;
    }

    int count(const QString &entity)
    {
        // Counts by entity name through a fetch with a true predicate, so it also counts objects
        // no relation reaches any more, such as forwardings cut loose by a replace.
        return int(coredata::detail::fetchAndWait(view(), ostore::FetchRequest{entity, ostore::Predicate::True(), {}, 0, 0})
                       .size());
    }

    QStringList allProfileNames()
    {
        // Sorted here because allTunnels orders by priority, while the tests compare plain sets of
        // names.
        QStringList names = namesOf(Profile::allTunnels(&view()));
        names.sort();
        return names;
    }

    ScriptedImportingAlerts alerts;
};

// One row per answer to the duplicate question, with the counts and profile names expected
// afterwards.
struct AnswerCase
{
    const char *label;
    int answer;
    int added, replaced, skipped;
    QStringList names; // every profile afterwards, sorted
};

// Prints only the label, so a failing parameter is named readably.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.label;
}

class DuplicateAnswers : public ProfileImport, public ::testing::WithParamInterface<AnswerCase>
{
};

// A single entry carries the stored profile's uuid, so exactly one question is asked. The answer
// decides whether the stored profile is overwritten in place, left as it was, or joined by a copy
// named alpha 2.
TEST_P(DuplicateAnswers, DecideWhatHappensToTheStoredProfile)
{
    const AnswerCase &c = GetParam();
    Profile *stored = storedProfile(QStringLiteral("alpha"));
    const QUuid storedID = stored->uuid();
    alerts.answer(c.answer);

    const auto outcome = test::importEntries(view(), QJsonArray{entry(QStringLiteral("alpha"), storedID)});

    EXPECT_FALSE(outcome.error);
    // imported counts the profiles written: 0 for skip, 1 for replace or keep both.
    EXPECT_EQ(outcome.imported, c.added + c.replaced);
    ASSERT_EQ(alerts.questions().size(), 1);
    EXPECT_EQ(alerts.questions().front(),
              formatted(localized("profile.import.replace-alert.message"), {QStringLiteral("alpha")}));
    EXPECT_EQ(importState().added, c.added);
    EXPECT_EQ(importState().replaced, c.replaced);
    EXPECT_EQ(importState().skipped, c.skipped);
    EXPECT_EQ(allProfileNames(), c.names);

    Profile *afterwards = Profile::withUUID(storedID, &view());
    // Replace updates the same object rather than making a new one, so the pointer from before
    // still matches.
    ASSERT_EQ(afterwards, stored);
    if (c.answer == ImportingAlert::replace) {
        EXPECT_EQ(stored->address(), QStringLiteral("new.example.org"));
        ASSERT_EQ(stored->forwardings().size(), 1u);
        EXPECT_EQ(stored->forwardings().front()->type(), qint16(ForwardingType::dynamic));
        EXPECT_EQ(stored->tagNames(), QStringList{QStringLiteral("new")});
        EXPECT_EQ(count(Forwarding::entityName()), 1) << "the replaced forwardings are deleted";
    } else {
        EXPECT_EQ(stored->address(), QStringLiteral("example.org"));
        EXPECT_EQ(stored->forwardings().size(), 2u);
        EXPECT_EQ(stored->tagNames(), QStringList{QStringLiteral("old")});
    }
    if (c.answer == ImportingAlert::keepBoth) {
        // Keep both gives the new profile the next free name, alpha 2, and a uuid of its own.
        Profile *kept = Profile::named(QStringLiteral("alpha 2"), &view());
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept->uuid(), storedID);
        EXPECT_EQ(kept->address(), QStringLiteral("new.example.org"));
        EXPECT_EQ(kept->tagNames(), QStringList{QStringLiteral("new")});
    }
    // The import saves what it did, leaving nothing pending.
    EXPECT_FALSE(view().hasChanges());
}

INSTANTIATE_TEST_SUITE_P(Table, DuplicateAnswers,
                         ::testing::Values(AnswerCase{"Replace", ImportingAlert::replace, 0, 1, 0,
                                                      {QStringLiteral("alpha")}},
                                           AnswerCase{"Skip", ImportingAlert::skip, 0, 0, 1, {QStringLiteral("alpha")}},
                                           AnswerCase{"KeepBoth", ImportingAlert::keepBoth, 1, 0, 0,
                                                      {QStringLiteral("alpha"), QStringLiteral("alpha 2")}}),
                         [](const auto &info) { return std::string(info.param.label); });

// The tick state passed with the first answer, and the question and outcome counts it should lead
// to.
struct ApplyToAllCase
{
    const char *label;
    bool applyToAll;
    int questions;
    int replaced, skipped;
};

void PrintTo(const ApplyToAllCase &c, std::ostream *os)
{
    *os << c.label;
}

class ApplyToAll : public ProfileImport, public ::testing::WithParamInterface<ApplyToAllCase>
{
};

// Three matches and one new entry; the first answer is replace, later scripted answers are skip.
TEST_P(ApplyToAll, AnswersEveryLaterMatchWithoutAsking)
{
    // Ticked, the first answer (replace) covers all three matches: one question, three replaced.
    // Unticked, each match asks and takes the next queued answer, so replace, skip, skip gives one
    // replaced and two skipped.
    const ApplyToAllCase &c = GetParam();
    QJsonArray entries;
    // Each entry renames its stored profile ("one new" and so on) but keeps its uuid, so a match
    // depends on the uuid, not the name.
    for (const char *name : {"one", "two", "three"})
        entries.append(entry(QString::fromUtf8(name) + u" new", storedProfile(QString::fromUtf8(name))->uuid()));
    entries.append(entry(QStringLiteral("four")));
    // The second argument is the apply-to-all tick that goes with this answer.
    alerts.answer(ImportingAlert::replace, c.applyToAll);
    alerts.answer(ImportingAlert::skip);
    alerts.answer(ImportingAlert::skip);

    const auto outcome = test::importEntries(view(), entries);

    EXPECT_EQ(alerts.questions().size(), c.questions);
    // The new entry four counts once, plus each replaced profile.
    EXPECT_EQ(outcome.imported, 1 + c.replaced);
    EXPECT_EQ(importState().added, 1);
    EXPECT_EQ(importState().replaced, c.replaced);
    EXPECT_EQ(importState().skipped, c.skipped);
    // Four profiles either way: the three stored ones, replaced in place or left alone, plus four.
    EXPECT_EQ(count(Profile::entityName()), 4);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyToAll,
                         ::testing::Values(ApplyToAllCase{"Ticked", true, 1, 3, 0},
                                           ApplyToAllCase{"NotTicked", false, 3, 1, 2}),
                         [](const auto &info) { return std::string(info.param.label); });

// Entries with no forwardings array, a forwardings value that is not an array, a non-string name,
// no address, or values that are not objects are skipped without a question: 6 of the 8 entries.
// An entry without a uuid is added even under a stored profile's name, and a uuid that cannot be
// parsed is ignored, so that profile gets a fresh one.
TEST_F(ProfileImport, EntryTestRefusesIncompleteEntriesAndUuidlessEntriesAreNew)
{
    storedProfile(QStringLiteral("alpha"));
    QJsonObject withoutForwardings = entry(QStringLiteral("no forwardings"));
    withoutForwardings.remove(QStringLiteral("forwardings"));
    QJsonObject forwardingsNotArray = entry(QStringLiteral("forwardings object"));
    forwardingsNotArray.insert(QStringLiteral("forwardings"), QJsonObject{});
    // The name member is present but holds a number.
    QJsonObject numberName = entry(QString());
    numberName.insert(QStringLiteral("name"), 42);
    QJsonObject noAddress = entry(QStringLiteral("no address"));
    noAddress.remove(QStringLiteral("address"));
    QJsonObject badUuid = entry(QStringLiteral("bad uuid"));
    badUuid.insert(QStringLiteral("uuid"), QStringLiteral("not-a-uuid"));

    const auto outcome = test::importEntries(
        view(), QJsonArray{entry(QStringLiteral("alpha")), withoutForwardings, forwardingsNotArray, numberName,
                           noAddress, badUuid, QStringLiteral("a text"), QJsonValue()});

    EXPECT_EQ(outcome.imported, 2);
    EXPECT_EQ(importState().added, 2);
    EXPECT_EQ(importState().skipped, 6);
    EXPECT_TRUE(alerts.questions().isEmpty());
    // Two profiles named alpha: a name alone is not a match.
    EXPECT_EQ(allProfileNames(), QStringList({QStringLiteral("alpha"), QStringLiteral("alpha"),
                                              QStringLiteral("bad uuid")}));
    EXPECT_FALSE(Profile::named(QStringLiteral("bad uuid"), &view())->uuid().isNull());
}

// Tags match by exact name, so Work and work are two tags, and the number 7 is dropped. The
// existing shared tag is reused, and the second entry reuses the work tag the first one made:
// shared, Work, work and fresh make 4.
TEST_F(ProfileImport, TagsAreSharedByNameAndCaseSensitive)
{
    addTag(QStringLiteral("shared"));
    view().save();
    QJsonObject first = entry(QStringLiteral("first"));
    first.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("Work"), QStringLiteral("work"), 7,
                                                    QStringLiteral("shared")});
    QJsonObject second = entry(QStringLiteral("second"));
    second.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("work"), QStringLiteral("fresh")});

    test::importEntries(view(), QJsonArray{first, second});

    EXPECT_EQ(count(Tag::entityName()), 4);
    // tagNames comes back sorted ignoring case, not in entry order.
    EXPECT_EQ(Profile::named(QStringLiteral("first"), &view())->tagNames(),
              QStringList({QStringLiteral("shared"), QStringLiteral("Work"), QStringLiteral("work")}));
    EXPECT_EQ(Profile::named(QStringLiteral("second"), &view())->tagNames(),
              QStringList({QStringLiteral("fresh"), QStringLiteral("work")}));
}

// The import finds tags by name once and then keeps track of the ones it makes: what the context holds unsaved
// counts, a deleted tag does not, and pasted entries share the tags they make too.
TEST_F(ProfileImport, TagsOfTheContextAndOfEarlierEntriesAreFoundByName)
{
    // gone is saved and then deleted without saving, so the context holds its deletion as a
    // pending change.
    addTag(QStringLiteral("gone"));
    view().save();
    view().deleteObject(Tag::named(QStringLiteral("gone"), &view()));
    // pending is inserted and left unsaved.
    Tag *pending = addTag(QStringLiteral("pending"));
    QJsonObject first = entry(QStringLiteral("first"));
    // pending is listed twice, and the profile is still expected to link it only once.
    first.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("pending"), QStringLiteral("gone"),
                                                    QStringLiteral("pending")});
    QJsonObject second = entry(QStringLiteral("second"));
    second.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("gone")});

    // Into a context with changes of its own (as a paste meets it), an entry a part: the tag deleted there is not
    // taken, the one made there is, and the second entry finds what the first made.
    ProfileEntriesImport import(view(), QJsonArray{first, second});
    // importNext(1) handles one entry per call and returns false when none are left.
    while (import.importNext(1)) {
    }

    Profile *firstProfile = Profile::named(QStringLiteral("first"), &view());
    Profile *secondProfile = Profile::named(QStringLiteral("second"), &view());
    EXPECT_EQ(firstProfile->tagNames(), QStringList({QStringLiteral("gone"), QStringLiteral("pending")}));
    // Two tags: pending, and a new gone made by the import in place of the deleted one, which the
    // second entry then reuses.
    EXPECT_EQ(count(Tag::entityName()), 2);
    EXPECT_EQ(firstProfile->tags().size(), 2u);
    EXPECT_NE(std::find(firstProfile->tags().begin(), firstProfile->tags().end(), pending), firstProfile->tags().end());
    ASSERT_EQ(secondProfile->tags().size(), 1u);
    // The gone tag found by name is the same object the second entry was given.
    EXPECT_EQ(Tag::named(QStringLiteral("gone"), &view()), secondProfile->tags().front());

    QJsonObject third = entry(QStringLiteral("third"));
    third.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("pasted")});
    QJsonObject fourth = entry(QStringLiteral("fourth"));
    fourth.insert(QStringLiteral("tags"), QJsonArray{QStringLiteral("pasted")});
    // No tag argument is passed; the two entries share the one pasted tag the first made, bringing
    // the count to 3.
    insertPasted(QJsonArray{third, fourth}, view());
    EXPECT_EQ(count(Tag::entityName()), 3);
    EXPECT_EQ(Profile::named(QStringLiteral("third"), &view())->tags(),
              Profile::named(QStringLiteral("fourth"), &view())->tags());
}

// A host record maps ssh_host and ssh_user onto a profile. A forwarding with a non-numeric port is
// dropped, leaving two forwardings with priorities 1 and 2. Tags are ignored, and members the
// record lacks keep the defaults of a new profile.
TEST_F(ProfileImport, HostRecordsBecomeProfilesWithTheirForwardingsNumberedByPosition)
{
    const QJsonValue hosts = json(R"([{"name":"shell host","ssh_host":"h.example.org","ssh_user":"me",
        "forwardings":[{"port":"refused","type":"dynamic"},{"port":1080,"type":"dynamic"},
                       {"port":8080,"type":"remote","host":"localhost","hostport":80}],
        "tags":["ignored"]}])");

    test::importEntries(view(), hosts.toArray());

    Profile *profile = Profile::named(QStringLiteral("shell host"), &view());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->port(), 22);
    EXPECT_EQ(profile->retryAttempts(), 999) << "defaults of a new profile stay";
    EXPECT_TRUE(profile->tagNames().isEmpty());
    // false includes disabled forwardings; the result is ordered by priority.
    const auto forwardings = profile->sortedForwardings(false);
    ASSERT_EQ(forwardings.size(), 2u);
    EXPECT_EQ(forwardings[0]->priority(), 1);
    EXPECT_EQ(forwardings[0]->type(), qint16(ForwardingType::dynamic));
    EXPECT_EQ(forwardings[1]->priority(), 2);
    EXPECT_EQ(forwardings[1]->type(), qint16(ForwardingType::remote));
    EXPECT_EQ(forwardings[1]->targetPort(), 80);
}

// Exports of other versions leave members out; the profile then has what one made in the window has, so it sorts
// among the others and retries, whether it is new or replaces a stored one.
TEST_F(ProfileImport, MissingMembersTakeTheDefaultsOfANewProfile)
{
    // delta is stored with 3 retries and port 2222, so a replace by an entry lacking those members
    // visibly resets them to 999 and 22.
    Profile *stored = storedProfile(QStringLiteral("delta"));
    stored->setRetryAttempts(3);
    stored->setPort(2222);
    view().save();
    addProfile(QStringLiteral("beta"));
    view().save();
    // A port given as JSON null counts like a missing one.
    QJsonObject nullPort = entry(QStringLiteral("alpha"));
    nullPort.insert(QStringLiteral("port"), QJsonValue());
    // Only delta matches a stored uuid, so one answer is enough.
    alerts.answer(ImportingAlert::replace);

    test::importEntries(view(), QJsonArray{nullPort, entry(QStringLiteral("gamma")),
                                                   entry(QStringLiteral("delta"), stored->uuid())});

    EXPECT_EQ(namesOf(Profile::allTunnels(&view())),
              QStringList({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta"),
                           QStringLiteral("gamma")}));
    for (const char *name : {"alpha", "gamma", "delta"}) {
        Profile *profile = Profile::named(QString::fromUtf8(name), &view());
        ASSERT_NE(profile, nullptr) << name;
        // The priority is stored as a real 0, not left null.
        EXPECT_FALSE(ostore::isNull(profile->value(key::priority))) << name;
        EXPECT_EQ(profile->priority(), 0) << name;
        EXPECT_EQ(profile->retryAttempts(), 999) << name;
        EXPECT_EQ(profile->port(), 22) << name;
    }
}

// The question is about the stored profile: an entry that renamed it still asks under the stored name.
TEST_F(ProfileImport, TheQuestionNamesTheStoredProfile)
{
    Profile *stored = storedProfile(QStringLiteral("gamma"));
    alerts.answer(ImportingAlert::skip);

    // The entry is named differently, yet the question is expected to name gamma.
    test::importEntries(view(), QJsonArray{entry(QStringLiteral("gamma-replaced"), stored->uuid())});

    EXPECT_EQ(alerts.questions(),
              QStringList{formatted(localized("profile.import.replace-alert.message"), {QStringLiteral("gamma")})});
}

// A profile at the local shell's address is the terminal application's and never listed here: it is refused with
// its reason rather than imported out of sight, whether it comes as a profile, a host record or a paste.
TEST_F(ProfileImport, TheLocalShellIsRefusedWithItsReason)
{
    QJsonObject shell = entry(QStringLiteral("shell"));
    shell.insert(QStringLiteral("address"), QString::fromLatin1(Profile::localShellAddress));
    // A host record with ssh_host /dev/tty; for it, only the existence of a problem is checked,
    // not its text.
    const QJsonValue host = json(R"({"name":"host shell","ssh_host":"/dev/tty","forwardings":[]})");

    const auto outcome = test::importEntries(view(), QJsonArray{shell, host});
    EXPECT_EQ(outcome.imported, 0);
    EXPECT_EQ(importState().skipped, 2);
    // The paste is refused too, so no profile is stored by any of the three routes.
    insertPasted(QJsonArray{shell}, view());

    EXPECT_EQ(count(Profile::entityName()), 0);
    // importEntryProblem gives an optional reason; for the shell entry it is the exact text users
    // see.
    ASSERT_TRUE(importEntryProblem(shell));
    EXPECT_EQ(*importEntryProblem(shell),
              QStringLiteral("Its address is the local shell of the terminal application, not a host to tunnel to."));
    EXPECT_TRUE(importEntryProblem(host));
}

// With no alert factory there is nothing to ask with, so a uuid match is skipped and the stored
// profile keeps its name.
TEST_F(ProfileImport, WithoutAWindowAMatchIsSkipped)
{
    setImportingAlertFactory({});
    Profile *stored = storedProfile(QStringLiteral("alpha"));

    const auto outcome = test::importEntries(view(), QJsonArray{entry(QStringLiteral("beta"), stored->uuid())});

    EXPECT_EQ(outcome.imported, 0);
    EXPECT_EQ(importState().skipped, 1);
    EXPECT_EQ(stored->name(), QStringLiteral("alpha"));
}

// Pasting asks nothing. An entry matching a stored uuid becomes "<name> Copy", then "<name> Copy
// 2". A name taken by a saved profile gets " 2", a name held only by an unsaved profile is kept,
// and an entry without a name adds no profile. Each pasted profile gets pasteTag.
TEST_F(ProfileImport, PasteDuplicatesKnownProfilesAndNamesNewOnesUniquely)
{
    Profile *stored = storedProfile(QStringLiteral("alpha"));
    addProfile(QStringLiteral("beta"));
    view().save();
    addProfile(QStringLiteral("gamma")); // inserted, not saved: its name may be taken
    Tag *pasteTag = addTag(QStringLiteral("pasted"));
    // The exported entry carries the stored profile's uuid, so both pasted copies match it.
    const QJsonObject exported = exportJSON(*stored);
    QJsonObject unnamed = entry(QString());
    unnamed.remove(QStringLiteral("name"));

    insertPasted(QJsonArray{exported, exported, entry(QStringLiteral("beta"), QUuid::createUuid()),
                            entry(QStringLiteral("gamma")), unnamed},
                 view(), pasteTag);

    EXPECT_TRUE(alerts.questions().isEmpty());
    EXPECT_EQ(allProfileNames(),
              QStringList({QStringLiteral("alpha"), QStringLiteral("alpha Copy"), QStringLiteral("alpha Copy 2"),
                           QStringLiteral("beta"), QStringLiteral("beta 2"), QStringLiteral("gamma"),
                           QStringLiteral("gamma")}));
    EXPECT_EQ(stored->forwardings().size(), 2u);
    // The copy carries its own two forwardings, while the stored profile keeps its two.
    EXPECT_EQ(Profile::named(QStringLiteral("alpha Copy"), &view())->forwardings().size(), 2u);
    QStringList tagged = namesOf(pasteTag->profiles());
    tagged.sort();
    EXPECT_EQ(tagged, QStringList({QStringLiteral("alpha Copy"), QStringLiteral("alpha Copy 2"),
                                   QStringLiteral("beta 2"), QStringLiteral("gamma")}));
    // The save must accept everything the paste inserted, including the unsaved gamma alongside
    // the pasted one.
    EXPECT_NO_THROW(view().save());
}

} // namespace

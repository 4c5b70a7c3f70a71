/*
 * Tests that turn profiles into JSON and read profiles and forwardings back from JSON, using the
 * store set up by ProfileStoreTest. A fixture builds one fully populated, saved profile. That
 * profile is exported, and the same export is imported into a second store file. Two table-driven
 * suites check which forwarding records are accepted in the own and sibling key forms, and how a
 * host record's keys are mapped onto an existing profile.
 */
#include "CoreDataExt/AttributeAccess.h"
#include "CoreDataExt/ContextHelpers.h"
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

// Fixture that adds richProfile() on top of ProfileStoreTest's addProfile, addForwarding and
// view().
class ProfileJSON : public ProfileStoreTest
{
protected:
    // A profile with every attribute set, three forwardings of the three types and two tags, saved.
    Profile *richProfile()
    {
        Profile *profile = addProfile(QStringLiteral("alpha"), QStringLiteral("alpha.example.org"));
        profile->setPort(2222);
        profile->setUser(QStringLiteral("deploy"));
        profile->setNote(QStringLiteral("the build host"));
        profile->setPriority(5);
        profile->setAutoConnect(true);
        profile->setRetryAttempts(3);
        profile->setLogToFile(true);
        profile->setLogFilePath(QStringLiteral("~/alpha.log"));
        profile->setPrivateKeyName(QStringLiteral("id_alpha"));
        profile->setCertificateName(QStringLiteral("alpha-cert"));
        // Export writes this dictionary under the "options" key, not under a key named after the
        // setter.
        profile->setSafeOptions({{QStringLiteral("Compression"), QStringLiteral("yes")}});
        profile->setDeclareTerminalAs(QStringLiteral("vt100"));
        // Tags are set as work then db, but the export test expects db then work, so the exported
        // tag array does not follow the order set here.
        profile->setTags({QStringLiteral("work"), QStringLiteral("db")});

        // The second argument orders the forwardings: export lists them local (3), dynamic (7),
        // remote (9). This one never calls setType and still exports as "local".
        Forwarding *local = addForwarding(profile, 3);
        local->setBindAddress(QStringLiteral("127.0.0.1"));
        local->setBindPort(5432);
        local->setTargetAddress(QStringLiteral("db.internal"));
        local->setTargetPort(5432);
        local->setNote(QStringLiteral("postgres"));
        // The third argument false makes this forwarding come out with "enabled": false in the
        // export.
        Forwarding *dynamic = addForwarding(profile, 7, false);
        dynamic->setType(ForwardingType::dynamic);
        dynamic->setBindPort(1080);
        // A target is set on the dynamic forwarding on purpose. Export drops both target keys, and
        // after import the target address is null.
        dynamic->setTargetAddress(QStringLiteral("left over"));
        dynamic->setTargetPort(99);
        Forwarding *remote = addForwarding(profile, 9);
        remote->setType(ForwardingType::remote);
        remote->setBindPort(8080);
        remote->setTargetAddress(QStringLiteral("localhost"));
        remote->setTargetPort(80);
        // Saves the view context so that the profile and its three forwardings are stored before
        // any test exports or reads them.
        view().save();
        return profile;
    }
};

TEST_F(ProfileJSON, ExportWritesAttributesForwardingWordsAndTagNames)
{
    Profile *profile = richProfile();
    const QJsonObject json = exportJSON(*profile);

    EXPECT_EQ(json.value(QStringLiteral("name")).toString(), QStringLiteral("alpha"));
    EXPECT_EQ(json.value(QStringLiteral("port")).toInt(), 2222);
    EXPECT_EQ(json.value(QStringLiteral("autoConnect")), QJsonValue(true));
    // The uuid is written as text that QUuid::fromString parses back to the profile's own uuid.
    EXPECT_EQ(QUuid::fromString(json.value(QStringLiteral("uuid")).toString()), profile->uuid());
    EXPECT_EQ(json.value(QStringLiteral("options")).toObject().value(QStringLiteral("Compression")).toString(),
              QStringLiteral("yes"));
    // shellOptions is never set in richProfile, yet export still writes it as an object.
    EXPECT_TRUE(json.value(QStringLiteral("shellOptions")).isObject());
    EXPECT_EQ(json.value(QStringLiteral("tags")).toArray(), QJsonArray({QStringLiteral("db"), QStringLiteral("work")}));

    const QJsonArray forwardings = json.value(QStringLiteral("forwardings")).toArray();
    ASSERT_EQ(forwardings.size(), 3);
    QStringList types;
    for (const QJsonValue forwarding : forwardings) {
        types << forwarding[QStringLiteral("type")].toString();
        // Forwardings are exported without a uuid, which is why the round trip gives them new
        // ones.
        EXPECT_FALSE(forwarding.toObject().contains(QStringLiteral("uuid")));
    }
    EXPECT_EQ(types, QStringList({QStringLiteral("local"), QStringLiteral("dynamic"), QStringLiteral("remote")}));
    const QJsonObject dynamic = forwardings.at(1).toObject();
    EXPECT_FALSE(dynamic.contains(QStringLiteral("targetAddress")));
    EXPECT_FALSE(dynamic.contains(QStringLiteral("targetPort")));
    EXPECT_EQ(dynamic.value(QStringLiteral("enabled")), QJsonValue(false));
    EXPECT_EQ(forwardings.at(0)[QStringLiteral("targetAddress")].toString(), QStringLiteral("db.internal"));
}

TEST_F(ProfileJSON, RoundTripIntoAnotherStoreGivesTheSameProfileWithRenumberedForwardings)
{
    Profile *original = richProfile();
    const QJsonObject written = exportJSON(*original);
    std::vector<QUuid> originalForwardingIDs;
    for (const Forwarding *forwarding : original->forwardings())
        originalForwardingIDs.push_back(forwarding->uuid());

    // A temporary directory gives a second, empty store file, so the import meets no existing
    // profile.
    QTemporaryDir otherDir;
    const QString otherPath = otherDir.filePath(QStringLiteral("TarnSSH.sqlite"));
    {
        ProfileStack other(otherPath);
        // No questions are expected: with an empty store there is nothing for the import to ask
        // about.
        ScriptedImportingAlerts alerts;
        const auto outcome = test::importEntries(other.viewContext(), QJsonArray{written});
        EXPECT_EQ(outcome.imported, 1);
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(alerts.questions().isEmpty());
    }

    ProfileStack reopened(otherPath);
    // The profile is found under the original uuid, so profile uuids survive the import, unlike
    // forwarding uuids.
    Profile *imported = Profile::withUUID(original->uuid(), &reopened.viewContext());
    ASSERT_NE(imported, nullptr);
    // The expected JSON is the written export with each forwarding's priority replaced by its
    // position. Local goes from 3 to 0, dynamic from 7 to 1 and remote from 9 to 2.
    QJsonObject expected = written;
    QJsonArray renumbered;
    for (qsizetype i = 0; i < written.value(QStringLiteral("forwardings")).toArray().size(); ++i) {
        QJsonObject forwarding = written.value(QStringLiteral("forwardings")).toArray().at(i).toObject();
        forwarding.insert(QStringLiteral("priority"), int(i));
        renumbered.append(forwarding);
    }
    expected.insert(QStringLiteral("forwardings"), renumbered);
    EXPECT_EQ(exportJSON(*imported), expected);

    for (const Forwarding *forwarding : imported->forwardings()) {
        EXPECT_FALSE(forwarding->uuid().isNull());
        // Each imported forwarding has a uuid, and none of them matches any original forwarding
        // uuid.
        EXPECT_EQ(std::count(originalForwardingIDs.begin(), originalForwardingIDs.end(), forwarding->uuid()), 0);
    }
    // With false, the disabled dynamic forwarding is still listed, second in the result.
    const auto dynamic = imported->sortedForwardings(false).at(1);
    EXPECT_EQ(dynamic->type(), qint16(ForwardingType::dynamic));
    // Null, not merely empty: the dropped target stays absent after import.
    EXPECT_TRUE(dynamic->targetAddress().isNull());
}

// One table row. element is the JSON text to import, and accepted says whether importNew must
// return an object. The other fields are the expected values; a null pointer means the string must
// be a null QString.
struct ForwardingCase
{
    const char *label;
    const char *element;
    bool accepted;
    ForwardingType type = ForwardingType::local;
    qint32 bindPort = 0;
    const char *bindAddress = nullptr;
    const char *targetAddress = nullptr;
    qint32 targetPort = 0;
    bool enabled = true;
    const char *note = nullptr;
};

// Lets gtest print the row's label when a case fails.
void PrintTo(const ForwardingCase &c, std::ostream *os)
{
    *os << c.label;
}

class ForwardingRecords : public ProfileStoreTest, public ::testing::WithParamInterface<ForwardingCase>
{
};

TEST_P(ForwardingRecords, AreAcceptedAndFilledInBothForms)
{
    const ForwardingCase &c = GetParam();
    // importNew returns nullptr when the record is rejected. In that case the row only checks that
    // rejection was expected.
    Forwarding *forwarding = coredata::importNew<Forwarding>(view(), json(c.element));
    ASSERT_EQ(forwarding != nullptr, c.accepted);
    if (!forwarding)
        return;
    EXPECT_EQ(forwarding->type(), qint16(c.type));
    EXPECT_EQ(forwarding->bindPort(), c.bindPort);
    EXPECT_EQ(forwarding->bindAddress(), c.bindAddress ? QString::fromUtf8(c.bindAddress) : QString());
    EXPECT_EQ(forwarding->targetAddress(), c.targetAddress ? QString::fromUtf8(c.targetAddress) : QString());
    EXPECT_EQ(forwarding->targetPort(), c.targetPort);
    EXPECT_EQ(forwarding->enabled(), c.enabled);
    EXPECT_EQ(forwarding->note(), c.note ? QString::fromUtf8(c.note) : QString());
    // Every accepted record gets a uuid, including the one whose "uuid" text does not parse.
    EXPECT_FALSE(forwarding->uuid().isNull());
}

// Own form uses bindPort, bindAddress, targetAddress and targetPort; sibling form uses port, host,
// hostport and bind_address. A type word is required. An unknown word becomes local, and "Dynamic"
// with a capital is not taken as dynamic, so it then needs a target and is rejected. Only dynamic
// records may omit the target, and a port written as text is rejected in both forms. A JSON array
// instead of an object is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardingRecords,
    ::testing::Values(
        ForwardingCase{"OwnLocal",
                       R"({"bindPort":5432,"bindAddress":"127.0.0.1","type":"local","targetAddress":"db",
                           "targetPort":5432,"enabled":false,"note":"pg"})",
                       true, ForwardingType::local, 5432, "127.0.0.1", "db", 5432, false, "pg"},
        ForwardingCase{"OwnRemote", R"({"bindPort":8080,"type":"remote","targetAddress":"web","targetPort":80})", true,
                       ForwardingType::remote, 8080, nullptr, "web", 80},
        ForwardingCase{"OwnDynamicWithoutTarget", R"({"bindPort":1080,"type":"dynamic"})", true,
                       ForwardingType::dynamic, 1080},
        ForwardingCase{"OwnUnknownWordIsLocal", R"({"bindPort":1,"type":"sideways","targetAddress":"h","targetPort":2})",
                       true, ForwardingType::local, 1, nullptr, "h", 2},
        ForwardingCase{"OwnMalformedUuidKeepsAFreshOne",
                       R"({"bindPort":1,"type":"dynamic","uuid":"not a uuid"})", true, ForwardingType::dynamic, 1},
        ForwardingCase{"OwnCapitalisedDynamicNeedsTarget", R"({"bindPort":1080,"type":"Dynamic"})", false},
        ForwardingCase{"OwnWithoutTargetPort", R"({"bindPort":22,"type":"local","targetAddress":"h"})", false},
        ForwardingCase{"OwnPortAsText", R"({"bindPort":"22","type":"local","targetAddress":"h","targetPort":22})",
                       false},
        ForwardingCase{"OwnWithoutType", R"({"bindPort":22,"targetAddress":"h","targetPort":22})", false},
        ForwardingCase{"SiblingLocal",
                       R"({"port":8022,"type":"local","host":"h","hostport":22,"bind_address":"0.0.0.0",
                           "note":"n","enabled":false})",
                       true, ForwardingType::local, 8022, "0.0.0.0", "h", 22, false, "n"},
        ForwardingCase{"SiblingRemote", R"({"port":9000,"type":"remote","host":"r","hostport":90})", true,
                       ForwardingType::remote, 9000, nullptr, "r", 90},
        ForwardingCase{"SiblingDynamicWithoutHost", R"({"port":1080,"type":"dynamic"})", true, ForwardingType::dynamic,
                       1080},
        ForwardingCase{"SiblingRemoteWithoutHostport", R"({"port":9000,"type":"remote","host":"r"})", false},
        ForwardingCase{"SiblingPortAsText", R"({"port":"1080","type":"dynamic"})", false},
        ForwardingCase{"NotAnObject", R"([1080])", false}),
    [](const auto &info) { return std::string(info.param.label); });

// Expected profile state after applying a host record; options is compared as a whole dictionary.
struct HostRecordCase
{
    const char *label;
    const char *record;
    qint32 port;
    const char *user;
    const char *note;
    qint16 retryAttempts;
    TextDictionary options; // the options expected afterwards, whole
    int closeOnExit;
    bool deleteSendsControlH = false;
    // Expected whenever the record gives no term_type.
    QString terminal = QStringLiteral("xterm-256color");
};

void PrintTo(const HostRecordCase &c, std::ostream *os)
{
    *os << c.label;
}

class HostRecords : public ProfileStoreTest, public ::testing::WithParamInterface<HostRecordCase>
{
};

// Each record is applied to a stored profile that already has a note, an option of its own and a close-on-exit
// choice, so that what the record leaves alone shows.
TEST_P(HostRecords, MapOntoTheProfile)
{
    const HostRecordCase &c = GetParam();
    Profile *profile = addProfile(QStringLiteral("before"), QStringLiteral("before.example.org"));
    profile->setNote(QStringLiteral("old note"));
    // Every row expects the record's user or a null user, so applying a record replaces this user
    // even when ssh_user is absent or of the wrong kind. The note, by contrast, survives a record
    // without comment.
    profile->setUser(QStringLiteral("olduser"));
    profile->setSafeOptions({{QStringLiteral("StrictHostKeyChecking"), QStringLiteral("ask")}});
    profile->setCloseOnExitTag(Profile::closeOnExitAlways);

    // applyImportedFields changes the stored profile in place, leaving its name and address set
    // from the record.
    applyImportedFields(*profile, json(c.record).toObject());

    EXPECT_EQ(profile->name(), QStringLiteral("host one"));
    EXPECT_EQ(profile->address(), QStringLiteral("one.example.org"));
    EXPECT_EQ(profile->user(), c.user ? QString::fromUtf8(c.user) : QString());
    // The port is compared as the raw stored value: 22 when the record gives none, 2200 from
    // ssh_port, and 1 when ssh_port is true.
    EXPECT_EQ(profile->value(key::port), ostore::Value(qint64(c.port)));
    EXPECT_EQ(profile->note(), QString::fromUtf8(c.note));
    EXPECT_EQ(profile->retryAttempts(), c.retryAttempts);
    EXPECT_EQ(profile->safeOptions(), c.options);
    // Setup chose "always" here, so rows without a "profile" object must still show it.
    EXPECT_EQ(profile->closeOnExitTag(), c.closeOnExit);
    EXPECT_EQ(profile->deleteSendsControlH(), c.deleteSendsControlH);
    EXPECT_EQ(profile->declareTerminalAs(), c.terminal);
}

// The option placed on the profile in setup; rows that add no options expect exactly this
// dictionary.
const TextDictionary strictAsk{{QStringLiteral("StrictHostKeyChecking"), QStringLiteral("ask")}};

// Each record carries the same name and ssh_host. In Full, compression becomes Compression yes,
// and ipv6 becomes AddressFamily inet6. A connection_timeout of 30 sets both ConnectTimeout and
// ServerAliveInterval to 30. A false check_host_ip or strict_hostkey_checking writes "no", the
// latter replacing "ask", while true leaves "ask". close_on_exit 1 means only exited cleanly and 2
// means always; text, or a profile object without the key, means never. Values of the wrong kind
// are skipped, but booleans are read as numbers: false gives timeouts of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, HostRecords,
    ::testing::Values(
        HostRecordCase{"Minimal", R"({"name":"host one","ssh_host":"one.example.org","forwardings":[]})", 22, nullptr,
                       "old note", 999, strictAsk, Profile::closeOnExitAlways},
        HostRecordCase{"Full",
                       R"({"name":"host one","ssh_host":"one.example.org","ssh_user":"root","ssh_port":2200,
                           "auto_connect":true,"compression":true,"comment":"from the shell",
                           "connection_attempts":5,"address_familly":"ipv6","connection_timeout":30,
                           "check_host_ip":false,"strict_hostkey_checking":false,"server_alive_count_max":7,
                           "profile":{"control_h_del":true,"application_keypad":true,"term_type":"vt100",
                                      "close_on_exit":1}})",
                       2200, "root", "from the shell", 5,
                       TextDictionary{{QStringLiteral("StrictHostKeyChecking"), QStringLiteral("no")},
                                      {QStringLiteral("Compression"), QStringLiteral("yes")},
                                      {QStringLiteral("AddressFamily"), QStringLiteral("inet6")},
                                      {QStringLiteral("ConnectTimeout"), QStringLiteral("30")},
                                      {QStringLiteral("ServerAliveInterval"), QStringLiteral("30")},
                                      {QStringLiteral("CheckHostIP"), QStringLiteral("no")},
                                      {QStringLiteral("ServerAliveCountMax"), QStringLiteral("7")}},
                       Profile::closeOnExitOnlyExitedCleanly, true, QStringLiteral("vt100")},
        HostRecordCase{"StrictCheckingTrueLeavesTheOption",
                       R"({"name":"host one","ssh_host":"one.example.org","strict_hostkey_checking":true})", 22,
                       nullptr, "old note", 999, strictAsk, Profile::closeOnExitAlways},
        HostRecordCase{"EmptyTerminalProfileMeansNever",
                       R"({"name":"host one","ssh_host":"one.example.org","profile":{}})", 22, nullptr, "old note",
                       999, strictAsk, Profile::closeOnExitNever},
        HostRecordCase{"CloseOnExitTwoIsAlways",
                       R"({"name":"host one","ssh_host":"one.example.org","profile":{"close_on_exit":2}})", 22,
                       nullptr, "old note", 999, strictAsk, Profile::closeOnExitAlways},
        HostRecordCase{"CloseOnExitAsTextIsNever",
                       R"({"name":"host one","ssh_host":"one.example.org","profile":{"close_on_exit":"2"}})", 22,
                       nullptr, "old note", 999, strictAsk, Profile::closeOnExitNever},
        HostRecordCase{"WrongKindsAreNotRead",
                       R"({"name":"host one","ssh_host":"one.example.org","ssh_port":"2200","ssh_user":7,
                           "comment":false,"connection_attempts":"5","check_host_ip":"yes"})",
                       22, nullptr, "old note", 999, strictAsk, Profile::closeOnExitAlways},
        HostRecordCase{"BooleanReadAsNumber",
                       R"({"name":"host one","ssh_host":"one.example.org","ssh_port":true,"connection_timeout":false})",
                       1, nullptr, "old note", 999,
                       TextDictionary{{QStringLiteral("StrictHostKeyChecking"), QStringLiteral("ask")},
                                      {QStringLiteral("ConnectTimeout"), QStringLiteral("0")},
                                      {QStringLiteral("ServerAliveInterval"), QStringLiteral("0")}},
                       Profile::closeOnExitAlways}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace

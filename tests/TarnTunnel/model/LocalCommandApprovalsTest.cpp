// Which option values make ssh run a program on this computer, and this machine's record of the ones the user
// confirmed: a real file beside the preferences under a temporary root.
#include "TarnTunnel/model/LocalCommandApprovals.h"

#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/SSHClientConfig.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

using Options = LocalCommandOptions;

// Each row gives the options a profile might pass to ssh and the subset localCommandOptions must
// report, under ssh's spelling of the name. Values such as "none" or "internal" that switch the
// feature off, a PermitLocalCommand of "No" or "false", or ForwardX11 "no" for XAuthLocation leave
// the entry out. The other rows come back with their value unchanged.
TEST(LocalCommandOptions, OnlyValuesWithWhichSshRunsOrLoadsAProgramHere)
{
    // Several rows share this value, and the expected entries compare it character for character,
    // so it must pass through unaltered.
    const QString proxy = QStringLiteral("sh -c 'nc %h %p'");
    const struct
    {
        const char *name;
        TextDictionary options;
        Options expected;
    } rows[] = {
        {"a proxy command", {{QStringLiteral("ProxyCommand"), proxy}}, {{QStringLiteral("ProxyCommand"), proxy}}},
        {"ssh reads option names in any case", {{QStringLiteral("proxycommand"), proxy}},
         {{QStringLiteral("ProxyCommand"), proxy}}},
        {"none turns the proxy off", {{QStringLiteral("ProxyCommand"), QStringLiteral("none")}}, {}},
        // A config file of the user's may permit it: ssh would run it.
        {"a local command on its own", {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}},
         {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}}},
        {"a local command permitted",
         {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}, {QStringLiteral("PermitLocalCommand"), QStringLiteral("yes")}},
         {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}}},
        // On the command line the profile's "no" wins over every config file.
        {"a local command not permitted",
         {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}, {QStringLiteral("PermitLocalCommand"), QStringLiteral("No")}},
         {}},
        {"a local command not permitted, as false",
         {{QStringLiteral("LocalCommand"), QStringLiteral("touch x")}, {QStringLiteral("PermitLocalCommand"), QStringLiteral("false")}},
         {}},
        {"a known-hosts command", {{QStringLiteral("KnownHostsCommand"), QStringLiteral("/bin/kh %H")}},
         {{QStringLiteral("KnownHostsCommand"), QStringLiteral("/bin/kh %H")}}},
        {"a known-hosts command off", {{QStringLiteral("KnownHostsCommand"), QStringLiteral("none")}}, {}},
        {"a PKCS#11 library", {{QStringLiteral("PKCS11Provider"), QStringLiteral("/tmp/p11.so")}},
         {{QStringLiteral("PKCS11Provider"), QStringLiteral("/tmp/p11.so")}}},
        {"no PKCS#11 library", {{QStringLiteral("PKCS11Provider"), QStringLiteral("none")}}, {}},
        {"a security key library", {{QStringLiteral("SecurityKeyProvider"), QStringLiteral("/tmp/sk.so")}},
         {{QStringLiteral("SecurityKeyProvider"), QStringLiteral("/tmp/sk.so")}}},
        {"the built-in security key support", {{QStringLiteral("SecurityKeyProvider"), QStringLiteral("internal")}}, {}},
        {"an xauth program", {{QStringLiteral("XAuthLocation"), QStringLiteral("/tmp/xauth")}},
         {{QStringLiteral("XAuthLocation"), QStringLiteral("/tmp/xauth")}}},
        {"an xauth program without X11 forwarding",
         {{QStringLiteral("XAuthLocation"), QStringLiteral("/tmp/xauth")}, {QStringLiteral("ForwardX11"), QStringLiteral("no")}},
         {}},
        {"several, in name order",
         {{QStringLiteral("XAuthLocation"), QStringLiteral("/tmp/xauth")}, {QStringLiteral("ProxyCommand"), proxy},
          {QStringLiteral("KnownHostsCommand"), QStringLiteral("kh")}},
         {{QStringLiteral("KnownHostsCommand"), QStringLiteral("kh")}, {QStringLiteral("ProxyCommand"), proxy},
          {QStringLiteral("XAuthLocation"), QStringLiteral("/tmp/xauth")}}},
        // ssh runs only itself for a jump host, and only files or sockets for these.
        {"options that run nothing here",
         {{QStringLiteral("ProxyJump"), QStringLiteral("jump.example.org")},
          {QStringLiteral("RemoteCommand"), QStringLiteral("rm -rf /")},
          {QStringLiteral("IdentityFile"), QStringLiteral("/tmp/key")},
          {QStringLiteral("IdentityAgent"), QStringLiteral("/tmp/agent.sock")},
          {QStringLiteral("ControlPath"), QStringLiteral("/tmp/cm")}},
         {}},
    };
    // SCOPED_TRACE labels a failure with the row's name, since a failed EXPECT_EQ inside the loop
    // would not otherwise say which row it came from; the loop goes on after a failed row.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(localCommandOptions(row.options), row.expected);
    }
}

// Only names the suite: the profile store and addProfile come from the base class.
class LocalCommandProfile : public tarn::testing::ProfileStoreTest
{
};

// What does not reach ssh runs nothing: the profile's options count as the catalogue passes them on.
TEST_F(LocalCommandProfile, OnlyOptionsThatReachSshCount)
{
    Profile *profile = addProfile(QStringLiteral("proxied"));
    // The options are copied out, extended and set back as a whole.
    TextDictionary options = profile->safeOptions();
    options.insert(QStringLiteral("ProxyCommand"), QStringLiteral("nc gate 22"));
    options.insert(QStringLiteral("LocalCommand"), QStringLiteral("touch x"));
    profile->setSafeOptions(options);

    // With no name list, every option that reaches ssh counts: both entries come back, sorted by
    // name, so LocalCommand precedes ProxyCommand.
    EXPECT_EQ(localCommandOptions(*profile),
              (Options{{QStringLiteral("LocalCommand"), QStringLiteral("touch x")},
                       {QStringLiteral("ProxyCommand"), QStringLiteral("nc gate 22")}}));
    // Given a list of option names, only those are checked: LocalCommand is left out because it is
    // not listed, and User, which runs nothing, adds nothing.
    EXPECT_EQ(localCommandOptions(*profile, {QStringLiteral("ProxyCommand"), QStringLiteral("User")}),
              (Options{{QStringLiteral("ProxyCommand"), QStringLiteral("nc gate 22")}}));
    // A list naming no option that runs a program gives an empty result, even though the profile
    // holds two.
    EXPECT_TRUE(localCommandOptions(*profile, {QStringLiteral("User")}).isEmpty());
}

// displayText renders an option as its name, a space, then the value, with tabs, returns, line
// breaks, line separators and right-to-left overrides replaced by <U+XXXX> with four uppercase hex
// digits. A value then cannot hide a second line or reversed text from the user who confirms it,
// while accented letters and emoji are shown as they are.
TEST(LocalCommandOptions, TheShownTextHidesNothing)
{
    const struct
    {
        QString value;
        QString shown;
    } rows[] = {
        {QStringLiteral("nc gate 22"), QStringLiteral("ProxyCommand nc gate 22")},
        {QStringLiteral("nc gate 22\ntouch /tmp/x"), QStringLiteral("ProxyCommand nc gate 22<U+000A>touch /tmp/x")},
        {QStringLiteral("a\tb\rc"), QStringLiteral("ProxyCommand a<U+0009>b<U+000D>c")},
        // A right-to-left override would show the text after it reversed.
        {QStringLiteral("echo \u202Ehs.x"), QStringLiteral("ProxyCommand echo <U+202E>hs.x")},
        {QStringLiteral("echo \u2028x"), QStringLiteral("ProxyCommand echo <U+2028>x")},
        {QStringLiteral("échö 🚇"), QStringLiteral("ProxyCommand échö 🚇")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.shown.toStdString());
        // The trace is the expected text, which spells out the hidden character.
        EXPECT_EQ(displayText({QStringLiteral("ProxyCommand"), row.value}), row.shown);
    }
}

// Each test starts and ends with neither the approvals file nor its ".unreadable" copy present, so
// no test sees what an earlier one confirmed.
class LocalCommandApprovalsTest : public ::testing::Test
{
protected:
    LocalCommandApprovalsTest()
    {
        // Called before Paths is consulted, so the files removed are the ones under the test root.
        tarn::testing::testRoot();
        QFile::remove(Paths::localCommandApprovalsFile());
        QFile::remove(Paths::localCommandApprovalsFile() + QStringLiteral(".unreadable"));
    }
    ~LocalCommandApprovalsTest() override
    {
        QFile::remove(Paths::localCommandApprovalsFile());
        QFile::remove(Paths::localCommandApprovalsFile() + QStringLiteral(".unreadable"));
    }

    // Returns an empty array when the file cannot be opened, so a missing copy compares unequal to
    // any non-empty contents.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Two options with fixed values, shared by the tests below; an approval is matched on both
    // name and value.
    const LocalCommandOption proxy{QStringLiteral("ProxyCommand"), QStringLiteral("nc gate 22")};
    const LocalCommandOption local{QStringLiteral("LocalCommand"), QStringLiteral("touch x")};
};

TEST_F(LocalCommandApprovalsTest, ConfirmedValuesStayConfirmedOnThisMachineByNameAndValue)
{
    LocalCommandApprovals approvals;
    EXPECT_EQ(approvals.unconfirmed({proxy, local}), (Options{proxy, local}));
    // confirm returns true here once the value is recorded; unconfirmed then gives back its input
    // in the same order, less the confirmed entries.
    ASSERT_TRUE(approvals.confirm({proxy}));
    EXPECT_EQ(approvals.unconfirmed({proxy, local}), Options{local});

    // The next run of the program reads them from the file beside the preferences, readable by the user alone.
    const QString file = Paths::localCommandApprovalsFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(Paths::settingsFile()).absolutePath());
    // Qt's permission flags put owner bits in 0x7000, group bits in 0x0070 and other bits in
    // 0x0007; the current-user bits 0x0700 are left out because they repeat whichever of these
    // applies to the user running the test. A file made 0600 masks to 0x6000, that is ReadOwner |
    // WriteOwner.
    const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
    EXPECT_EQ(QFileInfo(file).permissions() & ownerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        << std::hex << int(QFileInfo(file).permissions());
    // A fresh object stands for the next run: it has only the file to go on.
    LocalCommandApprovals nextRun;
    EXPECT_TRUE(nextRun.isConfirmed(proxy));
    EXPECT_FALSE(nextRun.isConfirmed(local));
    // Another value of the option, or the value under another option, is another question.
    EXPECT_FALSE(nextRun.isConfirmed({proxy.name, proxy.value + u' '}));
    EXPECT_FALSE(nextRun.isConfirmed({QStringLiteral("KnownHostsCommand"), proxy.value}));

    // Confirming adds to what is there.
    ASSERT_TRUE(nextRun.confirm({local}));
    // Both entries are now in the file: the second confirm kept the proxy written by the first.
    EXPECT_TRUE(LocalCommandApprovals().unconfirmed({proxy, local}).isEmpty());
}

TEST_F(LocalCommandApprovalsTest, AnUnreadableRecordConfirmsNothingAndIsKeptAside)
{
    const QString file = Paths::localCommandApprovalsFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const struct
    {
        const char *name;
        QByteArray contents;
    } rows[] = {
        {"not JSON", "ProxyCommand nc gate 22"},
        {"another shape", R"({"confirmed": {"option": "ProxyCommand", "value": "nc gate 22"}})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The copy left by the previous row is removed, so the comparison below checks this row's
        // contents alone.
        QFile::remove(file + QStringLiteral(".unreadable"));
        {
            // The inner braces close the file, flushing it before LocalCommandApprovals reads it.
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(row.contents);
        }
        LocalCommandApprovals approvals;
        EXPECT_FALSE(approvals.isConfirmed(proxy));
        ASSERT_TRUE(approvals.confirm({local}));
        // By the time confirm has returned, the old contents are found byte for byte in the
        // ".unreadable" copy.
        EXPECT_EQ(contents(file + QStringLiteral(".unreadable")), row.contents);
        LocalCommandApprovals nextRun;
        EXPECT_TRUE(nextRun.isConfirmed(local));
        EXPECT_FALSE(nextRun.isConfirmed(proxy));
    }
}

// Within a readable record, an entry whose value is not a string, or one that is not an object at
// all, is passed over, and the remaining entry still counts.
TEST_F(LocalCommandApprovalsTest, EntriesOfAnotherShapeAreSkippedAndTheRestCount)
{
    const QString file = Paths::localCommandApprovalsFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(R"({"confirmed": [{"option": "ProxyCommand", "value": 22}, "LocalCommand",
                                   {"option": "LocalCommand", "value": "touch x"}]})");
    }
    LocalCommandApprovals approvals;
    EXPECT_TRUE(approvals.isConfirmed(local));
    // The number 22 is not read as the text "22".
    EXPECT_FALSE(approvals.isConfirmed({proxy.name, QStringLiteral("22")}));
}

// confirm returns false when the record cannot be written, yet the value stays confirmed in this
// object, while a new object on the same path finds nothing.
TEST_F(LocalCommandApprovalsTest, AValueConfirmedWhenTheFileCannotBeWrittenCountsForThisRunOnly)
{
    // No folder can be made below a device.
    LocalCommandApprovals approvals(QStringLiteral("/dev/null/tarnssh/confirmed-local-commands.json"));
    EXPECT_FALSE(approvals.confirm({proxy}));
    EXPECT_TRUE(approvals.isConfirmed(proxy));
    // Reopens the path given to the constructor, so the second object reads from the same
    // unwritable place.
    EXPECT_FALSE(LocalCommandApprovals(approvals.filePath()).isConfirmed(proxy));
}

// The editor's Save: the profile's values as they are now were typed on this machine.
TEST_F(LocalCommandApprovalsTest, SavingAProfileConfirmsItsValues)
{
    // The profile lives in a store inside a temporary folder, while the approvals go to the
    // approvals file under the test root.
    QTemporaryDir dir;
    ProfileStack stack(dir.filePath(QStringLiteral("TarnSSH.sqlite")));
    auto *profile = stack.viewContext().insert<Profile>();
    TextDictionary options = profile->safeOptions();
    options.insert(proxy.name, proxy.value);
    profile->setSafeOptions(options);
    LocalCommandApprovals approvals;
    // unconfirmed and confirm also take a profile, and work on the options it holds.
    EXPECT_EQ(approvals.unconfirmed(*profile), Options{proxy});
    ASSERT_TRUE(approvals.confirm(*profile));
    EXPECT_TRUE(approvals.unconfirmed(*profile).isEmpty());
    // Confirming through the profile writes the record to the file just as confirming the options
    // directly does.
    EXPECT_TRUE(LocalCommandApprovals().isConfirmed(proxy));
}

} // namespace

/*
 * Checks how a Profile keeps its connection options as one text dictionary under key::options, and
 * how the typed getters and setters read and write single entries of it. Reads go through
 * safeOptions, which yields only text entries whatever form the stored value has. Writes go
 * through setSafeOptions, which replaces the whole stored dictionary. storedOptions looks at the
 * raw stored map and storeOption edits one entry the way a setter would, so each case can set up a
 * stored state and then check both the typed result and what reached the store.
 */
#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

using ProfileOptions = ProfileStoreTest;

// Returns the raw stored dictionary. Any other stored form becomes a one-entry marker map, so it
// can never pass for an empty or expected dictionary in a comparison.
QVariantMap storedOptions(const Profile &profile)
{
    const ostore::Value value = profile.value(key::options);
    const auto *map = std::get_if<QVariantMap>(&value);
    return map ? *map : QVariantMap{{QStringLiteral("(not a dictionary)"), true}};
}

// Read-modify-write of the whole dictionary: a value inserts or replaces the entry and nullopt
// removes it, which is how the tables below model a missing option.
void storeOption(Profile &profile, const QString &name, const std::optional<QString> &text)
{
    TextDictionary options = profile.safeOptions();
    if (text)
        options.insert(name, *text);
    else
        options.remove(name);
    profile.setSafeOptions(options);
}

TEST_F(ProfileOptions, AbsentOptionsReadEmptyAndAreStoredEmpty)
{
    auto *profile = addProfile(QStringLiteral("p"));
    // A null value, not an empty dictionary, stands for options that were never set.
    profile->setValue(key::options, ostore::Value());
    // Typed getters fall back to their defaults: false for a yes/no option and nullopt for a text
    // option.
    EXPECT_TRUE(profile->compression() == false && profile->proxyJump() == std::nullopt) << "typed reads cope";
    EXPECT_TRUE(ostore::isNull(profile->value(key::options))) << "a typed read leaves the value alone";
    EXPECT_EQ(profile->safeOptions(), TextDictionary());
    // storedOptions turns anything but a dictionary into its marker entry, so this holds only if
    // the stored value is by now an empty dictionary.
    EXPECT_EQ(storedOptions(*profile), QVariantMap());
}

TEST_F(ProfileOptions, ArchivedOptionsAreConvertedOnce)
{
    auto *profile = addProfile(QStringLiteral("p"));
    // Options stored as JSON bytes rather than as a dictionary.
    profile->setValue(key::options, QByteArray(R"({"User":"me","Port":"2222"})"));
    const TextDictionary expected{{QStringLiteral("User"), QStringLiteral("me")},
                                  {QStringLiteral("Port"), QStringLiteral("2222")}};
    EXPECT_EQ(profile->safeOptions(), expected);
    // The first read has written the parsed entries back as a dictionary.
    EXPECT_EQ(storedOptions(*profile),
              (QVariantMap{{QStringLiteral("User"), QStringLiteral("me")}, {QStringLiteral("Port"), QStringLiteral("2222")}}));
    // The second read works from that dictionary and gives the same entries, so the bytes are
    // parsed only once.
    EXPECT_EQ(profile->safeOptions(), expected);

    // Data that is no dictionary is kept (nothing is lost) and reads as no options.
    profile->setValue(key::options, QByteArray("not json"));
    EXPECT_EQ(profile->safeOptions(), TextDictionary());
    EXPECT_TRUE(std::holds_alternative<QByteArray>(profile->value(key::options)));
}

// Reading a saved profile's options changes nothing: the view context keeps no change of its own that would
// outrank, in a merge, the options the editor's context saves.
TEST_F(ProfileOptions, ReadingASavedProfilesOptionsChangesNothingAndASaveElsewhereShows)
{
    // Each case gives a stored value and what safeOptions must read from it; the table holds a
    // single case.
    const struct
    {
        const char *name;
        ostore::Value stored;
        TextDictionary read;
    } cases[] = {
        {"absent", ostore::Value(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *profile = addProfile(QString::fromLatin1(c.name));
        profile->setValue(key::options, c.stored);
        // The save makes the profile a saved one, so any change a later read wrote would show up
        // in hasChanges.
        view().save();
        EXPECT_EQ(profile->safeOptions(), c.read);
        EXPECT_TRUE(profile->value(key::options) == c.stored) << "the saved value stays as it is";
        EXPECT_FALSE(view().hasChanges());

        // A second context on the same stack, standing in for an editor that saves on its own.
        const auto editor = stack().newContext();
        Profile *edited = Profile::withUUID(profile->uuid(), editor.get());
        ASSERT_TRUE(edited);
        TextDictionary options = edited->safeOptions();
        options.insert(QStringLiteral("ConnectTimeout"), QStringLiteral("7"));
        edited->setSafeOptions(options);
        editor->save();
        // The view takes in the editor's save only once queued events are processed.
        tarn::test::processEvents();
        EXPECT_EQ(profile->safeOptions().value(QStringLiteral("ConnectTimeout")), QStringLiteral("7"));
        // The whole dictionary matches, so nothing read earlier in the view shadows the merged
        // options.
        EXPECT_EQ(profile->safeOptions(), options);
    }
}

TEST_F(ProfileOptions, ValuesThatAreNoTextsReadAsTextsOrAreLeftOut)
{
    auto *profile = addProfile(QStringLiteral("p"));
    // Numbers, a text, a list and a bool. safeOptions keeps the numbers in their text form ("30",
    // "1.5") and keeps the text, but leaves out the list and the bool.
    profile->setValue(key::options, QVariantMap{{QStringLiteral("ServerAliveInterval"), 30},
                                                {QStringLiteral("Ratio"), 1.5},
                                                {QStringLiteral("Compression"), QStringLiteral("yes")},
                                                {QStringLiteral("List"), QVariantList{1, 2}},
                                                {QStringLiteral("Flag"), true}});
    const TextDictionary expected{{QStringLiteral("ServerAliveInterval"), QStringLiteral("30")},
                                  {QStringLiteral("Ratio"), QStringLiteral("1.5")},
                                  {QStringLiteral("Compression"), QStringLiteral("yes")}};
    EXPECT_EQ(profile->safeOptions(), expected);
    // compression() reads the text entry "yes".
    EXPECT_TRUE(profile->compression());

    // Saved as JSON and read back, the numbers stay readable; a typed write stores texts only.
    view().save();
    const QUuid uuid = profile->uuid();
    // reopen reloads from the store, so the profile must be fetched again by its UUID.
    reopen();
    profile = Profile::withUUID(uuid, &view());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->safeOptions(), expected);
    // setForwardAgent, like storeOption, writes back the whole dictionary as safeOptions reads it.
    // That is why the number is stored as the text "30" afterwards and the list is gone.
    profile->setForwardAgent(true);
    EXPECT_EQ(storedOptions(*profile).value(QStringLiteral("ServerAliveInterval")), QVariant(QStringLiteral("30")));
    EXPECT_FALSE(storedOptions(*profile).contains(QStringLiteral("List")));
}

TEST_F(ProfileOptions, AddressFamily)
{
    struct Case
    {
        std::optional<QString> before;  // stored before the write; none: missing
        std::optional<QString> written; // through addressFamily; none: nothing written
        std::optional<QString> stored;
        AddressFamilyType type;
    };
    const auto text = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
    // Traces: a written "IPv6" is stored as "inet6" and reads as inet6, and "ipv4" and "IPV4"
    // become "inet". "inet4", "Inet6" and "any" are stored as written, but only the exact "inet"
    // and "inet6" read as a specific type, so these read as any. A nullopt write keeps whatever
    // was stored before, and a missing entry stays missing.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, AddressFamilyType::any},
        {std::nullopt, text("IPv6"), text("inet6"), AddressFamilyType::inet6},
        {std::nullopt, text("ipv4"), text("inet"), AddressFamilyType::inet},
        {std::nullopt, text("IPV4"), text("inet"), AddressFamilyType::inet},
        {std::nullopt, text("inet4"), text("inet4"), AddressFamilyType::any},
        {std::nullopt, text("Inet6"), text("Inet6"), AddressFamilyType::any},
        {std::nullopt, text("any"), text("any"), AddressFamilyType::any},
        {text("inet6"), std::nullopt, text("inet6"), AddressFamilyType::inet6},
        {text("inet"), std::nullopt, text("inet"), AddressFamilyType::inet},
    };
    for (const Case &c : cases) {
        auto *profile = addProfile(QStringLiteral("p"));
        storeOption(*profile, QStringLiteral("AddressFamily"), c.before);
        if (c.written)
            profile->setAddressFamily(c.written);
        else
            profile->setAddressFamily(std::nullopt);
        // Label for failure messages: the written text, else the earlier stored one, else "-".
        const std::string label = c.written.value_or(c.before.value_or(QStringLiteral("-"))).toStdString();
        EXPECT_EQ(profile->safeOptions().contains(QStringLiteral("AddressFamily")), c.stored.has_value()) << label;
        // A missing entry reads as the text "any".
        EXPECT_EQ(profile->addressFamily(), c.stored.value_or(QStringLiteral("any"))) << label;
        EXPECT_EQ(profile->addressFamilyType(), c.type) << label;
    }

    // Writes by type store lowercase texts, and any is stored as "any" rather than removing the
    // entry.
    const std::pair<AddressFamilyType, QString> writes[] = {{AddressFamilyType::inet, QStringLiteral("inet")},
                                                            {AddressFamilyType::inet6, QStringLiteral("inet6")},
                                                            {AddressFamilyType::any, QStringLiteral("any")}};
    // One profile serves all three writes, so each write must replace the entry the one before
    // left.
    auto *profile = addProfile(QStringLiteral("q"));
    for (const auto &[type, stored] : writes) {
        profile->setAddressFamilyType(type);
        EXPECT_EQ(profile->safeOptions().value(QStringLiteral("AddressFamily")), stored);
        EXPECT_EQ(profile->addressFamilyType(), type);
    }
}

TEST_F(ProfileOptions, YesNoOptionsAreTrueOnlyForExactlyYes)
{
    struct Option
    {
        QString key;
        // Member pointers let one loop test each option through its own getter and setter.
        bool (Profile::*get)() const;
        void (Profile::*set)(bool);
    };
    const Option options[] = {
        {QStringLiteral("Compression"), &Profile::compression, &Profile::setCompression},
        {QStringLiteral("UserNotification"), &Profile::userNotification, &Profile::setUserNotification},
        {QStringLiteral("ForwardAgent"), &Profile::forwardAgent, &Profile::setForwardAgent},
    };
    // Only the exact lowercase "yes" reads true. Other spellings of yes, "true", "1", "no" and a
    // missing entry all read false.
    const std::pair<std::optional<QString>, bool> reads[] = {
        {QStringLiteral("yes"), true},  {QStringLiteral("Yes"), false}, {QStringLiteral("YES"), false},
        {QStringLiteral("true"), false}, {QStringLiteral("1"), false},  {QStringLiteral("no"), false},
        {std::nullopt, false},
    };
    for (const Option &option : options) {
        auto *profile = addProfile(QStringLiteral("p"));
        // The reads run in sequence on one profile, each storeOption replacing or removing the
        // entry the previous read left.
        for (const auto &[stored, expected] : reads) {
            storeOption(*profile, option.key, stored);
            EXPECT_EQ((profile->*option.get)(), expected)
                << option.key.toStdString() << " = " << stored.value_or(QStringLiteral("(missing)")).toStdString();
        }
        (profile->*option.set)(true);
        EXPECT_EQ(profile->safeOptions().value(option.key), QStringLiteral("yes"));
        (profile->*option.set)(false);
        // Writing false stores "no" rather than removing the entry.
        EXPECT_EQ(profile->safeOptions().value(option.key), QStringLiteral("no"));
    }
}

TEST_F(ProfileOptions, LogLevel)
{
    struct Read
    {
        std::optional<QString> stored;
        LogLevel level;
        QString label;
    };
    // Reads match the stored text exactly: only the uppercase DEBUG1 to DEBUG3 give their levels.
    // "VERBOSE", lowercase "debug3" and a missing entry all read as info with the label "Info".
    const Read reads[] = {
        {std::nullopt, LogLevel::info, QStringLiteral("Info")},
        {QStringLiteral("INFO"), LogLevel::info, QStringLiteral("Info")},
        {QStringLiteral("VERBOSE"), LogLevel::info, QStringLiteral("Info")},
        {QStringLiteral("DEBUG1"), LogLevel::debug1, QStringLiteral("Debug1")},
        {QStringLiteral("DEBUG2"), LogLevel::debug2, QStringLiteral("Debug2")},
        {QStringLiteral("DEBUG3"), LogLevel::debug3, QStringLiteral("Debug3")},
        {QStringLiteral("debug3"), LogLevel::info, QStringLiteral("Info")},
    };
    auto *profile = addProfile(QStringLiteral("p"));
    for (const Read &r : reads) {
        storeOption(*profile, QStringLiteral("LogLevel"), r.stored);
        EXPECT_EQ(profile->logLevel(), r.level) << r.stored.value_or(QStringLiteral("(missing)")).toStdString();
        EXPECT_EQ(profile->logLevelLabel(), r.label);
    }

    // Labels are matched regardless of case when written ("debug3" and "Debug1" store uppercase
    // texts), while "verbose" and an empty label both store "INFO".
    const std::pair<QString, QString> writes[] = {
        {QStringLiteral("debug3"), QStringLiteral("DEBUG3")}, {QStringLiteral("Debug1"), QStringLiteral("DEBUG1")},
        {QStringLiteral("verbose"), QStringLiteral("INFO")},  {QStringLiteral("Info"), QStringLiteral("INFO")},
        {QString(), QStringLiteral("INFO")},
    };
    for (const auto &[label, stored] : writes) {
        profile->setLogLevelLabel(label);
        EXPECT_EQ(profile->safeOptions().value(QStringLiteral("LogLevel")), stored) << label.toStdString();
    }
    // setLogLevel stores the same uppercase text as the matching label.
    profile->setLogLevel(LogLevel::debug2);
    EXPECT_EQ(profile->safeOptions().value(QStringLiteral("LogLevel")), QStringLiteral("DEBUG2"));
}

TEST_F(ProfileOptions, TextOptionsAreRemovedOnlyByNone)
{
    struct Option
    {
        QString key;
        std::optional<QString> (Profile::*get)() const;
        void (Profile::*set)(const std::optional<QString> &);
    };
    const Option options[] = {
        {QStringLiteral("BindAddress"), &Profile::bindAddress, &Profile::setBindAddress},
        {QStringLiteral("IdentityFile"), &Profile::identityFile, &Profile::setIdentityFile},
        {QStringLiteral("ProxyJump"), &Profile::proxyJump, &Profile::setProxyJump},
        {QStringLiteral("RemoteCommand"), &Profile::remoteCommand, &Profile::setRemoteCommand},
    };
    for (const Option &option : options) {
        auto *profile = addProfile(QStringLiteral("p"));
        // Snapshot taken before any write, to show at the end that removing the option leaves the
        // dictionary as it was.
        const TextDictionary before = profile->safeOptions();
        EXPECT_EQ((profile->*option.get)(), std::nullopt);
        (profile->*option.set)(QStringLiteral("value"));
        EXPECT_EQ((profile->*option.get)(), QStringLiteral("value"));
        (profile->*option.set)(QString());
        EXPECT_EQ((profile->*option.get)(), QString()) << "an empty text is kept";
        // The empty text is a value, not a removal; only nullopt removes the entry.
        EXPECT_TRUE(profile->safeOptions().contains(option.key));
        (profile->*option.set)(std::nullopt);
        EXPECT_EQ((profile->*option.get)(), std::nullopt);
        EXPECT_EQ(profile->safeOptions(), before) << "the other options stay";
    }
}

TEST_F(ProfileOptions, AWriteReplacesTheStoredOptionsAsOneChange)
{
    auto *profile = addProfile(QStringLiteral("p"));
    // The save clears pending changes, so changedValues below holds only what the one setter
    // wrote.
    view().save();
    QStringList heard;
    // heard collects the key of each valueChanged signal.
    QObject::connect(profile, &ostore::ManagedObject::valueChanged, [&heard](const QString &key) { heard << key; });
    profile->setProxyJump(QStringLiteral("jump"));
    // A write of one option rewrites the dictionary as a single change of key::options.
    EXPECT_EQ(heard.count(key::options), 1);
    EXPECT_EQ(profile->changedValues().keys(), QList<QString>{key::options});
}

TEST_F(ProfileOptions, LogFilePath)
{
    // The folder the default log paths lie in, cleaned so it compares with the expectations built
    // from it.
    const QString logs = QDir::cleanPath(AppGroupContainer::shared().tunnelLogsDirectoryURL().toLocalFile());
    struct Case
    {
        QString name;
        QString logFilePath;
        QString expected;
    };
    // Traces: an explicit path is kept as given. With none, the profile name plus ".log" goes in
    // the logs folder, with home shortened to "~". A plain "a/b" keeps its slash, while names
    // holding ".." have every slash turned into "_", so "../../x" gives ".._.._x.log". An empty
    // name gives "No Name.log".
    const Case cases[] = {
        {QStringLiteral("web"), QStringLiteral("~/my.log"), QStringLiteral("~/my.log")},
        {QStringLiteral("web"), QString(), tildeAbbreviated(logs + QStringLiteral("/web.log"))},
        {QStringLiteral("a/b"), QString(), tildeAbbreviated(logs + QStringLiteral("/a/b.log"))},
        {QString(), QString(), tildeAbbreviated(logs + QStringLiteral("/No Name.log"))},
        // A name never leads out of the log folder.
        {QStringLiteral("../../x"), QString(), tildeAbbreviated(logs + QStringLiteral("/.._.._x.log"))},
        {QStringLiteral("a/../../b"), QString(), tildeAbbreviated(logs + QStringLiteral("/a_.._.._b.log"))},
    };
    for (const Case &c : cases) {
        auto *profile = addProfile(c.name);
        profile->setLogFilePath(c.logFilePath);
        EXPECT_EQ(profile->currentLogFilePath(), c.expected) << c.name.toStdString();
    }
    // tildeAbbreviated replaces the home folder prefix with "~".
    EXPECT_EQ(tildeAbbreviated(userHomeDirectoryURL().toLocalFile() + QStringLiteral("/x.log")), QStringLiteral("~/x.log"));
}

TEST_F(ProfileOptions, IdentityFilesLieInTheirFolders)
{
    const auto &group = AppGroupContainer::shared();
    const QString keys = group.privateKeyURL().toLocalFile();
    const QString certificates = group.certificateURL().toLocalFile();
    struct Case
    {
        QString name;
        QString privateKey; // empty: no file
        QString certificate;
    };
    // Only a plain file name resolves, to that name in the keys folder and in the certificates
    // folder. An empty name, a relative path leading upward, an absolute path and ".." all give an
    // empty URL.
    const Case cases[] = {
        {QStringLiteral("id_ed25519"), keys + QStringLiteral("/id_ed25519"),
         certificates + QStringLiteral("/id_ed25519")},
        {QString(), {}, {}},
        {QStringLiteral(""), {}, {}},
        {QStringLiteral("../../.ssh/id_rsa"), {}, {}},
        {QStringLiteral("/etc/passwd"), {}, {}},
        {QStringLiteral(".."), {}, {}},
    };
    for (const Case &c : cases) {
        auto *profile = addProfile(QStringLiteral("p"));
        profile->setPrivateKeyName(c.name);
        profile->setCertificateName(c.name);
        // Both sides are cleaned so separators cannot make equal paths differ; cleanPath of an
        // empty string stays empty.
        EXPECT_EQ(QDir::cleanPath(profile->privateKeyURL().toLocalFile()), QDir::cleanPath(c.privateKey))
            << c.name.toStdString();
        EXPECT_EQ(QDir::cleanPath(profile->certificateURL().toLocalFile()), QDir::cleanPath(c.certificate))
            << c.name.toStdString();
    }
}

TEST_F(ProfileOptions, ForwardingsAndTagsInTheirOrder)
{
    auto *profile = addProfile(QStringLiteral("p"));
    EXPECT_TRUE(profile->sortedForwardings(false).empty());
    EXPECT_TRUE(profile->tagNames().isEmpty());
    // The second argument orders the forwardings, not the order of creation. The third argument,
    // false, makes a disabled forwarding.
    auto *second = addForwarding(profile, 2);
    auto *first = addForwarding(profile, 1, false);
    auto *third = addForwarding(profile, 3);
    EXPECT_EQ(profile->sortedForwardings(false), (std::vector<Forwarding *>{first, second, third}));
    // Passing true leaves out the disabled forwarding.
    EXPECT_EQ(profile->sortedForwardings(true), (std::vector<Forwarding *>{second, third}));

    for (const char *name : {"b", "B", "a"})
        profile->addTagsObject(addTag(QString::fromLatin1(name)));
    // A tag with no name is counted by sortedTags but left out of tagNames.
    profile->addTagsObject(addTag(QString()));
    EXPECT_EQ(profile->sortedTags().size(), 4u);
    EXPECT_EQ(profile->tagNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("B")}))
        << "the tag pane's order, whatever the case; tags without a name left out";
}

} // namespace

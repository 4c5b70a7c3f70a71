/*
 * Checks how Profile reads and writes its terminal settings in a profile that the fixture's
 * addProfile creates. Most settings are text entries in the dictionary under key::shellOptions.
 * The helpers storedMap and storeShellOption read and edit that dictionary directly, so a test can
 * plant raw stored text and check what the getter returns, or call a setter and look at the raw
 * text it left. The upload and download histories are stored differently, as JSON text in the
 * dictionary under key::infoDictionary. Each test starts from a profile that addProfile has just
 * made.
 */
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarn;
using namespace tarn::testing;

namespace {

using ProfileTerminalSettings = ProfileStoreTest;

// Returns the value stored under key as a dictionary. Any other alternative, a null value
// included, gives a one-entry map with a marker key instead. A comparison against the expected
// content then fails visibly rather than matching an empty map by chance.
QVariantMap storedMap(const Profile &profile, const QString &key)
{
    const ostore::Value value = profile.value(key);
    const auto *map = std::get_if<QVariantMap>(&value);
    return map ? *map : QVariantMap{{QStringLiteral("(not a dictionary)"), true}};
}

void storeShellOption(Profile &profile, const QString &name, const std::optional<QString> &text)
{
    QVariantMap map = storedMap(profile, key::shellOptions);
    // For a null value storedMap returned the marker map, so it is cleared here. A profile whose
    // shell options were never stored then starts from an empty dictionary rather than from the
    // marker entry.
    if (ostore::isNull(profile.value(key::shellOptions)))
        map.clear();
    // A present text, even an empty one, is stored as it is. nullopt removes the entry, so the
    // getter sees the setting as missing and falls back to its default.
    if (text)
        map.insert(name, *text);
    else
        map.remove(name);
    // The whole dictionary is written back, so the other entries already under shellOptions
    // survive the edit.
    profile.setValue(key::shellOptions, map);
}

TEST_F(ProfileTerminalSettings, ANewProfileReadsTheDefaults)
{
    // A profile that has just been added must report these values. The tag 1000 is also what
    // CloseOnExitTags reads for a missing entry or for "never".
    auto *profile = addProfile(QStringLiteral("p"));
    EXPECT_EQ(profile->declareTerminalAs(), QStringLiteral("xterm-256color"));
    EXPECT_EQ(profile->iconName(), QStringLiteral("default"));
    EXPECT_EQ(profile->closeOnExitTag(), 1000);
    EXPECT_FALSE(profile->deleteSendsControlH());
    EXPECT_TRUE(profile->allowApplicationKeypad());
    EXPECT_TRUE(profile->shouldSetLocale());
    EXPECT_FALSE(profile->isDefaultProfile());
    EXPECT_EQ(profile->workingDirectory(), std::nullopt);
    EXPECT_EQ(profile->runCommand(), std::nullopt);
    EXPECT_FALSE(profile->runCommandInsideShell());
    EXPECT_TRUE(profile->ordinaryUploadHistory().isEmpty());
    EXPECT_TRUE(profile->ordinaryDownloadHistory().isEmpty());
}

TEST_F(ProfileTerminalSettings, YesNoSettingsAreTrueOnlyForExactlyYes)
{
    // One row for each yes/no setting: its entry name in shellOptions, member pointers to its
    // getter and setter, and the value the getter gives when the entry is absent.
    struct Setting
    {
        QString key;
        bool (Profile::*get)() const;
        void (Profile::*set)(bool);
        bool missing;
    };
    const Setting settings[] = {
        {QStringLiteral("DeleteSendsControlH"), &Profile::deleteSendsControlH, &Profile::setDeleteSendsControlH, false},
        {QStringLiteral("AllowApplicationKeypad"), &Profile::allowApplicationKeypad, &Profile::setAllowApplicationKeypad,
         true},
        {QStringLiteral("ShouldSetLocale"), &Profile::shouldSetLocale, &Profile::setShouldSetLocale, true},
        {QStringLiteral("RunCommandInsideShell"), &Profile::runCommandInsideShell, &Profile::setRunCommandInsideShell,
         false},
        {QStringLiteral("IsDefaultProfile"), &Profile::isDefaultProfile, nullptr, false},
    };
    for (const Setting &s : settings) {
        // Each setting gets its own profile from addProfile, and all of that setting's reads and
        // writes run against it.
        auto *profile = addProfile(QStringLiteral("p"));
        // Only the exact lowercase text "yes" reads as true. Other spellings, "true" and an empty
        // string all read as false. A missing entry reads as the row's own default, which differs
        // between rows.
        const std::pair<std::optional<QString>, bool> reads[] = {
            {std::nullopt, s.missing},          {QStringLiteral("yes"), true},  {QStringLiteral("YES"), false},
            {QStringLiteral("Yes"), false},     {QStringLiteral("no"), false},  {QStringLiteral("true"), false},
            {QString(), false},
        };
        for (const auto &[stored, expected] : reads) {
            // The reads run in order on the same profile. A nullopt step removes the entry rather
            // than storing empty text.
            storeShellOption(*profile, s.key, stored);
            EXPECT_EQ((profile->*s.get)(), expected)
                << s.key.toStdString() << " = " << stored.value_or(QStringLiteral("(missing)")).toStdString();
        }
        // A row without a setter, as for IsDefaultProfile, is only checked for reading.
        if (!s.set)
            continue;
        (profile->*s.set)(true);
        // The setters store the words "yes" and "no", which are also the texts the reader accepts,
        // so a written value reads back unchanged.
        EXPECT_EQ(storedMap(*profile, key::shellOptions).value(s.key), QVariant(QStringLiteral("yes")));
        (profile->*s.set)(false);
        EXPECT_EQ(storedMap(*profile, key::shellOptions).value(s.key), QVariant(QStringLiteral("no")));
    }
}

TEST_F(ProfileTerminalSettings, CloseOnExitTags)
{
    auto *profile = addProfile(QStringLiteral("p"));
    // Only the three exact words map to tags. "onlyExitedCleanly" gives 1001 and "always" gives
    // 1002, while a missing entry, "never", a different case such as "Always" and unknown text all
    // give 1000.
    const std::pair<std::optional<QString>, int> reads[] = {
        {std::nullopt, 1000},
        {QStringLiteral("never"), 1000},
        {QStringLiteral("onlyExitedCleanly"), 1001},
        {QStringLiteral("always"), 1002},
        {QStringLiteral("Always"), 1000},
        {QStringLiteral("sometimes"), 1000},
    };
    for (const auto &[stored, tag] : reads) {
        storeShellOption(*profile, QStringLiteral("CloseOnExit"), stored);
        EXPECT_EQ(profile->closeOnExitTag(), tag) << stored.value_or(QStringLiteral("(missing)")).toStdString();
    }
    // Writing maps 1000, 1001 and 1002 back to their words. Any other tag, such as 5, 1003 or -1,
    // is stored as "never", which in turn reads back as 1000.
    const std::pair<int, QString> writes[] = {
        {1002, QStringLiteral("always")}, {1001, QStringLiteral("onlyExitedCleanly")}, {1000, QStringLiteral("never")},
        {5, QStringLiteral("never")},     {1003, QStringLiteral("never")},             {-1, QStringLiteral("never")},
    };
    for (const auto &[tag, stored] : writes) {
        profile->setCloseOnExitTag(tag);
        EXPECT_EQ(storedMap(*profile, key::shellOptions).value(QStringLiteral("CloseOnExit")), QVariant(stored))
            << tag;
    }
}

TEST_F(ProfileTerminalSettings, TextSettings)
{
    auto *profile = addProfile(QStringLiteral("p"));
    profile->setDeclareTerminalAs(QStringLiteral("my-term"));
    profile->setIconName(QStringLiteral("not an icon"));
    EXPECT_EQ(profile->declareTerminalAs(), QStringLiteral("my-term")) << "no check against the lists";
    EXPECT_EQ(profile->iconName(), QStringLiteral("not an icon"));

    struct Setting
    {
        QString key;
        std::optional<QString> (Profile::*get)() const;
        void (Profile::*set)(const std::optional<QString> &);
    };
    const Setting settings[] = {
        {QStringLiteral("WorkingDirectory"), &Profile::workingDirectory, &Profile::setWorkingDirectory},
        {QStringLiteral("RunCommand"), &Profile::runCommand, &Profile::setRunCommand},
    };
    // Each optional text setting has three states. A text reads back as given. An empty text reads
    // back as empty rather than missing. nullopt removes the entry from shellOptions altogether.
    for (const Setting &s : settings) {
        (profile->*s.set)(QStringLiteral("~/src"));
        EXPECT_EQ((profile->*s.get)(), QStringLiteral("~/src"));
        (profile->*s.set)(QString());
        EXPECT_EQ((profile->*s.get)(), QString());
        (profile->*s.set)(std::nullopt);
        EXPECT_EQ((profile->*s.get)(), std::nullopt);
        EXPECT_FALSE(storedMap(*profile, key::shellOptions).contains(s.key));
    }
    EXPECT_EQ(storedMap(*profile, key::shellOptions).value(QStringLiteral("DeclareTerminalAs")),
              QVariant(QStringLiteral("my-term")))
        << "other settings stay";
}

TEST_F(ProfileTerminalSettings, TheDefaultProfileIsPinnedAndStaysPinned)
{
    auto *profile = addProfile(QStringLiteral("p"));
    profile->setPriority(3);
    profile->setIsDefaultProfile(true);
    EXPECT_TRUE(profile->isDefaultProfile());
    EXPECT_TRUE(profile->pinned());
    // Clearing the default flag leaves pinned() true, so a profile that stops being the default
    // stays pinned.
    profile->setIsDefaultProfile(false);
    EXPECT_FALSE(profile->isDefaultProfile());
    EXPECT_TRUE(profile->pinned());
}

TEST_F(ProfileTerminalSettings, LocalShell)
{
    // Only the exact address "/dev/tty" counts as a local shell. A trailing space, a different
    // case, a host name or an empty address do not.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("/dev/tty"), true},  {QStringLiteral("/dev/tty "), false}, {QStringLiteral("/dev/TTY"), false},
        {QStringLiteral("example.org"), false}, {QString(), false},
    };
    for (const auto &[address, local] : cases) {
        // addProfile takes the address as its second argument, and each case gets a profile of its
        // own.
        auto *profile = addProfile(QStringLiteral("p"), address);
        EXPECT_EQ(profile->isLocalShell(), local) << address.toStdString();
    }
}

TEST_F(ProfileTerminalSettings, HistoriesKeepTheNewestTwentyAsCompactJson)
{
    QStringList paths;
    // Twenty-five paths go in. Only the first twenty, indexes 0 to 19, are kept, so the front of
    // the list is the part that survives.
    for (int i = 0; i < 25; ++i)
        paths.append(u"/data/file " % QString::number(i));
    auto *profile = addProfile(QStringLiteral("p"));
    profile->setOrdinaryUploadHistory(paths);
    EXPECT_EQ(profile->ordinaryUploadHistory(), paths.mid(0, 20));
    EXPECT_TRUE(profile->ordinaryDownloadHistory().isEmpty()) << "the other history is apart";

    profile->setOrdinaryDownloadHistory({QStringLiteral("/a"), QStringLiteral("b \"c\"")});
    // The stored form is compact JSON text with no spaces after commas, and the quotes inside a
    // path are escaped.
    EXPECT_EQ(storedMap(*profile, key::infoDictionary).value(QStringLiteral("OrdinaryDownloadHistory")),
              QVariant(QStringLiteral(R"(["/a","b \"c\""])")));
    EXPECT_EQ(profile->ordinaryUploadHistory(), paths.mid(0, 20)) << "writing one keeps the other";

    // An empty list is stored as "[]" rather than removing the entry.
    profile->setOrdinaryDownloadHistory({});
    EXPECT_EQ(storedMap(*profile, key::infoDictionary).value(QStringLiteral("OrdinaryDownloadHistory")),
              QVariant(QStringLiteral("[]")));
}

TEST_F(ProfileTerminalSettings, StoredHistoriesReadAsTexts)
{
    // Stored JSON is read leniently. Numbers and booleans become their text, while null, objects
    // and nested arrays become empty strings. A root that is not an array, or text that is not
    // JSON, gives an empty list.
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral(R"(["/a","/b"])"), {QStringLiteral("/a"), QStringLiteral("/b")}},
        {QStringLiteral(R"([1, 2.5, true, false, null, {"x":1}, ["y"]])"),
         {QStringLiteral("1"), QStringLiteral("2.5"), QStringLiteral("true"), QStringLiteral("false"), QString(),
          QString(), QString()}},
        {QStringLiteral(R"({"a":"b"})"), {}},
        {QStringLiteral("\"/a\""), {}},
        {QStringLiteral("not json"), {}},
        {QString(), {}},
    };
    auto *profile = addProfile(QStringLiteral("p"));
    for (const auto &[stored, expected] : cases) {
        // Each case replaces the whole infoDictionary with a map that holds only the upload entry.
        profile->setValue(key::infoDictionary, QVariantMap{{QStringLiteral("OrdinaryUploadHistory"), stored}});
        EXPECT_EQ(profile->ordinaryUploadHistory(), expected) << stored.toStdString();
    }
    // A null infoDictionary reads as an empty history, and the setter can still write into it
    // afterwards.
    profile->setValue(key::infoDictionary, ostore::Value());
    EXPECT_TRUE(profile->ordinaryUploadHistory().isEmpty());
    profile->setOrdinaryUploadHistory({QStringLiteral("/x")});
    EXPECT_EQ(profile->ordinaryUploadHistory(), QStringList{QStringLiteral("/x")});
}

TEST_F(ProfileTerminalSettings, BuiltinLists)
{
    // The list of terminal types is fixed, in this exact order.
    EXPECT_EQ(Profile::builtinTermTypes(),
              (QStringList{QStringLiteral("ansi"), QStringLiteral("dtterm"), QStringLiteral("nsterm"),
                           QStringLiteral("rxvt"), QStringLiteral("vt52"), QStringLiteral("vt100"),
                           QStringLiteral("vt102"), QStringLiteral("xterm"), QStringLiteral("xterm-16color"),
                           QStringLiteral("xterm-256color")}));
    const QStringList &icons = Profile::builtinIconNames();
    // There are forty-five icon names: "default" comes first and the rest are sorted, which the
    // is_sorted check from index 1 enforces.
    ASSERT_EQ(icons.size(), 45);
    EXPECT_EQ(icons.front(), QStringLiteral("default"));
    EXPECT_TRUE(std::is_sorted(icons.begin() + 1, icons.end()));
    EXPECT_EQ(icons[1], QStringLiteral("apache"));
    EXPECT_EQ(icons[36], QStringLiteral("sql server"));
    EXPECT_EQ(icons.back(), QStringLiteral("windows"));
    // Comparing the addresses checks that each call returns a reference to one and the same list
    // object.
    EXPECT_EQ(&icons, &Profile::builtinIconNames()) << "made once";
}

} // namespace

/*
 * Tests the backup module's export and import end to end against a real profile store.
 * ScriptedPanels stands in for the file panels and alerts: it hands out preset paths and records
 * every proposed name, error and result, and ScriptedImportingAlerts answers the duplicate
 * questions. The Backup fixture writes input files into a temporary folder and reads the store
 * file back through a fresh ProfileStack, so each check covers what was saved and not only what
 * the view context holds. Parameterised tables cover the accepted file forms, unreadable files,
 * values that fail the save, values ssh would refuse, imports stopped part-way and the wording of
 * the result counts.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "Misc/Bundle.h"
#include "Misc/JsonWriter.h"
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/model/ScriptedImportingAlert.h"
#include "StallingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Replaces the panels the backup module shows. Each choice returns the path set by the test, and
// each message is recorded so that the test can compare it afterwards.
class ScriptedPanels : public BackupPanels
{
public:
    // Records the name the module proposes, then returns exportPath as the panel's answer; a
    // nullopt here means the panel gives no path.
    std::optional<QString> chooseExportFile(const QString &proposedName) override
    {
        proposedNames.append(proposedName);
        return exportPath;
    }
    // Counts how often the import panel was opened and returns importPath as its answer.
    std::optional<QString> chooseImportFile() override
    {
        ++importPanels;
        return importPath;
    }
    void showError(const QString &message) override { errors.append(message); }
    // Folds the outcome, the message and the informative text into one "imported|…|…" or
    // "failed|…|…" string, so one comparison checks all three.
    void showImportResult(bool imported, const QString &message, const QString &informativeText) override
    {
        results.append((imported ? QStringLiteral("imported|") : QStringLiteral("failed|")) + message + u'|'
                       + informativeText);
    }

    std::optional<QString> exportPath;
    std::optional<QString> importPath;
    QStringList proposedNames;
    int importPanels = 0;
    QStringList errors;
    QStringList results;
};

class Backup : public ProfileStoreTest
{
protected:
    QString file(const QString &name) const { return m_files.filePath(name); }
    // Returns the full path even when the open fails; that failure is reported through EXPECT_TRUE
    // and leaves the test running.
    QString writeFile(const QString &name, const QByteArray &data) const
    {
        QFile out(file(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(data);
        return out.fileName();
    }
    // A file that cannot be opened reads as an empty array, so a check on its content fails
    // instead of throwing.
    static QByteArray readFile(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Every profile of the store file as written, read through a fresh stack: what a later run would find.
    QStringList savedProfiles()
    {
        // A second stack on the same store file sees only what was saved, never the view context's
        // pending changes.
        ProfileStack fresh(storePath());
        QStringList lines;
        // A failed fetch gives no lines rather than a crash; the lines are sorted so the
        // comparison ignores fetch order.
        for (const Profile *profile : Profile::allTunnels(&fresh.viewContext()).value_or(std::vector<Profile *>{}))
            lines.append(QString::fromUtf8(QJsonDocument(exportJSON(*profile)).toJson(QJsonDocument::Compact)));
        lines.sort();
        return lines;
    }

    ScriptedImportingAlerts alerts;
    ScriptedPanels panels;

private:
    QTemporaryDir m_files;
};

// The written document follows the order of the list passed in, not the order in which the
// profiles were stored.
TEST_F(Backup, ExportWritesThePrettyDocumentInTheGivenOrder)
{
    Profile *first = addProfile(QStringLiteral("first"));
    Profile *second = addProfile(QStringLiteral("second"));
    view().save();
    panels.exportPath = file(QStringLiteral("backup.tarnssh"));

    // second goes before first, so the check below can tell the passed order apart from the order
    // of creation.
    test::exportProfiles({second, first}, panels);

    // The name proposed to the panel is the local date and time without an extension.
    ASSERT_EQ(panels.proposedNames.size(), 1);
    // The panel adds the extension.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"))
                    .match(panels.proposedNames.front())
                    .hasMatch())
        << panels.proposedNames.front().toStdString();
    EXPECT_TRUE(panels.errors.isEmpty());
    const QByteArray data = readFile(*panels.exportPath);
    // Four spaces before the first key show that the document is indented, not compact.
    EXPECT_TRUE(data.contains("\n    \"appID\"")) << "pretty printed";
    const QJsonObject document = QJsonDocument::fromJson(data).object();
    // The identity fields are taken from the running bundle's identifier and version.
    EXPECT_EQ(document.value(QStringLiteral("appID")).toString(), *Bundle::main().bundleIdentifier());
    EXPECT_EQ(document.value(QStringLiteral("appVersion")).toString(), *Bundle::main().bundleVersion());
    const QJsonArray profiles = document.value(QStringLiteral("profiles")).toArray();
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles.at(0).toObject(), exportJSON(*second));
    EXPECT_EQ(profiles.at(1).toObject(), exportJSON(*first));
}

// The export is written as a stream; it must give the bytes Qt writes for the same document as a tree of values,
// on a library with unicode, escapes, both forms of the dictionaries, numbers of every size and empty lists.
TEST_F(Backup, TheStreamedExportIsTheDocumentQtWrites)
{
    // The name mixes an apostrophe, quotes, a backslash, a tab, a character outside the BMP and
    // CJK text, all of which the writer must escape or keep exactly as Qt does.
    Profile *web = addProfile(u"Zoë's \"web\" \\ server\t😀 東京"_qs, u"web.example.org"_qs);
    web->setUser(u"rené"_qs);
    // Control characters, DEL, U+2028, a slash, markup and a lone high surrogate (0xD800) test how
    // the writer handles text that needs escaping or is not valid UTF-16.
    web->setNote(u"line one\nline two\r\u0001\u007f \u2028 / <b>"_qs + QChar(0xD800));
    web->setPort(2222);
    web->setPinned(true);
    web->setLogFilePath(u"/tmp/Ünïcode log.txt"_qs);
    web->setSafeOptions({{u"ServerAliveInterval"_qs, u"15"_qs}, {u"ExitOnForwardFailure"_qs, u"yes"_qs}});
    web->setValue(key::shellOptions, QVariantMap{{u"Ünicode Key"_qs, u"värde"_qs}});
    // The dictionary holds a 64-bit integer (10^16) beside the double 1e16, a fraction, a whole
    // double (3.0), a boolean, a null, a list, a nested map and non-ASCII keys, so each number
    // form and nesting level must be written as Qt writes it.
    web->setValue(key::infoDictionary, QVariantMap{{u"count"_qs, qint64(10000000000000000)},
                                                   {u"ratio"_qs, 0.1},
                                                   {u"big"_qs, 1e16},
                                                   {u"whole"_qs, 3.0},
                                                   {u"on"_qs, true},
                                                   {u"nothing"_qs, QVariant()},
                                                   {u"list"_qs, QVariantList{1, u"two"_qs, QVariantMap()}},
                                                   {u"nested"_qs, QVariantMap{{u"b"_qs, 1}, {u"a"_qs, u"x"_qs}}},
                                                   {QString::fromUcs4(U"\U0001F600"), 1},
                                                   {QString(QChar(0xFF21)), 2},
                                                   {u"Zeta"_qs, u"upper case first"_qs}});
    web->setTags({u"prod"_qs, u"Ünïcode tag"_qs, u"quote \" tag"_qs});
    auto *local = addForwarding(web, 0);
    local->setBindPort(8080);
    local->setTargetAddress(u"localhost"_qs);
    local->setTargetPort(80);
    local->setNote(u"metrics “quoted”"_qs);
    // The dynamic forwarding keeps a target address that the expected tree, taken from exportJSON,
    // decides whether to write, so the streamed output must make the same choice.
    auto *dynamic = addForwarding(web, 1, false);
    dynamic->setType(ForwardingType::dynamic);
    dynamic->setBindAddress(u"127.0.0.1"_qs);
    dynamic->setBindPort(1080);
    dynamic->setTargetAddress(u"dropped"_qs);
    auto *remote = addForwarding(web, 2);
    remote->setType(ForwardingType::remote);
    remote->setBindPort(9000);

    Profile *archived = addProfile(u"archived"_qs, u"old.example.org"_qs);
    // Options stored as JSON bytes and shell options stored as bytes that are not JSON cover the
    // second form the dictionaries can take.
    archived->setValue(key::options, QByteArray(R"({"Compression":"yes","Port":22,"Ünï":"ok"})"));
    archived->setValue(key::shellOptions, QByteArray("not json"));
    // An empty name and an empty options map test the empty cases.
    Profile *bare = addProfile(u""_qs, u"bare.example.org"_qs);
    bare->setValue(key::options, QVariantMap());
    const std::vector<Profile *> profiles = {web, archived, bare};

    QJsonArray entries;
    for (const Profile *profile : profiles)
        entries.append(exportJSON(*profile));
    const QJsonObject tree{{u"appID"_qs, *Bundle::main().bundleIdentifier()},
                           {u"appVersion"_qs, *Bundle::main().bundleVersion()},
                           {u"profiles"_qs, entries}};
    // The expected bytes come from the same profiles, rendered by Qt as one tree.
    const QByteArray expected = QJsonDocument(tree).toJson(QJsonDocument::Indented);

    panels.exportPath = file(QStringLiteral("streamed.tarnssh"));
    test::exportProfiles(profiles, panels);
    EXPECT_TRUE(panels.errors.isEmpty()) << panels.errors.join(u'\n').toStdString();
    EXPECT_EQ(readFile(*panels.exportPath).toStdString(), expected.toStdString());

    QByteArray compact;
    // The writer, constructed as here, must also match Qt's compact output for a single profile.
    JsonWriter compactWriter(compact, true);
    writeExportJSON(*web, compactWriter);
    EXPECT_EQ(compact.toStdString(), QJsonDocument(exportJSON(*web)).toJson(QJsonDocument::Compact).toStdString());
}

// The document is built a part of the profiles per turn of the main loop: a profile deleted before its part is
// reached is left out, never written from a deleted object.
TEST_F(Backup, AProfileDeletedWhileTheExportRunsIsLeftOut)
{
    std::vector<Profile *> profiles;
    for (int i = 0; i < 3 * int(BackupModule::partSize(0)); ++i)
        profiles.push_back(addProfile(QStringLiteral("p%1").arg(i)));
    view().save();
    panels.exportPath = file(QStringLiteral("backup.tarnssh"));

    const auto run = BackupModule::shared().startExport(profiles, panels);
    ASSERT_TRUE(run);
    // The run must still be going right after it starts, otherwise the deletion below would come
    // too late to test anything.
    ASSERT_FALSE(run->isFinished()) << "the export was built in one go";
    // The last profile lies in the third part, which has not been written yet.
    view().deleteObject(profiles.back());
    view().save();
    // The main loop is turned until the run ends, for up to one minute.
    ASSERT_TRUE(test::waitUntil([&run] { return run->isFinished(); }, std::chrono::minutes(1)));

    EXPECT_TRUE(panels.errors.isEmpty());
    const QJsonArray written =
        QJsonDocument::fromJson(readFile(*panels.exportPath)).object().value(QStringLiteral("profiles")).toArray();
    // One entry fewer than the profiles passed, and the last one written is the profile just
    // before the deleted one, so everything before the gap is kept in order.
    ASSERT_EQ(written.size(), qsizetype(profiles.size()) - 1);
    EXPECT_EQ(written.last().toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("p%1").arg(profiles.size() - 2));
}

// The earlier file of 100,000 bytes is larger than the new export, so a smaller file that parses
// as a whole object shows the old bytes were replaced, not overwritten in place.
TEST_F(Backup, ExportReplacesAnEarlierFileWholeAndReportsAFailedWrite)
{
    Profile *profile = addProfile(QStringLiteral("only"));
    view().save();
    const QString path = writeFile(QStringLiteral("old.tarnssh"), QByteArray(100000, 'x'));
    panels.exportPath = path;
    test::exportProfiles({profile}, panels);
    EXPECT_TRUE(panels.errors.isEmpty());
    EXPECT_LT(readFile(path).size(), 100000);
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(path)).isObject());

    // A path inside a folder that does not exist makes the write fail, and exactly one error names
    // the file.
    panels.exportPath = file(QStringLiteral("missing folder/backup.tarnssh"));
    test::exportProfiles({profile}, panels);
    ASSERT_EQ(panels.errors.size(), 1);
    EXPECT_TRUE(panels.errors.front().contains(QStringLiteral("backup.tarnssh"))) << panels.errors.front().toStdString();
}

// A write stopped between its parts (the export's Cancel) leaves neither a partial file nor a changed earlier one,
// and no temporary file beside them.
TEST_F(Backup, AWriteStoppedOnTheWayLeavesNothingBehind)
{
    const QByteArray data(3 * 1024 * 1024 + 5, 'd');
    const QString earlier = writeFile(QStringLiteral("earlier.tarnssh"), "earlier");
    const QStringList filesBefore = QDir(QFileInfo(earlier).path()).entryList(QDir::Files | QDir::Hidden);
    // The same stop is checked for a new file and for one that already exists.
    for (const QString &path : {file(QStringLiteral("new.tarnssh")), earlier}) {
        SCOPED_TRACE(path.toStdString());
        std::vector<qint64> asked;
        const auto error = BackupModule::writeExportFile(path, data, [&asked](qint64 written) {
            asked.push_back(written);
            return written < 2 * 1024 * 1024;
        });
        EXPECT_FALSE(error);
        EXPECT_EQ(asked, (std::vector<qint64>{0, 1024 * 1024, 2 * 1024 * 1024}));
    }
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("new.tarnssh"))));
    EXPECT_EQ(readFile(earlier), QByteArray("earlier"));
    // Hidden files are listed too, so a temporary file left beside the target would show up here.
    EXPECT_EQ(QDir(QFileInfo(earlier).path()).entryList(QDir::Files | QDir::Hidden), filesBefore);

    // Carried on to the end, the file is whole; the last question comes with every byte written.
    std::vector<qint64> asked;
    // With a callback that always answers true, the last question reports the full size, 3 MiB +
    // 5.
    EXPECT_FALSE(BackupModule::writeExportFile(earlier, data, [&asked](qint64 written) {
        asked.push_back(written);
        return true;
    }));
    EXPECT_EQ(readFile(earlier), data);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), data.size());
}

// A write that fails says why in words the user can act on, not the device's "Unknown error".
TEST_F(Backup, AWriteThatFailsSaysWhyInTheUsersWords)
{
    // Data larger than one part makes the write go through several of them before the disk reports
    // full.
    const QByteArray data(3 * 1024 * 1024, 'd');
    // A full disk needs a FUSE mount of its own; without /dev/fuse that case is left out.
    if (test::StallingFolder::isAvailable()) {
        test::StallingFolder disk;
        ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.errorString());
        // The folder is made writable again right after the write, before any assertion can end
        // the test.
        disk.setFull(true);
        const auto error = BackupModule::writeExportFile(disk.path() + QStringLiteral("/backup.tarnssh"), data, {});
        disk.setFull(false);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, QStringLiteral("The file “backup.tarnssh” could not be written: the disk is full (or the "
                                         "user's disk quota is used up): free some space and try again"));
        // The failed write leaves no file at all behind it, hidden ones included.
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nothing left behind";
    }
    // The super-user writes anywhere: a folder's mode keeps only others out.
    if (::geteuid() != 0) {
        const QString folder = file(QStringLiteral("read-only"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Read and search only for the owner; write permission is restored at once, before any
        // assertion can end the test, so the temporary folder can still be removed.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        const auto error = BackupModule::writeExportFile(folder + QStringLiteral("/backup.tarnssh"), data, {});
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->endsWith(QStringLiteral("there is no permission to write there: check the permissions of "
                                                   "the file and its folder")))
            << qPrintable(*error);
    }
}

// No path from the panel ends without a file and without an error; the panel is still asked once.
TEST_F(Backup, ExportWithoutAProgramIdentityOrPathEndsSilently)
{
    Profile *profile = addProfile(QStringLiteral("only"));
    panels.exportPath = std::nullopt;
    test::exportProfiles({profile}, panels);
    EXPECT_EQ(panels.proposedNames.size(), 1);

    const Bundle running = Bundle::main();
    // A bundle with a version but no identifier makes the export stop before any panel opens; the
    // running bundle is restored before the checks.
    Bundle::setMain(Bundle(QVariantMap{{QLatin1String(Bundle::versionKey), QStringLiteral("1")}}));
    panels.exportPath = file(QStringLiteral("never.tarnssh"));
    test::exportProfiles({profile}, panels);
    Bundle::setMain(running);
    EXPECT_EQ(panels.proposedNames.size(), 1) << "no panel without an identifier";
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("never.tarnssh"))));
    EXPECT_TRUE(panels.errors.isEmpty());
}

// One file form: its name, its bytes and the sorted names it should import.
struct FileFormCase
{
    const char *label;
    const char *fileName;
    const char *content;
    QStringList imported; // names of the new profiles, sorted; empty: nothing imported and no alert
};

void PrintTo(const FileFormCase &c, std::ostream *os)
{
    *os << c.label;
}

class FileForms : public Backup, public ::testing::WithParamInterface<FileFormCase>
{
};

// Only the chosen array of entries is imported, whatever the file's extension.
TEST_P(FileForms, AreReadFromTheFirstArrayOfEntries)
{
    const FileFormCase &c = GetParam();
    panels.importPath = writeFile(QString::fromUtf8(c.fileName), QByteArray(c.content));

    const bool imported = test::importProfiles(panels, &view());

    // importProfiles returns true only when at least one profile was imported.
    EXPECT_EQ(imported, !c.imported.isEmpty());
    EXPECT_TRUE(panels.errors.isEmpty()) << panels.errors.join(u'\n').toStdString();
    EXPECT_EQ(panels.results.size(), c.imported.isEmpty() ? 0 : 1);
    QStringList names = namesOf(Profile::allTunnels(&view()));
    names.sort();
    EXPECT_EQ(names, c.imported);
}

// PROFILE writes an entry with "address" and HOST one with "ssh_host", the two shapes of entry the
// import takes.
#define PROFILE(name) R"({"name":")" name R"(","address":"a.example.org","forwardings":[]})"
#define HOST(name) R"({"name":")" name R"(","ssh_host":"h.example.org","forwardings":[]})"

// When both arrays are present, "hosts" is taken before "profiles"; a "hosts" that is not an array
// is passed over in favour of "profiles"; a root array is read as the list of entries.
INSTANTIATE_TEST_SUITE_P(
    Table, FileForms,
    ::testing::Values(
        FileFormCase{"RootArrayInJson", "list.json", "[" PROFILE("a") "," HOST("b") "]",
                     {QStringLiteral("a"), QStringLiteral("b")}},
        FileFormCase{"HostsInTxt", "hosts.txt", R"({"hosts":[)" HOST("h1") "," HOST("h2") "]}",
                     {QStringLiteral("h1"), QStringLiteral("h2")}},
        FileFormCase{"ProfilesInTarnssh", "backup.tarnssh",
                     R"({"appID":"x","appVersion":"1","profiles":[)" PROFILE("p") "]}", {QStringLiteral("p")}},
        FileFormCase{"HostsBeforeProfiles", "both.json",
                     R"({"profiles":[)" PROFILE("p") R"(],"hosts":[)" HOST("h") "]}", {QStringLiteral("h")}},
        FileFormCase{"HostsNotAnArrayFallsToProfiles", "fallback.json",
                     R"({"hosts":{},"profiles":[)" PROFILE("p") "]}", {QStringLiteral("p")}}),
    [](const auto &info) { return std::string(info.param.label); });

#undef PROFILE
#undef HOST

// One unreadable or unusable input file, or a path with no file behind it.
struct BadFileCase
{
    const char *label;
    const char *fileName; // nullptr: a file that does not exist
    QByteArray content;
};

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.label;
}

class BadFiles : public Backup, public ::testing::WithParamInterface<BadFileCase>
{
};

// Every bad file gives exactly one error naming the file, no result, no pending change, and a
// saved store identical to the one before.
TEST_P(BadFiles, GiveAClearErrorAndChangeNothing)
{
    const BadFileCase &c = GetParam();
    addProfile(QStringLiteral("kept"));
    view().save();
    const QStringList before = savedProfiles();
    panels.importPath = c.fileName ? writeFile(QString::fromUtf8(c.fileName), c.content)
                                   : file(QStringLiteral("absent.json"));

    EXPECT_FALSE(test::importProfiles(panels, &view()));

    ASSERT_EQ(panels.errors.size(), 1);
    EXPECT_TRUE(panels.errors.front().contains(QFileInfo(*panels.importPath).fileName()))
        << panels.errors.front().toStdString();
    EXPECT_TRUE(panels.results.isEmpty());
    EXPECT_FALSE(view().hasChanges());
    EXPECT_EQ(savedProfiles(), before);
}

// A file with no entries to import, an empty list included, counts as a bad file and gets an
// error.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    ::testing::Values(BadFileCase{"Missing", nullptr, {}},
                      BadFileCase{"Empty", "empty.json", {}},
                      BadFileCase{"Truncated", "cut.tarnssh", R"({"profiles":[{"name":"x","address":)"},
                      BadFileCase{"NotJson", "notes.txt", "host alpha\n  port 22\n"},
                      BadFileCase{"BinaryNoise", "noise.json", QByteArray("\x00\xff\xfe{[\x01", 6)},
                      BadFileCase{"TrailingGarbage", "trail.json", R"([] [])"},
                      BadFileCase{"ScalarRoot", "scalar.json", "42"},
                      // Nothing to import says so, and why, rather than ending without a word.
                      BadFileCase{"SingleProfileObject", "single.json",
                                  R"({"name":"p","address":"a.example.org","forwardings":[]})"},
                      BadFileCase{"NoArrayOfEntries", "none.json", R"({"profiles":{"p":1},"hosts":"h"})"},
                      BadFileCase{"EmptyList", "empty-list.tarnssh", R"({"profiles":[]})"},
                      BadFileCase{"EmptyRootList", "empty-root.json", "[]"}),
    [](const auto &info) { return std::string(info.param.label); });

// 100 MB: a note that never ends, and then the same note closed, which imports as a plain long note.
TEST_F(Backup, HugeFilesFailCleanlyOrImportWhole)
{
    const QByteArray head = R"({"profiles":[{"name":"huge","address":"h","forwardings":[],"note":")";
    QByteArray data = head + QByteArray(100 * 1024 * 1024, 'n');
    panels.importPath = writeFile(QStringLiteral("huge.json"), data);
    EXPECT_FALSE(test::importProfiles(panels, &view()));
    ASSERT_EQ(panels.errors.size(), 1);
    EXPECT_TRUE(savedProfiles().isEmpty());

    data += R"("}]})";
    panels.importPath = writeFile(QStringLiteral("huge.json"), data);
    EXPECT_TRUE(test::importProfiles(panels, &view()));
    // The error count stays at the one from the first file, so the closed file adds no error.
    EXPECT_EQ(panels.errors.size(), 1);
    ASSERT_NE(Profile::named(QStringLiteral("huge"), &view()), nullptr);
    EXPECT_EQ(Profile::named(QStringLiteral("huge"), &view())->note().size(), 100 * 1024 * 1024);
}

// An entry whose value passes the entry checks but fails the save.
struct BadValueCase
{
    const char *label;
    const char *entry; // imported beside a sound entry and a replacement of the stored profile
};

void PrintTo(const BadValueCase &c, std::ostream *os)
{
    *os << c.label;
}

class BadValues : public Backup, public ::testing::WithParamInterface<BadValueCase>
{
};

// A value that does not fit its attribute fails the save: the whole import is rolled back and reported, and the
// stored profile that the same file would have replaced stays as it was.
TEST_P(BadValues, FailTheSaveWhichIsRolledBackAndReported)
{
    const BadValueCase &c = GetParam();
    Profile *stored = addProfile(QStringLiteral("stored"));
    view().save();
    const QStringList before = savedProfiles();
    QJsonObject replacement{{QStringLiteral("uuid"), stored->uuid().toString(QUuid::WithoutBraces)},
                            {QStringLiteral("name"), QStringLiteral("replaced")},
                            {QStringLiteral("address"), QStringLiteral("r.example.org")},
                            {QStringLiteral("forwardings"), QJsonArray{}}};
    const QJsonArray entries{replacement, json(R"({"name":"sound","address":"s","forwardings":[]})"), json(c.entry)};
    panels.importPath = writeFile(QStringLiteral("bad.json"), QJsonDocument(entries).toJson());
    alerts.answer(ImportingAlert::replace);

    EXPECT_FALSE(test::importProfiles(panels, &view()));

    ASSERT_EQ(panels.errors.size(), 1);
    EXPECT_TRUE(panels.errors.front().contains(QStringLiteral("could not be saved")))
        << panels.errors.front().toStdString();
    EXPECT_TRUE(panels.results.isEmpty());
    EXPECT_FALSE(view().hasChanges());
    EXPECT_EQ(stored->name(), QStringLiteral("stored"));
    EXPECT_EQ(namesOf(Profile::allTunnels(&view())), QStringList{QStringLiteral("stored")});
    EXPECT_EQ(savedProfiles(), before);
}

// Each case is sized past what its attribute holds: 40,000 and 70,000 exceed 16 bits, 1.5 is not
// whole, and the options and user are given with the wrong kind of value.
INSTANTIATE_TEST_SUITE_P(
    Table, BadValues,
    ::testing::Values(
        BadValueCase{"PriorityBeyond16Bits", R"({"name":"x","address":"x","priority":40000,"forwardings":[]})"},
        BadValueCase{"FractionalRetries", R"({"name":"x","address":"x","retryAttempts":1.5,"forwardings":[]})"},
        BadValueCase{"OptionsAsText", R"({"name":"x","address":"x","options":"Compression yes","forwardings":[]})"},
        BadValueCase{"NameAsNumberInsideTheAttributes", R"({"name":"x","address":"x","user":7,"forwardings":[]})"},
        BadValueCase{"HostRetriesBeyond16Bits",
                     R"({"name":"x","ssh_host":"x","connection_attempts":70000,"forwardings":[]})"}),
    [](const auto &info) { return std::string(info.param.label); });

// The import's warnings, kept while the object lives.
class CapturedWarnings
{
public:
    CapturedWarnings() { m_previous = qInstallMessageHandler(&CapturedWarnings::record); }
    ~CapturedWarnings()
    {
        qInstallMessageHandler(m_previous);
        // Emptied on destruction so that the next test starts with no lines.
        lines().clear();
    }
    CapturedWarnings(const CapturedWarnings &) = delete;
    CapturedWarnings &operator=(const CapturedWarnings &) = delete;

    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            lines().append(message);
    }

    QtMessageHandler m_previous = nullptr;
};

// A value that ssh would refuse, the part of the reason that must appear, and for an accepted
// entry what the alert says was left out of it.
struct SshValueCase
{
    const char *label;
    const char *entry;  // named "x", imported beside a sound entry
    const char *reason; // part of the logged reason; nullptr: the entry is imported
    const char *leftOut = nullptr; // for an entry imported: what the alert says it left out of it
};

void PrintTo(const SshValueCase &c, std::ostream *os)
{
    *os << c.label;
}

class SshValueEntries : public Backup, public ::testing::WithParamInterface<SshValueCase>
{
};

// An entry with a value that ssh would refuse is skipped as a bad entry, by the file import and the paste alike:
// counted, named in the log with its reason, and the rest of the file imported. Values ssh takes still come in.
TEST_P(SshValueEntries, AreSkippedOneByOneWhenSshWouldRefuseThem)
{
    const SshValueCase &c = GetParam();
    const QJsonArray entries{json(R"({"name":"sound","address":"s","forwardings":[]})"), json(c.entry)};
    panels.importPath = writeFile(QStringLiteral("values.json"), QJsonDocument(entries).toJson());
    CapturedWarnings warnings;

    EXPECT_TRUE(test::importProfiles(panels, &view()));

    EXPECT_TRUE(panels.errors.isEmpty()) << panels.errors.join(u'\n').toStdString();
    const bool refused = c.reason != nullptr;
    const QString counts = u"imported|" + localized("profile.import.succeed.message")
                           + (refused ? QStringLiteral("|1 item was added, 1 item was skipped.")
                                      : QStringLiteral("|2 items were added."));
    ASSERT_EQ(panels.results.size(), 1);
    if (refused) {
        // The alert gives the reason too.
        EXPECT_TRUE(panels.results.front().startsWith(counts + u"\n\n“\u2068x\u2069”: ")
                    && panels.results.front().contains(QString::fromUtf8(c.reason)))
            << panels.results.front().toStdString();
    } else {
        EXPECT_EQ(panels.results.front(), counts + (c.leftOut ? u"\n\n" + QString::fromUtf8(c.leftOut) : QString()));
    }
    EXPECT_EQ(Profile::named(QStringLiteral("x"), &view()) == nullptr, refused);
    EXPECT_NE(Profile::named(QStringLiteral("sound"), &view()), nullptr);
    EXPECT_FALSE(view().hasChanges());
    if (refused) {
        const QString logged = warnings.lines().join(u'\n');
        EXPECT_TRUE(logged.contains(QStringLiteral("The entry “x” is skipped: ")) && logged.contains(QString::fromUtf8(c.reason)))
            << logged.toStdString();
    }

    // A paste goes through the same check, so a refused entry adds nothing; the rollback throws
    // away what was pasted.
    const int before = int(Profile::allTunnels(&view())->size());
    insertPasted(QJsonArray{json(c.entry)}, view());
    EXPECT_EQ(int(Profile::allTunnels(&view())->size()), before + (refused ? 0 : 1)) << "pasted";
    view().rollback();
}

// Ports must be whole numbers from 1 to 65,535 where ssh needs one. A remote bind port of 0 and a
// socket path standing in for a port are accepted. A forwarding whose port is given as text is
// left out before any range check is made, so its entry still comes in with a note.
INSTANTIATE_TEST_SUITE_P(
    Table, SshValueEntries,
    ::testing::Values(
        SshValueCase{"Port70000", R"({"name":"x","address":"x","port":70000,"forwardings":[]})", "not 70000"},
        SshValueCase{"PortZero", R"({"name":"x","address":"x","port":0,"forwardings":[]})", "not 0"},
        SshValueCase{"PortFraction", R"({"name":"x","address":"x","port":22.5,"forwardings":[]})", "not 22.5"},
        SshValueCase{"PortBeyond32Bits", R"({"name":"x","address":"x","port":4294967296,"forwardings":[]})",
                     "not 4294967296"},
        SshValueCase{"PortAsText", R"({"name":"x","address":"x","port":"22","forwardings":[]})", "not a number"},
        SshValueCase{"BindPort70000",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":70000,"type":"local",
                         "targetAddress":"t","targetPort":80}]})",
                     "bind port of a local forwarding"},
        SshValueCase{"TargetPortNegative",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":8080,"type":"remote",
                         "targetAddress":"t","targetPort":-1}]})",
                     "target port of a remote forwarding"},
        SshValueCase{"DynamicBindZero",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":0,"type":"dynamic"}]})", "not 0"},
        SshValueCase{"ForwardingPortBeyond32Bits",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":1e12,"type":"dynamic"}]})", "not 1000000000000"},
        SshValueCase{"SecondForwardingBad",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":1080,"type":"dynamic"},
                         {"bindPort":65536,"type":"dynamic"}]})",
                     "not 65536"},
        SshValueCase{"OptionTimeout1e20",
                     R"({"name":"x","address":"x","options":{"ConnectTimeout":"1e20"},"forwardings":[]})", "“1e20”"},
        SshValueCase{"OptionTimeoutAsNumber",
                     R"({"name":"x","address":"x","options":{"ServerAliveInterval":1e20},"forwardings":[]})",
                     "“1e+20”"},
        SshValueCase{"OptionNoAttempts",
                     R"({"name":"x","address":"x","options":{"ConnectionAttempts":"0"},"forwardings":[]})", "“0”"},
        SshValueCase{"HostPort70000", R"({"name":"x","ssh_host":"x","ssh_port":70000,"forwardings":[]})",
                     "not 70000"},
        SshValueCase{"HostPortBeyond32Bits", R"({"name":"x","ssh_host":"x","ssh_port":1e10,"forwardings":[]})",
                     "not 10000000000"},
        SshValueCase{"HostTimeout1e20", R"({"name":"x","ssh_host":"x","connection_timeout":1e20,"forwardings":[]})",
                     "ConnectTimeout"},
        SshValueCase{"HostCountNegative",
                     R"({"name":"x","ssh_host":"x","server_alive_count_max":-1,"forwardings":[]})",
                     "ServerAliveCountMax"},
        SshValueCase{"HostForwardingPort70000",
                     R"({"name":"x","ssh_host":"x","forwardings":[{"port":70000,"type":"dynamic"}]})", "not 70000"},
        SshValueCase{"HostTargetPortZero",
                     R"({"name":"x","ssh_host":"x","forwardings":[{"port":8080,"type":"local","host":"t",
                         "hostport":0}]})",
                     "target port of a local forwarding"},
        // What ssh takes, at the edges of its ranges.
        SshValueCase{"PortHighest", R"({"name":"x","address":"x","port":65535,"forwardings":[]})", nullptr},
        SshValueCase{"PortAbsent", R"({"name":"x","address":"x","forwardings":[]})", nullptr},
        SshValueCase{"RemoteBindZero",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":0,"type":"remote",
                         "targetAddress":"t","targetPort":22}]})",
                     nullptr},
        SshValueCase{"LocalBindSocket",
                     R"({"name":"x","address":"x","forwardings":[{"bindAddress":"/tmp/s","bindPort":0,
                         "type":"local","targetAddress":"t","targetPort":22}]})",
                     nullptr},
        SshValueCase{"ForwardingPassedOverIsNotChecked",
                     R"({"name":"x","address":"x","forwardings":[{"bindPort":"70000","type":"dynamic"}]})", nullptr,
                     "“\u2068x\u2069”: Forwarding 1 was left out: its bind port is not a number."},
        SshValueCase{"OptionTimeWithUnits",
                     R"({"name":"x","address":"x","options":{"ConnectTimeout":"1h30m","ConnectionAttempts":"3"},
                         "forwardings":[]})",
                     nullptr},
        SshValueCase{"HostTimeout30", R"({"name":"x","ssh_host":"x","connection_timeout":30,"forwardings":[]})",
                     nullptr}),
    [](const auto &info) { return std::string(info.param.label); });

// The answers scripted before the duplicate question that has no answer and so fails.
struct StoppedImportCase
{
    const char *label;
    QList<int> answers; // the questions asked before the one that fails
};

void PrintTo(const StoppedImportCase &c, std::ostream *os)
{
    *os << c.label;
}

class StoppedImports : public Backup, public ::testing::WithParamInterface<StoppedImportCase>
{
};

// An error that stops the import part-way (here the duplicate question fails) undoes all of it: nothing added,
// nothing replaced, and the reason shown in place of a result that would count what was lost.
TEST_P(StoppedImports, AreRolledBackWholeAndShowTheirReason)
{
    const StoppedImportCase &c = GetParam();
    QJsonArray entries;
    for (int i = 0; i <= c.answers.size(); ++i) {
        Profile *stored = addProfile(u"stored " + QString::number(i));
        entries.append(QJsonObject{{QStringLiteral("uuid"), stored->uuid().toString(QUuid::WithoutBraces)},
                                   {QStringLiteral("name"), QString(u"replacement " + QString::number(i))},
                                   {QStringLiteral("address"), QStringLiteral("r.example.org")},
                                   {QStringLiteral("forwardings"), QJsonArray{}}});
        // Inserting at size() - 1 places the new entry in front of the replacing entry that was
        // just appended.
        entries.insert(entries.size() - 1, json(R"({"name":"new","address":"n","forwardings":[]})"));
    }
    // The stored profiles are saved before the import, so the rollback must bring the store back
    // to them and not to an empty store.
    view().save();
    const QStringList before = savedProfiles();
    for (int answer : c.answers)
        alerts.answer(answer);
    panels.importPath = writeFile(QStringLiteral("stopped.json"), QJsonDocument(entries).toJson());

    EXPECT_FALSE(test::importProfiles(panels, &view()));

    EXPECT_EQ(alerts.questions().size(), c.answers.size() + 1);
    ASSERT_EQ(panels.errors.size(), 1);
    EXPECT_TRUE(panels.errors.front().contains(QStringLiteral("nothing was imported"))
                && panels.errors.front().contains(QStringLiteral("a duplicate question the script did not expect")))
        << panels.errors.front().toStdString();
    EXPECT_TRUE(panels.results.isEmpty());
    EXPECT_FALSE(view().hasChanges());
    QStringList names = namesOf(Profile::allTunnels(&view()));
    names.sort();
    // Every remaining name contains "stored": no "new" entry was added and no stored profile was
    // renamed.
    EXPECT_EQ(names.filter(QStringLiteral("stored")).size(), names.size()) << names.join(u", ").toStdString();
    EXPECT_EQ(savedProfiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedImports,
                         ::testing::Values(StoppedImportCase{"AfterAnAddition", {}},
                                           StoppedImportCase{"AfterAReplacement", {ImportingAlert::replace}},
                                           StoppedImportCase{"AfterAKeptCopy", {ImportingAlert::keepBoth}}),
                         [](const auto &info) { return std::string(info.param.label); });

// 32,770 forwardings take their positions past 32,767, the top of a signed 16-bit range, so the
// save fails.
TEST_F(Backup, ForwardingPositionsPastTheSixteenBitRangeFailTheSave)
{
    QJsonArray forwardings;
    for (int i = 0; i < 32770; ++i)
        forwardings.append(QJsonObject{{QStringLiteral("port"), 1000}, {QStringLiteral("type"), QStringLiteral("dynamic")}});
    const QJsonArray entries{QJsonObject{{QStringLiteral("name"), QStringLiteral("many")},
                                         {QStringLiteral("ssh_host"), QStringLiteral("m")},
                                         {QStringLiteral("forwardings"), forwardings}}};

    // Imported straight from the entries, without panels: nothing counted, an error set, and
    // nothing left pending or saved.
    const auto outcome = test::importEntries(view(), entries);

    EXPECT_EQ(outcome.imported, 0);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(view().hasChanges());
    EXPECT_TRUE(savedProfiles().isEmpty());
}

// Nothing of a file is dropped without a word: the closing alert names every entry and every forwarding the import
// leaves out, with why, and the log does too, both by the display rule (a NUL ends no line, an override turns no
// sentence around). A socket path's side takes no port: a forwarding that leaves that port out comes in.
TEST_F(Backup, TheResultNamesEveryEntryAndForwardingLeftOutWithWhy)
{
    const QJsonArray entries{
        json(R"({"name":"web","address":"w","forwardings":[
                  {"type":"local","bindAddress":"/run/web.sock","targetAddress":"/run/app.sock"},
                  {"type":1,"bindPort":8080,"targetAddress":"t","targetPort":80},
                  {"type":"local","bindPort":8081,"targetAddress":"t"},
                  {"type":"remote","bindPort":8082,"targetAddress":"t","targetPort":80}]})"),
        json(R"({"name":"record","ssh_host":"h","forwardings":[{"type":"local","port":2222,"host":"/run/db.sock"}]})"),
        QJsonObject{{QStringLiteral("name"), u"x\u202ey\u0000z"_qs}, {QStringLiteral("forwardings"), QJsonArray{}}}};
    panels.importPath = writeFile(QStringLiteral("parts.json"), QJsonDocument(entries).toJson());
    CapturedWarnings warnings;

    EXPECT_TRUE(test::importProfiles(panels, &view()));

    ASSERT_EQ(panels.results.size(), 1);
    const QString result = panels.results.front();
    EXPECT_TRUE(result.startsWith(u"imported|" + localized("profile.import.succeed.message")
                                  + u"|2 items were added, 1 item was skipped.\n\n"))
        << qPrintable(result);
    // Each line must appear as a whole line, so a NUL or a direction override in a name must be
    // shown as <U+…> and must not split or reverse the text.
    for (const QString &line :
         {u"“\u2068web\u2069”: Forwarding 2 was left out: its type is not a word (local, remote or dynamic)."_qs,
          u"“\u2068web\u2069”: Forwarding 3 was left out: it has no target port."_qs,
          u"“\u2068x<U+202E>y<U+0000>z\u2069”: It has no address."_qs})
        EXPECT_TRUE(result.split(u'\n').contains(line)) << qPrintable(line) << " in\n" << qPrintable(result);
    EXPECT_FALSE(result.contains(QChar(0x202E)));

    const QString logged = warnings.lines().join(u'\n');
    EXPECT_TRUE(logged.contains(u"The entry “x<U+202E>y<U+0000>z” is skipped: It has no address."_qs))
        << qPrintable(logged);
    EXPECT_TRUE(logged.contains(u"The entry “web” is imported without a part: Forwarding 3 was left out"_qs));

    Profile *web = Profile::named(QStringLiteral("web"), &view());
    ASSERT_NE(web, nullptr);
    const std::vector<Forwarding *> forwardings = web->sortedForwardings(false);
    ASSERT_EQ(forwardings.size(), 2u);
    EXPECT_EQ(forwardings[0]->bindAddress(), u"/run/web.sock");
    EXPECT_EQ(forwardings[0]->targetAddress(), u"/run/app.sock");
    EXPECT_EQ(forwardings[1]->bindPort(), 8082);
    Profile *record = Profile::named(QStringLiteral("record"), &view());
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->sortedForwardings(false).size(), 1u);
    EXPECT_EQ(record->sortedForwardings(false)[0]->targetAddress(), u"/run/db.sock");
}

// A path-like name and tag and a name with control and escape characters are stored as given,
// neither refused nor altered.
TEST_F(Backup, HostileNamesAreKeptAsPlainText)
{
    const QString traversal = QStringLiteral("../../etc/passwd");
    const QString control = QStringLiteral("bell\a tab\t nul-free \x1b[31m red");
    const QJsonArray entries{
        QJsonObject{{QStringLiteral("name"), traversal}, {QStringLiteral("address"), QStringLiteral("a")},
                    {QStringLiteral("forwardings"), QJsonArray{}}, {QStringLiteral("tags"), QJsonArray{traversal}}},
        QJsonObject{{QStringLiteral("name"), control}, {QStringLiteral("ssh_host"), control},
                    {QStringLiteral("forwardings"), QJsonArray{}}}};

    const auto outcome = test::importEntries(view(), entries);

    EXPECT_EQ(outcome.imported, 2);
    ASSERT_NE(Profile::named(traversal, &view()), nullptr);
    EXPECT_EQ(Profile::named(traversal, &view())->tagNames(), QStringList{traversal});
    ASSERT_NE(Profile::named(control, &view()), nullptr);
    EXPECT_EQ(Profile::named(control, &view())->address(), control);
}

struct ResultTextCase
{
    int added, replaced, skipped;
    const char *text;
};

class ResultTexts : public ::testing::TestWithParam<ResultTextCase>
{
};

// The added count is always written, even at 0; replaced and skipped are only written when
// non-zero; each count takes "item was" for 1 and "items were" otherwise, with group separators
// (1,200).
TEST_P(ResultTexts, JoinTheCountsInSingularOrPlural)
{
    const ResultTextCase &c = GetParam();
    ImportState state;
    state.added = c.added;
    state.replaced = c.replaced;
    state.skipped = c.skipped;
    EXPECT_EQ(BackupModule::importResultInformativeText(state), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, ResultTexts,
                         ::testing::Values(ResultTextCase{0, 0, 0, "0 items were added."},
                                           ResultTextCase{1, 0, 0, "1 item was added."},
                                           ResultTextCase{2, 0, 0, "2 items were added."},
                                           ResultTextCase{3, 1, 2,
                                                          "3 items were added, 1 item was replaced, 2 items were skipped."},
                                           ResultTextCase{0, 2, 1, "0 items were added, 2 items were replaced, 1 item was skipped."},
                                           ResultTextCase{1, 0, 1, "1 item was added, 1 item was skipped."},
                                           ResultTextCase{1200, 1, 25000,
                                                          "1,200 items were added, 1 item was replaced, 25,000 items were skipped."}));

// Three stored profiles each meet a repeating entry, answered replace, skip, skip, and three new
// entries are added: 3 added, 1 replaced, 2 skipped, and 3 + 3 = 6 profiles saved.
TEST_F(Backup, ImportShowsTheOutcome)
{
    QJsonArray entries;
    for (const char *name : {"r1", "s1", "s2"}) {
        Profile *stored = addProfile(QString::fromUtf8(name));
        entries.append(QJsonObject{{QStringLiteral("uuid"), stored->uuid().toString(QUuid::WithoutBraces)},
                                   {QStringLiteral("name"), QString::fromUtf8(name)},
                                   {QStringLiteral("address"), QStringLiteral("changed")},
                                   {QStringLiteral("forwardings"), QJsonArray{}}});
    }
    view().save();
    for (const char *name : {"n1", "n2", "n3"})
        entries.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
                                   {QStringLiteral("address"), QStringLiteral("n")},
                                   {QStringLiteral("forwardings"), QJsonArray{}}});
    alerts.answer(ImportingAlert::replace);
    alerts.answer(ImportingAlert::skip);
    alerts.answer(ImportingAlert::skip);
    panels.importPath = writeFile(QStringLiteral("mixed.json"), QJsonDocument(QJsonObject{{QStringLiteral("profiles"), entries}}).toJson());

    EXPECT_TRUE(test::importProfiles(panels, &view()));

    EXPECT_EQ(panels.results, QStringList{u"imported|" + localized("profile.import.succeed.message")
                                          + u"|3 items were added, 1 item was replaced, 2 items were skipped."});
    EXPECT_EQ(savedProfiles().size(), 6);

    // Nothing imported is a failure, shown as one, with the reasons of the refused entries.
    panels.results.clear();
    // Both entries are refused (one addresses /dev/tty, the other has no address), so nothing is
    // imported and the result is shown as a failure listing both reasons.
    const QJsonArray refused{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("tty")}, {QStringLiteral("address"), QStringLiteral("/dev/tty")},
                    {QStringLiteral("forwardings"), QJsonArray{}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("nowhere")}, {QStringLiteral("forwardings"), QJsonArray{}}}};
    panels.importPath = writeFile(QStringLiteral("refused.json"), QJsonDocument(refused).toJson());
    EXPECT_FALSE(test::importProfiles(panels, &view()));
    EXPECT_EQ(panels.results,
              QStringList{u"failed|" + localized("profile.import.failure.message")
                          + u"|0 items were added, 2 items were skipped.\n\n"
                            u"“\u2068tty\u2069”: Its address is the local shell of the terminal application, not a "
                            u"host to tunnel to.\n"
                            u"“\u2068nowhere\u2069”: It has no address."});

    // No path from the import panel gives false and adds no result.
    panels.importPath = std::nullopt;
    EXPECT_FALSE(test::importProfiles(panels, &view()));
    EXPECT_EQ(panels.results.size(), 1);
}

// Ten thousand profiles, each with one forwarding on a bind port from 1000 to 10,999, are exported
// and then imported into a second, empty store, and all of them are counted there as added.
TEST_F(Backup, TenThousandProfilesGoOutAndComeBack)
{
    std::vector<Profile *> profiles;
    for (int i = 0; i < 10000; ++i) {
        Profile *profile = addProfile(u"p" + QString::number(i));
        addForwarding(profile, 0)->setBindPort(1000 + i % 50000);
        profiles.push_back(profile);
    }
    view().save();
    panels.exportPath = file(QStringLiteral("all.tarnssh"));
    test::exportProfiles(profiles, panels);
    ASSERT_TRUE(panels.errors.isEmpty());

    QTemporaryDir otherDir;
    ProfileStack other(otherDir.filePath(QStringLiteral("TarnSSH.sqlite")));
    panels.importPath = panels.exportPath;
    EXPECT_TRUE(test::importProfiles(panels, &other.viewContext()));
    EXPECT_EQ(importState().added, 10000);
    EXPECT_EQ(Profile::allTunnels(&other.viewContext())->size(), 10000u);
}

} // namespace

/*
 * Checks ProfileStack, which opens the profile store file and hands out the view context and new
 * editor contexts. It covers where the shared store lies and how opening fails: shared() ends the
 * process, while the constructor throws a StoreError. It also covers saving on a full disk, file
 * modes, closing at exit, and how saves in one context merge into another. writeFile, contentsOf
 * and foreignDatabase prepare raw store files and read them back, so a test can show that a failed
 * open left the bytes untouched.
 */
#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Errors.h"
#include "StallingFolder.h"
#include "TestSupport.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace tarn;
using namespace tarn::testing;
using tarn::test::modeOf;
using tarn::test::ScopedUmask;

namespace {

using ProfileStackMerge = ProfileStoreTest;

// Makes the parent folders first. The ASSERT ends only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Empty when the file cannot be opened.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A database of another program, written with a connection of its own.
QByteArray foreignDatabase()
{
    // A valid SQLite file with a table of its own. It is read into memory before the temporary
    // folder and the file are removed.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'mine')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return contentsOf(path);
}

// Runs first in this program, before any case opens the shared stack. Each death runs in a fresh copy of this
// program, which works in this program's test root: a root of its own would be left behind by its death.
TEST(ProfileStack, AStoreThatCannotOpenStopsTheProgramAndIsLeftAsItWas)
{
    // The threadsafe style runs each death statement in a fresh copy of this program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static constexpr char parentRoot[] = "TARN_TEST_DEATH_PARENT_ROOT";
    // A child finds the variable its parent set and takes over the parent's root, so storeURL
    // names the file the parent wrote.
    if (qEnvironmentVariableIsSet(parentRoot))
        Paths::setOverrideRoot(qEnvironmentVariable(parentRoot));
    else
        qputenv(parentRoot, QFile::encodeName(testRoot()));
    const QString path = ProfileStack::storeURL();
    const std::pair<const char *, QByteArray> files[] = {
        {"not a database", QByteArray(4096, 'x')},
        {"a database of another program", foreignDatabase()},
    };
    for (const auto &[what, bytes] : files) {
        writeFile(path, bytes);
        // Opening the shared stack on either file must end the program with this message and code.
        EXPECT_DEATH(ProfileStack::shared(),
                     "Unresolved error Cannot open the store at .*/TarnSSH\\.sqlite: .*, \\{code = 134000\\}")
            << what;
        // The death left the file byte for byte as written.
        EXPECT_EQ(contentsOf(path), bytes) << what;
    }
    // Clears the variable and the bad file so later cases open a fresh shared store.
    qunsetenv(parentRoot);
    QFile::remove(path);
}

TEST(ProfileStack, TheSharedStoreLiesInTheApplicationDataFolder)
{
    const QString root = testRoot();
    // A fixed path below the test root.
    EXPECT_EQ(ProfileStack::storeURL(), root + QStringLiteral("/data/io.tarnssh.tunnel/TarnSSH.sqlite"));
    ProfileStack &stack = ProfileStack::shared();
    // shared() returns the same instance each time, and by now the file exists.
    EXPECT_EQ(&stack, &ProfileStack::shared());
    EXPECT_TRUE(QFileInfo(ProfileStack::storeURL()).isFile());
    EXPECT_EQ(stack.store().path(), ProfileStack::storeURL());
    // The view context merges other contexts' saves on its own.
    EXPECT_TRUE(stack.viewContext().automaticallyMergesChanges());

    // Operations given no context work on this view context.
    auto *profile = stack.viewContext().insert<Profile>();
    profile->setName(QStringLiteral("shared"));
    // Lookups given no context use the shared view context, which sees even this unsaved profile.
    EXPECT_EQ(Profile::named(QStringLiteral("shared")), profile);
    EXPECT_EQ(namesOf(Profile::allTunnels()), QStringList{QStringLiteral("shared")});
    // Rollback so that later cases do not see the profile.
    stack.viewContext().rollback();
}

TEST(ProfileStack, AStoreOfANewerVersionIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TarnSSH.sqlite"));
    {
        // The scope closes the store before the raw connection changes it.
        ProfileStack created(path);
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // Marks the file as written by a model one version newer than this program knows.
    const QByteArray pragma = "PRAGMA user_version=" + QByteArray::number(profileModelVersion + 1);
    EXPECT_EQ(sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    try {
        ProfileStack refused(path);
        ADD_FAILURE() << "opened";
    } catch (const ostore::StoreError &error) {
        // The message must name the path and end in the code, as in the death test above.
        const QString message = ProfileStack::unresolvedErrorMessage(error);
        EXPECT_TRUE(message.startsWith(u"Unresolved error Cannot open the store at " % path)) << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral(", {code = 134000}"))) << message.toStdString();
    }
}

// A save on a full disk fails in words the user can act on and keeps its changes; what was saved before stays, and
// once there is space again the same changes save.
TEST(ProfileStack, ASaveOnAFullDiskSaysSoAndLosesNothingSaved)
{
    // StallingFolder needs FUSE; without it the case is skipped.
    if (!test::StallingFolder::isAvailable())
        GTEST_SKIP() << "no /dev/fuse here";
    test::StallingFolder disk;
    ASSERT_TRUE(disk.isMounted()) << qPrintable(disk.errorString());
    const QString path = disk.path() + QStringLiteral("/TarnSSH.sqlite");
    {
        ProfileStack stack(path);
        auto &view = stack.viewContext();
        view.insert<Profile>()->setName(QStringLiteral("kept"));
        view.save();

        // From here on, writes to the folder fail as on a full disk.
        disk.setFull(true);
        view.insert<Profile>()->setName(QStringLiteral("later"));
        try {
            view.save();
            ADD_FAILURE() << "the save went through";
        } catch (const ostore::StoreError &error) {
            EXPECT_EQ(error.message(), u"Cannot save to the store at " % path
                                           % u": the disk is full (or the user's disk quota is used up): free some "
                                             u"space and try again.");
        }
        EXPECT_TRUE(view.hasChanges()) << "a failed save keeps the changes";
        disk.setFull(false);
        // The same pending changes save once space returns.
        EXPECT_NO_THROW(view.save());
    }
    // A new stack reading the file shows that both saves reached it.
    ProfileStack reopened(path);
    EXPECT_NE(Profile::named(QStringLiteral("kept"), &reopened.viewContext()), nullptr);
    EXPECT_NE(Profile::named(QStringLiteral("later"), &reopened.viewContext()), nullptr);
}

TEST(ProfileStack, TheStoreAndItsFolderAreTheUsersAloneWhateverTheUmask)
{
    // Run once with no umask and once with 022, so the modes checked cannot come from the umask.
    for (const mode_t mask : {mode_t(0), mode_t(022)}) {
        ScopedUmask umask(mask);
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString folder = data + QStringLiteral("/io.tarnssh.tunnel");
        const QString path = folder + QStringLiteral("/TarnSSH.sqlite");
        {
            ProfileStack made(path);
            made.viewContext().insert<Profile>()->setName(QStringLiteral("private"));
            made.viewContext().save();
            // The store and its -wal and -shm files.
            for (const QString &file : QStringList{path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
                EXPECT_EQ(modeOf(file), 0600) << file.toStdString() << " under umask " << mask;
            EXPECT_EQ(modeOf(data), 0700) << "under umask " << mask;
            EXPECT_EQ(modeOf(folder), 0700) << "under umask " << mask;
        }
        // Found looser (made by an earlier build): tightened at the next opening, the data kept.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        // Reopening tightens the loosened folder and file modes.
        ProfileStack reopened(path);
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(path), 0600);
        // The tightening keeps the saved profile.
        EXPECT_NE(Profile::named(QStringLiteral("private"), &reopened.viewContext()), nullptr);
    }
}

TEST(ProfileStack, TheSharedStoreIsClosedAtANormalExitSoThatACopyOfTheFileAloneHoldsEverySave)
{
    // The program saves through the shared stack, then returns from main() or calls exit().
    for (const QString &ending : {QStringLiteral("return"), QStringLiteral("exit")}) {
        QTemporaryDir root;
        QProcess program;
        // A separate program that saves through the shared stack in the given root, then ends as
        // ending says.
        program.start(QStringLiteral(STORE_EXIT_PROGRAM), {root.path(), ending});
        // Waits up to 60 seconds.
        ASSERT_TRUE(program.waitForFinished(60000)) << ending.toStdString();
        ASSERT_EQ(program.exitStatus(), QProcess::NormalExit) << ending.toStdString();
        ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

        QTemporaryDir backup;
        const QString copy = backup.filePath(QLatin1String(ProfileStack::storeFileName));
        // Only the main file is copied, without any -wal or -shm file beside it, so the profile is
        // found only if the save reached the main file before the program ended.
        ASSERT_TRUE(QFile::copy(root.filePath(QStringLiteral("data/io.tarnssh.tunnel/TarnSSH.sqlite")), copy));
        ProfileStack copied(copy);
        EXPECT_NE(Profile::named(QStringLiteral("saved before the end"), &copied.viewContext()), nullptr)
            << ending.toStdString();
    }
}

TEST_F(ProfileStackMerge, TheViewAndTheEditorTakeEachOthersSavesKeepingTheirOwnChanges)
{
    auto *profile = addProfile(QStringLiteral("Web"));
    view().save();
    auto editor = stack().newContext();
    // New editor contexts merge automatically too.
    EXPECT_TRUE(editor->automaticallyMergesChanges());
    auto *edited = Profile::withUUID(profile->uuid(), editor.get());
    ASSERT_NE(edited, nullptr);

    // The view has an unsaved note; the editor saves a note, a port and a proxy jump.
    profile->setNote(QStringLiteral("view's note"));
    edited->setNote(QStringLiteral("editor's note"));
    edited->setPort(2222);
    edited->setProxyJump(QStringLiteral("jump"));
    editor->save();
    // The merge arrives through queued events.
    tarn::test::processEvents();
    EXPECT_EQ(profile->port(), 2222);
    EXPECT_EQ(profile->proxyJump(), QStringLiteral("jump"));
    EXPECT_EQ(profile->note(), QStringLiteral("view's note")) << "what is changed in memory wins";

    // And back: the view's save reaches the editor.
    view().save();
    tarn::test::processEvents();
    // The view's save carries its note into the editor, replacing the note the editor had saved.
    EXPECT_EQ(edited->note(), QStringLiteral("view's note"));

    // An editor's new profile shows up in the view's queries once saved.
    addProfile(QStringLiteral("New"), QStringLiteral("new.example.org"), editor.get());
    // Not saved yet, so the view does not see it.
    EXPECT_EQ(Profile::named(QStringLiteral("New"), &view()), nullptr);
    editor->save();
    tarn::test::processEvents();
    EXPECT_NE(Profile::named(QStringLiteral("New"), &view()), nullptr);
}

TEST_F(ProfileStackMerge, AProfileDeletedByTheViewTakesTheEditorsUnsavedForwardingAlong)
{
    auto *profile = addProfile(QStringLiteral("Web"));
    addForwarding(profile, 0)->setBindPort(8080);
    addProfile(QStringLiteral("Other"));
    view().save();
    auto editor = stack().newContext();
    auto *edited = Profile::withUUID(profile->uuid(), editor.get());
    ASSERT_NE(edited, nullptr);
    // A forwarding the editor has not saved, on the profile the view is about to delete.
    Forwarding *added = addForwarding(edited, 1);
    added->setBindPort(9090);
    ASSERT_TRUE(editor->hasChanges());

    // Deleted and saved in the view, then merged into the editor when events are processed.
    view().deleteObject(profile);
    view().save();
    tarn::test::processEvents();

    EXPECT_TRUE(edited->isDeleted());
    // The merged deletion takes the editor's unsaved forwarding along with its profile.
    EXPECT_TRUE(added->isDeleted());
    EXPECT_TRUE(editor->fetch(Forwarding::fetchRequest()).empty());
    EXPECT_FALSE(editor->hasChanges()) << "nothing of the editor's is left to save";
    EXPECT_NO_THROW(editor->save());

    // Reopening reads only what reached the store.
    reopen();
    EXPECT_EQ(view().count(Forwarding::fetchRequest()), 0) << "no forwarding without a profile";
    EXPECT_EQ(namesOf(coredata::fetchAll<Profile>(view(), ostore::Predicate::True())), QStringList{u"Other"_qs});
}

} // namespace

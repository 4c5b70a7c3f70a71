/*
 * Checks the file-system helpers: standardizedFileURL folding paths, removeContentsOfDirectory on
 * linked, empty, missing and locked folders, and the user shell and home URLs taken from the
 * password database. The removal cases build trees in a QTemporaryDir with symlinks pointing
 * inside and outside the folder, then list entries to show exactly what was removed and what
 * stayed.
 */
#include "Misc/FileSystem.h"

#include "ConversionCases.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

void writeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("data");
}

QStringList entries(const QString &folder)
{
    // Hidden and special entries are listed too, so a dot file or link left behind is still seen;
    // "." and ".." are excluded.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FileSystem, StandardizedFileURLFoldsDotsAndTakesRelativePathsFromTheCurrentFolder)
{
    const QString current = QDir::currentPath();
    // None of these paths has a link in it, so both values of the flag must give the same results.
    for (const bool resolvingAlias : {false, true}) {
        const auto standardizedPath = [&](const QString &path) {
            const QUrl url = standardizedFileURL(path, resolvingAlias);
            EXPECT_TRUE(url.isLocalFile());
            return url.toLocalFile();
        };
        // Relative paths are resolved from the current folder, for example "x/../y" becomes the
        // current folder plus "/y", and a trailing slash is dropped.
        test::expectConversions(standardizedPath, {
            {u"/a/./b/../c"_s, u"/a/c"_s},
            {u"/a//b/"_s, u"/a/b"_s},
            {u"/"_s, u"/"_s},
            {u"x/../y"_s, QDir::cleanPath(current + u"/y")},
            {u"."_s, current},
        });
    }
}

TEST(FileSystem, RemovingTheContentsOfAFolderReachedThroughALinkKeepsFolderLinkAndOutsideFiles)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString target = root.filePath(u"target"_s);
    const QString link = root.filePath(u"link"_s);
    const QString outside = root.filePath(u"outside.txt"_s);
    ASSERT_TRUE(QDir().mkpath(target + u"/sub/deeper"));
    writeFile(target + u"/file.txt");
    writeFile(target + u"/.hidden");
    writeFile(target + u"/sub/deeper/inner.txt");
    writeFile(outside);
    // These links inside target point out of it, to a file and to root; removal has to delete the
    // links themselves without following them, which the checks on outside.txt and the root
    // listing confirm.
    ASSERT_TRUE(QFile::link(outside, target + u"/link-to-outside"));
    ASSERT_TRUE(QFile::link(root.path(), target + u"/link-to-root"));
    ASSERT_TRUE(QFile::link(target, link));

    // The URL names the link, not the folder: the contents of target must go while the link itself
    // remains.
    removeContentsOfDirectory(QUrl::fromLocalFile(link));

    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(entries(target).isEmpty()) << entries(target).join(u' ').toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Root must still hold exactly its three original entries, so nothing outside target was
    // removed.
    EXPECT_EQ(entries(root.path()), (QStringList{u"link"_s, u"outside.txt"_s, u"target"_s}));
}

TEST(FileSystem, RemovingContentsOfWhatIsNoReadableFolderChangesNothing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString empty = root.filePath(u"empty"_s);
    const QString file = root.filePath(u"file.txt"_s);
    ASSERT_TRUE(QDir().mkdir(empty));
    writeFile(file);

    // An empty folder, a regular file and a missing path all pass without an exception and leave
    // things as they were.
    EXPECT_NO_THROW(removeContentsOfDirectory(QUrl::fromLocalFile(empty)));
    EXPECT_NO_THROW(removeContentsOfDirectory(QUrl::fromLocalFile(file)));
    EXPECT_NO_THROW(removeContentsOfDirectory(QUrl::fromLocalFile(root.filePath(u"missing"_s))));
    EXPECT_TRUE(QFileInfo(empty).isDir());
    EXPECT_TRUE(QFileInfo(file).isFile());
}

TEST(FileSystem, AnItemThatCannotBeRemovedIsReportedAndTheRestStaysAsItWas)
{
    // Permission bits do not stop root from removing files, so the case would not fail and is
    // skipped.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from removing files";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString locked = root.filePath(u"locked"_s);
    ASSERT_TRUE(QDir().mkdir(locked));
    writeFile(locked + u"/kept.txt");
    // Mode 0500 takes away write permission on locked, so kept.txt cannot be unlinked from it.
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0500), 0);

    EXPECT_THROW(removeContentsOfDirectory(QUrl::fromLocalFile(root.path())), std::filesystem::filesystem_error);
    EXPECT_TRUE(QFileInfo::exists(locked + u"/kept.txt"));
    // Write permission is given back so that QTemporaryDir can delete the tree afterwards.
    chmod(QFile::encodeName(locked).constData(), 0700);
}

TEST(FileSystem, UserLocationsComeFromThePasswordDatabaseWithAFallback)
{
    const passwd *entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The expected URLs apply cleanPath to the raw password entry fields.
    EXPECT_EQ(userShellURL(), QUrl::fromLocalFile(QDir::cleanPath(QString::fromLocal8Bit(entry->pw_shell))));
    EXPECT_EQ(userHomeDirectoryURL(), QUrl::fromLocalFile(QDir::cleanPath(QString::fromLocal8Bit(entry->pw_dir))));

    struct Case
    {
        QByteArray field;
        QString expected;
    };
    // A null field and an empty field both fall back to the default given; other values are
    // cleaned, and non-ASCII bytes are decoded as local 8-bit text, as the last case expects.
    const Case cases[] = {
        {QByteArray(), u"/bin/sh"_s},
        {QByteArray(""), u"/bin/sh"_s},
        {QByteArray("/bin//zsh"), u"/bin/zsh"_s},
        {QByteArray("/usr/bin/../bin/fish"), u"/usr/bin/fish"_s},
        {QByteArray("/home/caf\xc3\xa9"), u"/home/caf\u00e9"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detail::userLocationURL(c.field, u"/bin/sh"_s), QUrl::fromLocalFile(c.expected))
            << c.field.constData();
}

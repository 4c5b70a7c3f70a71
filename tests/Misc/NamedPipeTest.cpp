/*
 * Tests NamedPipe against real FIFOs in a fresh temporary folder for each test. It covers creation
 * with owner-only permissions and close-on-exec, a single read-write descriptor for both ends, and
 * removal on close only of a FIFO this object created. It also covers refusal, with specific errno
 * values, of missing paths, regular files, folders, symbolic links, another user's FIFO and
 * non-file URLs. errorOf turns the std::system_error that NamedPipe throws into its error number,
 * and file types are checked with lstat so links are never followed.
 */
#include "Misc/NamedPipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tarn::NamedPipe;
using tarn::NotAFileUrlError;

namespace {

class NamedPipeTest : public ::testing::Test
{
protected:
    QString pathOf(const char *name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // lstat counts a symbolic link as existing even when it dangles.
    static bool exists(const QString &path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    }
    static bool isFifo(const QString &path)
    {
        struct stat info {};
        // lstat, not stat, so a link pointing to a FIFO is not reported as a FIFO.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    }
    // A failing ASSERT here only returns from this helper; the calling test carries on.
    static void makeFifo(const QString &path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }
    static void writeFile(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // The error number NamedPipe threw, or 0.
    static int errorOf(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const std::system_error &error) {
            // Only std::system_error is caught; any other exception leaves the test.
            return error.code().value();
        }
        return 0;
    }

    // Owned by the fixture, so each test gets its own folder, removed with its contents
    // afterwards.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(NamedPipeTest, CreatesAPrivateFifoThatCarriesBytesAndCloseRemovesIt)
{
    const QString path = pathOf("fifo");
    NamedPipe pipe(path, true);
    EXPECT_EQ(pipe.path(), path);
    ASSERT_TRUE(isFifo(path));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Masking with 0777 keeps only permission bits: read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(&pipe.fileHandleForReading(), &pipe.fileHandleForWriting());
    // FD_CLOEXEC keeps the descriptor out of child processes started with exec.
    EXPECT_TRUE(::fcntl(pipe.fileHandle().get(), F_GETFD) & FD_CLOEXEC);

    // Opened for reading and writing, one descriptor serves both ends.
    ASSERT_EQ(::write(pipe.fileHandleForWriting().get(), "ping", 4), 4);
    char text[8] = {};
    EXPECT_EQ(::read(pipe.fileHandleForReading().get(), text, sizeof text), 4);
    EXPECT_STREQ(text, "ping");

    pipe.close();
    // close both invalidates the handle and unlinks the FIFO this object created.
    EXPECT_FALSE(pipe.fileHandle().isValid());
    EXPECT_FALSE(exists(path));
    EXPECT_NO_THROW(pipe.close()) << "a second close does nothing";
}

TEST_F(NamedPipeTest, OpensAnExistingFifoAndCloseLeavesItInPlace)
{
    const QString path = pathOf("theirs");
    makeFifo(path);
    // With either create value an existing FIFO is opened, not replaced, and close leaves it in
    // place.
    for (const bool create : {true, false}) {
        NamedPipe pipe(path, create);
        EXPECT_TRUE(pipe.fileHandle().isValid());
        pipe.close();
        EXPECT_TRUE(isFifo(path)) << "create " << create << ": not created here, so not removed here";
    }
}

TEST_F(NamedPipeTest, MissingFileWithoutCreateIsENOENTAndCreatesNothing)
{
    const QString path = pathOf("missing");
    // Without create a missing path throws ENOENT and makes nothing; with create a missing parent
    // folder also gives ENOENT.
    EXPECT_EQ(errorOf([&] { NamedPipe pipe(path, false); }), ENOENT);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(errorOf([&] { NamedPipe pipe(pathOf("no-such-folder/fifo"), true); }), ENOENT);
}

TEST_F(NamedPipeTest, RefusesRegularFilesAndSymbolicLinksAndLeavesThemAlone)
{
    const QString file = pathOf("notes.txt");
    writeFile(file, "keep me");
    const QString fifo = pathOf("fifo");
    makeFifo(fifo);
    const QString linkToFifo = pathOf("link-to-fifo");
    const QString linkToFile = pathOf("link-to-file");
    const QString dangling = pathOf("dangling");
    ASSERT_EQ(::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(linkToFifo).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(linkToFile).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(pathOf("nowhere")).constData(), QFile::encodeName(dangling).constData()),
              0);

    // A non-FIFO gives EINVAL, and any symbolic link gives ELOOP whether its target is a FIFO, a
    // file or missing; each is tried with both create values.
    const struct
    {
        QString path;
        int error;
    } cases[] = {
        {file, EINVAL},
        {m_dir.path(), EINVAL},
        {linkToFifo, ELOOP},
        {linkToFile, ELOOP},
        {dangling, ELOOP},
    };
    for (const auto &refused : cases) {
        for (const bool create : {true, false})
            EXPECT_EQ(errorOf([&] { NamedPipe pipe(refused.path, create); }), refused.error)
                << qPrintable(refused.path) << " create " << create;
    }
    EXPECT_EQ(readFile(file), "keep me");
    EXPECT_TRUE(isFifo(fifo));
    EXPECT_TRUE(QFileInfo(linkToFifo).isSymLink());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // Even with create, nothing is made at the link's target.
    EXPECT_FALSE(exists(pathOf("nowhere"))) << "nothing is created through a dangling link";
}

TEST_F(NamedPipeTest, CloseRemovesNothingThatTookTheFifosPlace)
{
    const QString path = pathOf("fifo");
    NamedPipe pipe(path, true);
    // The FIFO is replaced by a regular file at the same path between opening and closing.
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    writeFile(path, "planted");
    // close leaves the planted file in place, so removal depends on more than the path alone.
    pipe.close();
    EXPECT_EQ(readFile(path), "planted");
}

TEST_F(NamedPipeTest, RefusesAFifoOfAnotherUser)
{
    // Changing a file's owner to another user needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a FIFO to another user";
    const QString path = pathOf("foreign");
    makeFifo(path);
    // Owner and group become ids other than root's; opening then fails with EPERM even with
    // create, and the FIFO stays.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { NamedPipe pipe(path, true); }), EPERM);
    EXPECT_TRUE(isFifo(path));
}

TEST_F(NamedPipeTest, TakesFileUrlsOnly)
{
    const QString path = pathOf("by-url");
    NamedPipe pipe(QUrl::fromLocalFile(path), true);
    EXPECT_EQ(pipe.path(), path);
    EXPECT_TRUE(isFifo(path));
    pipe.close();

    EXPECT_THROW(NamedPipe(QUrl(QStringLiteral("https://example.invalid/fifo")), true), NotAFileUrlError);
    // QDir::System also lists FIFOs, so a FIFO left behind by either construction would be
    // counted.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size(), 0);
}

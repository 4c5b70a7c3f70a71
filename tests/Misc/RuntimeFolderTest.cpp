/*
 * Tests makePrivateFolder, isPrivateFolder and privateRuntimeFolder inside a temporary folder,
 * with XDG_RUNTIME_DIR and TMPDIR set per case through ScopedVariable. makePrivateFolder must
 * accept a new folder or an existing 0700 one and refuse a folder others may enter, a symbolic
 * link, a regular file and a path with a missing parent. It must return an error text exactly when
 * it refuses.
 */
#include "Misc/RuntimeFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarn;

namespace {

struct ScopedVariable
{
    // name is kept as a pointer, not copied, so it must outlive the object; wasSet tells an unset
    // variable from one set empty, which the saved value alone does not.
    ScopedVariable(const char *name, const QByteArray &value)
        : name(name), saved(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name))
    {
        // A null value unsets the variable, an empty one sets it empty.
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedVariable() { wasSet ? qputenv(name, saved) : qunsetenv(name); }
    const char *name;
    QByteArray saved;
    bool wasSet;
};

} // namespace

TEST(RuntimeFolder, PrivateFolderRefusesLinksAndFoldersOthersMayEnter)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // relative starts with "/", so it is appended to the base path directly.
    auto path = [&](const char *relative) -> QString { return base.path() + QLatin1String(relative); };
    ASSERT_EQ(::mkdir(QFile::encodeName(path("/open")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(QFile::encodeName(path("/real")).constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(path("/real"), path("/link")));
    QFile file(path("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    struct Case
    {
        const char *name;
        bool accepted;
    };
    // Traced: /new and the 0700 /real are accepted; the 0755 /open, the link to /real, the regular
    // file and a path below a missing folder are refused.
    const Case cases[] = {{"/new", true}, {"/real", true}, {"/open", false}, {"/link", false}, {"/file", false},
                          {"/missing/below", false}};
    for (const Case &c : cases) {
        QString error;
        EXPECT_EQ(makePrivateFolder(path(c.name), &error), c.accepted) << c.name;
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.name << ": " << qPrintable(error);
    }
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path("/new")).constData(), &info), 0);
    // 07777 includes the setuid, setgid and sticky bits, so the new folder must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo(path("/open")).isDir()) << "a refused folder is left as it was";
}

TEST(RuntimeFolder, UnderTheRuntimeFolderElseBelowTmpdir)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString uid = QString::number(::geteuid());
    ASSERT_EQ(::mkdir(QFile::encodeName(base.path() + QStringLiteral("/xdg")).constData(), 0700), 0);

    struct Case
    {
        const char *name;
        const char *xdg; // a relative value is ignored like a missing one
        const char *tmp; // below the base folder; nullptr: unset
        const char *expected; // below the base folder; nullptr: the fallback
    };
    // The fallback folder name ends in the effective user id.
    const QString fallback = QStringLiteral("/tarntunnel-") + uid;
    const QByteArray basePath = QFile::encodeName(base.path());
    const QByteArray xdgPath = basePath + "/xdg";
    // Traced: a set absolute XDG_RUNTIME_DIR gives base/xdg/tarn; with it unset, or relative as
    // "run", TMPDIR equal to base gives base/tarntunnel-<uid>.
    const Case cases[] = {
        {"runtime folder", xdgPath.constData(), nullptr, "/xdg/tarn"},
        {"no runtime folder", nullptr, "", nullptr},
        {"relative runtime folder", "run", "", nullptr},
    };
    for (const Case &c : cases) {
        ScopedVariable xdg("XDG_RUNTIME_DIR", c.xdg ? QByteArray(c.xdg) : QByteArray());
        // tmp "" sets TMPDIR to the base folder itself.
        ScopedVariable tmp("TMPDIR", c.tmp ? basePath + c.tmp : QByteArray());
        const QString expected = base.path() + (c.expected ? QString::fromLatin1(c.expected) : fallback);
        EXPECT_EQ(privateRuntimeFolder(), expected) << c.name;
        // The expected folder must also exist as a private folder after the call.
        EXPECT_TRUE(isPrivateFolder(expected)) << c.name;
    }
}

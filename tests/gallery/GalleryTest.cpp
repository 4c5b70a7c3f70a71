// Runs the gallery program as a reviewer would (offscreen here) and checks its pictures: every state drawn, none
// one flat colour, and nothing that the gallery started (sshd, the helper, wrappers, ssh, the keyring, the bus)
// left running once it has ended.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

QString galleryProgram()
{
    return QStringLiteral(TARN_GALLERY_PATH);
}

// The processes of this user whose environment holds `text` (every child of the gallery inherits its TMPDIR).
QList<pid_t> processesWithEnvironment(const QByteArray &text)
{
    QList<pid_t> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid == ::getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().contains(text))
            pids.append(pid);
    }
    return pids;
}

// Distinct colours of the picture, counted up to `enough`.
int colours(const QImage &image, int enough)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < enough; ++y)
        for (int x = 0; x < image.width() && seen.size() < enough; ++x)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

QStringList listedStates()
{
    QProcess list;
    list.start(galleryProgram(), {QStringLiteral("--list")});
    if (!list.waitForFinished(30000))
        return {};
    return QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(Gallery, EveryStateIsDrawnAndNothingItStartedOutlivesIt)
{
    const QStringList states = listedStates();
    ASSERT_FALSE(states.isEmpty());

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString pictures = temp.filePath(QStringLiteral("pictures"));
    const QString scratch = temp.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(scratch));

    QProcess gallery;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    gallery.setProcessEnvironment(environment);
    gallery.setProcessChannelMode(QProcess::MergedChannels);
    gallery.start(galleryProgram(), {pictures});
    ASSERT_TRUE(gallery.waitForStarted());
    // A hang guard: the whole run takes seconds.
    const bool finished = gallery.waitForFinished(150000);
    if (!finished) {
        ::kill(pid_t(gallery.processId()), SIGTERM);
        gallery.waitForFinished(20000);
    }
    const QString output = QString::fromUtf8(gallery.readAll());
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(gallery.exitCode(), 0) << output.toStdString();

    for (const QString &state : states) {
        SCOPED_TRACE(state.toStdString());
        const QImage image(QDir(pictures).filePath(state + QStringLiteral(".png")));
        ASSERT_FALSE(image.isNull()) << output.toStdString();
        EXPECT_GE(image.width(), 100);
        EXPECT_GE(image.height(), 60);
        EXPECT_GE(colours(image, 8), 8) << "one flat colour, or nearly";
    }

    // The bus and the keyring end with the gallery, a moment after it.
    const QByteArray marker = "TMPDIR=" + QFile::encodeName(scratch) + '\0';
    EXPECT_TRUE(tarn::test::waitUntil([&] { return processesWithEnvironment(marker).isEmpty(); },
                                      std::chrono::seconds(10)));
    for (const pid_t pid : processesWithEnvironment(marker)) {
        ADD_FAILURE() << "left running: " << pid;
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "the gallery left temporary files: "
        << QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
}

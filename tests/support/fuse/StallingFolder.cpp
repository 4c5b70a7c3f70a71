/*
 * Starts the built tarn-stalling-folder over a "backing" folder inside a private temporary root
 * and waits until its mount point appears in the kernel's mount table. Stalling and the full disk
 * are switched by creating or removing flag files in that root, which the file system checks on
 * each request. The destructor lifts the stall first, then unmounts lazily and ends the process,
 * killing it if it is still there after ten seconds.
 */
#include "StallingFolder.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <chrono>

#include <signal.h>
#include <unistd.h>

namespace tarn::test {

namespace {

// Field 4 of each mountinfo line is the mount point; the path must match it byte for byte. An
// unreadable table counts as not mounted.
bool isMountPoint(const QString &path)
{
    // Read from the kernel's table, not by a call on the mount, which may be stalled.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(path);
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted)
            return true;
    }
    return false;
}

} // namespace

StallingFolder::StallingFolder()
{
    using namespace std::chrono_literals;
    const QDir root(m_root.path());
    root.mkpath(QStringLiteral("backing"));
    root.mkpath(QStringLiteral("mount"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(buildBinDir() + QStringLiteral("/tarn-stalling-folder"),
                    {root.filePath(QStringLiteral("backing")), path(), root.filePath(QStringLiteral("stalled"))});
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return;
    }
    // The wait also ends early when the program exits, and the state check afterwards keeps a
    // program that mounted and then died from counting as mounted.
    m_mounted = waitUntil([this] { return isMountPoint(path()) || m_process.state() == QProcess::NotRunning; }, 10s)
        && m_process.state() == QProcess::Running;
    if (!m_mounted)
        m_error = QStringLiteral("the file system did not mount");
}

StallingFolder::~StallingFolder()
{
    using namespace std::chrono_literals;
    // Requests held by the flag wait inside the file system's program, so the stall must end
    // before the unmount and the process's exit can go through.
    setStalled(false);
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The -z option detaches the mount even while files on it are still open, so the unmount does
    // not wait for them.
    QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), path()});
    if (!m_process.waitForFinished(10000)) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
}

bool StallingFolder::isAvailable()
{
    return ::access("/dev/fuse", R_OK | W_OK) == 0
        && QFile::exists(buildBinDir() + QStringLiteral("/tarn-stalling-folder"));
}

QString StallingFolder::path() const
{
    return m_root.filePath(QStringLiteral("mount"));
}

namespace {

// Only the file's existence matters to the file system: opening for writing creates it empty, and
// turning the flag off deletes it.
void setFlag(const QString &path, bool on)
{
    QFile flag(path);
    if (on)
        flag.open(QIODevice::WriteOnly);
    else
        flag.remove();
}

} // namespace

void StallingFolder::setStalled(bool stalled)
{
    setFlag(m_root.filePath(QStringLiteral("stalled")), stalled);
}

void StallingFolder::setFull(bool full)
{
    setFlag(m_root.filePath(QStringLiteral("stalled-full")), full);
}

} // namespace tarn::test

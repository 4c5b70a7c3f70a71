#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

namespace tarn::test {

bool signalRunning(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    return process.state() != QProcess::NotRunning && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

void processEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

ScopedUmask::ScopedUmask(mode_t mask)
    : m_previous(::umask(mask))
{
}

ScopedUmask::~ScopedUmask()
{
    ::umask(m_previous);
}

namespace {
// Names the ground to the processes a test program starts. A death test's child is the test program started again
// by GoogleTest; it dies without unwinding, so it works on the ground its parent made and removes.
constexpr char groundVariable[] = "TARN_TEST_GROUND";
} // namespace

PrivateGround::PrivateGround()
{
    const QString inherited = qEnvironmentVariable(groundVariable);
    if (!inherited.isEmpty() && QFileInfo(inherited).isDir()) {
        m_path = inherited;
        return;
    }
    m_folder.emplace(QDir::tempPath() + QStringLiteral("/tarn-test-XXXXXX"));
    if (!m_folder->isValid())
        qFatal("cannot make a temporary home: %s", qPrintable(m_folder->errorString()));
    m_path = m_folder->path();
    qputenv(groundVariable, QFile::encodeName(m_path));
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto &[variable, folder] : folders) {
        const QString path = m_path + u'/' + QString::fromLatin1(folder);
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        qputenv(variable, QFile::encodeName(path));
    }
    // Tools such as gdbus print their texts in the locale's character set: "?" for what C cannot show.
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANGUAGE");
}

QString PrivateGround::home() const
{
    return m_path + QStringLiteral("/home");
}

QString buildBinDir()
{
    return QStringLiteral(TARN_BUILD_BIN_DIR);
}

} // namespace tarn::test

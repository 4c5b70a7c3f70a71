/*
 * Runs the built tarn-tunnel-helper against a private service folder. useServiceFolder makes that
 * folder owner-only and points the socket directory override variable at it, recording the earlier
 * value once. start spawns the helper with the current environment and waits until the service
 * lock names the helper's pid as its ready holder. stop ends and reaps the helper, kills every
 * other process of this user whose environment names the folder, and restores the variable. The
 * free functions scan /proc for this user's processes by command-line word and tell whether a pid
 * has gone, a zombie counting as gone.
 */
#include "HelperProcess.h"

#include "Platform/IPC/Socket.h"
#include "Platform/LoginItem/ServiceLock.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <utility>
#include <csignal>

#include <poll.h>
#include <unistd.h>

namespace tarn::test {

namespace {

const QString helperService = QStringLiteral("Q7RX2KW5MB.io.tarnssh.TunnelHelper");

// Only numeric /proc entries owned by this real uid are tested, and this process itself is
// skipped.
QList<pid_t> processesWhere(const std::function<bool(pid_t)> &matches)
{
    QList<pid_t> pids;
    const uid_t uid = ::getuid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric || pid == ::getpid())
            continue;
        if (QFileInfo(QStringLiteral("/proc/") + entry).ownerId() != uid)
            continue;
        if (matches(pid))
            pids.append(pid);
    }
    return pids;
}

// A file that cannot be read, such as that of a process that ended meanwhile, gives an empty list,
// so it matches nothing.
QList<QByteArray> nulSeparated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\0');
}

} // namespace

HelperProcess::HelperProcess(QString opensshPath) : m_opensshPath(std::move(opensshPath)) {}

HelperProcess::~HelperProcess()
{
    stop();
}

QString HelperProcess::serviceFolder() const
{
    return m_folder.filePath(QStringLiteral("ipc"));
}

bool HelperProcess::useServiceFolder()
{
    // The folder is made only when it is missing, so repeated calls succeed, and its permissions
    // are set back to owner-only on each call.
    if (!m_folder.isValid() || !(QDir().exists(serviceFolder()) || QDir().mkdir(serviceFolder()))
        || !QFile::setPermissions(serviceFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot make the service folder");
        return false;
    }
    // The earlier value is recorded only on the first call, so a second call does not record this
    // folder as the value to put back.
    if (!m_pointed) {
        m_previousDirectory = qEnvironmentVariableIsSet(ipc::socket::directoryOverrideVariable)
            ? std::optional<QByteArray>(qgetenv(ipc::socket::directoryOverrideVariable))
            : std::nullopt;
        m_pointed = true;
    }
    qputenv(ipc::socket::directoryOverrideVariable, QFile::encodeName(serviceFolder()));
    return true;
}

bool HelperProcess::start()
{
    if (isRunning())
        return true;
    if (!useServiceFolder())
        return false;

    const QString program = buildBinDir() + QStringLiteral("/tarn-tunnel-helper");
    ChildProcessOptions options;
    options.program = program;
    // The argument list repeats the program path as its first word (argv[0]).
    options.arguments = {program};
    if (!m_opensshPath.isEmpty())
        options.arguments << QStringLiteral("--openssh-path") << m_opensshPath;
    options.environment = currentEnvironment();
    ChildSpawnError spawnError;
    m_helper = ChildProcess::spawn(options, &spawnError);
    if (!m_helper) {
        m_error = QStringLiteral("cannot start ") + program;
        return false;
    }
    // The wait also ends when tryWait reports that the helper ended; isReaped then tells a helper
    // that died from one that is ready.
    if (!waitUntil([&] { return loginitem::readyHolder(helperService) == m_helper->pid() || m_helper->tryWait(); })
        || m_helper->isReaped()) {
        m_error = QStringLiteral("the helper did not get ready");
        stop();
        return false;
    }
    return true;
}

void HelperProcess::stop()
{
    if (m_helper && !m_helper->isReaped()) {
        m_helper->signal(SIGTERM);
        // The pidfd becomes readable when the helper exits; poll gives up after 20 seconds and the
        // helper is then killed.
        pollfd p{m_helper->pidfd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) // a hang guard only
            m_helper->signal(SIGKILL);
        m_helper->wait();
    }
    m_helper.reset();
    for (const pid_t pid : wrapperPids())
        ::kill(pid, SIGKILL);
    // std::exchange clears the flag, so the variable is restored only once, and only if this
    // object changed it.
    if (std::exchange(m_pointed, false)) {
        if (m_previousDirectory)
            qputenv(ipc::socket::directoryOverrideVariable, *m_previousDirectory);
        else
            qunsetenv(ipc::socket::directoryOverrideVariable);
    }
}

QList<pid_t> HelperProcess::wrapperPids() const
{
    // The entry is the exact "NAME=folder" string, so it matches one whole NUL-separated element
    // of another process's environ.
    const QByteArray entry = QByteArray(ipc::socket::directoryOverrideVariable) + '=' + QFile::encodeName(serviceFolder());
    const pid_t helperPid = pid();
    return processesWhere([&](pid_t candidate) {
        return candidate != helperPid && nulSeparated(QStringLiteral("/proc/%1/environ").arg(candidate)).contains(entry);
    });
}

QList<pid_t> processesWithArgument(const QString &text)
{
    const QByteArray word = QFile::encodeName(text);
    return processesWhere([&](pid_t pid) {
        return nulSeparated(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(word);
    });
}

// kill with signal 0 fails with ESRCH only when no such pid exists; any other failure falls
// through to the /proc check.
bool processIsGone(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    // A zombie no longer runs anything.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows the last ')' and a space, so a command name that itself holds ')'
    // does not move it: in "12 (a) b) Z 1", close+2 lands on "Z".
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace tarn::test

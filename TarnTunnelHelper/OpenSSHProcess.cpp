#include "TarnTunnelHelper/OpenSSHProcess.h"

#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/Sources.h"
#include "Misc/Pipe.h"
#include "Misc/RuntimeFolder.h"
#include "TarnTunnelHelper/ProcFs.h"
#include "TarnTunnelHelper/ProcessSupervisor.h"

#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <set>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

// The reading end of the process's standard error and what came through it. Its reads and the exit report run on
// the supervisor's queue, one after the other, so the buffer needs no lock.
struct StandardErrorCollector
{
    UniqueFd fd;
    QByteArray bytes;
    std::unique_ptr<dispatch::ReadSource> source;

    // Reads what is there now; false once the writers have all gone (or on a read error).
    bool collect()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, std::min<qsizetype>(n, OpenSSHProcess::standardErrorLimit - bytes.size()));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void close()
    {
        source.reset();
        fd.reset();
    }
};

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Kills what is left in the session of an ended wrapper (its leader, still unreaped): ssh and its children when the
// wrapper was killed before it could end them.
void endSession(pid_t session)
{
    // A process whose SIGKILL is pending can fork no more, and a child it made before shows on the next pass: kill
    // each member found alive, until a pass finds none not killed yet.
    std::set<pid_t> killed;
    for (bool killedMore = true; killedMore;) {
        killedMore = false;
        for (const pid_t pid : processesInSession(session)) {
            if (killed.contains(pid))
                continue;
            UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
            // Listing and opening are two steps: the pidfd must name a live member of the session.
            const auto stat = pidfd ? processStat(pid) : std::nullopt;
            if (!stat || stat->session != session || stat->state == 'Z' || stat->state == 'X')
                continue;
            if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0U) == 0) {
                killed.insert(pid);
                killedMore = true;
            }
        }
    }
}

QString endText(const QString &program, int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("The ssh wrapper ended by signal %1 before it was ready.").arg(WTERMSIG(status));
    // The wrapper reports every failure of its own on standard error before it ends: a silent end is a program that
    // only has the wrapper's name.
    return QStringLiteral("The ssh wrapper %1 ended with status %2 before it was ready, without a word: it did not "
                          "answer as the ssh wrapper does, and the installation looks damaged. Install the "
                          "application again.")
        .arg(program)
        .arg(WEXITSTATUS(status));
}

} // namespace

struct OpenSSHProcess::Progress
{
    std::atomic<bool> handedOver{false};
};

std::shared_ptr<OpenSSHProcess> OpenSSHProcess::launch(ProcessSupervisor &supervisor, const QString &program,
                                                       const QStringList &arguments, const QStringList &environment,
                                                       FailureReport report, std::function<void()> servedAndEnded)
{
    auto process = std::make_shared<OpenSSHProcess>();
    process->m_progress = std::make_shared<Progress>();
    auto collector = std::make_shared<StandardErrorCollector>();
    ChildProcessOptions options;
    options.program = program;
    options.arguments = QStringList{program} + arguments;
    options.environment = environment;
    options.standardInput = ChildStdio::devNull();
    options.standardOutput = ChildStdio::inherit();
    // The leader of a session of its own, which holds its ssh and ssh's children: whatever way it ends, what is
    // left of that session is ended before it is reaped.
    options.grouping = ChildProcessOptions::Grouping::Session;
    std::optional<ChildProcess> child;
    ChildSpawnError error;
    try {
        Pipe pipe;
        options.standardError = ChildStdio::descriptor(pipe.fileHandleForWriting().get());
        child = ChildProcess::spawn(options, &error);
        collector->fd = std::move(pipe.fileHandleForReading());
    } catch (const std::system_error &e) {
        error.message = program + u": " + QString::fromLocal8Bit(e.code().message().c_str());
    }
    if (!child) {
        process->m_launchError = error.message;
        return process;
    }
    ::fcntl(collector->fd.get(), F_SETFL, ::fcntl(collector->fd.get(), F_GETFL) | O_NONBLOCK);

    // Read from the start, so that a process that fills the pipe never blocks on it.
    collector->source = std::make_unique<dispatch::ReadSource>(collector->fd.get(), supervisor.queue(), [collector] {
        if (!collector->collect() && collector->source)
            collector->source->cancel();
    });
    collector->source->resume();
    process->m_process = supervisor.watch(std::move(*child), [collector, program, progress = process->m_progress,
                                                               report = std::move(report),
                                                               servedAndEnded = std::move(servedAndEnded)](int status) {
        // What the process wrote before it ended may still wait in the pipe.
        collector->collect();
        collector->close();
        const bool early = !progress->handedOver;
        if (!early && servedAndEnded)
            servedAndEnded();
        if (!report)
            return;
        if (!early && !WIFSIGNALED(status))
            return;
        const auto text = strictUtf8(collector->bytes);
        if (text && !text->isEmpty())
            report(*text);
        else if (early)
            report(endText(program, status));
    }, [](pid_t pid) {
        endSession(pid);
        // The run folders of a wrapper that could not remove them itself (killed outright).
        removeProcessFolders(QLatin1String(opensshRunFolderPrefix), pid);
    });
    return process;
}

pid_t OpenSSHProcess::pid() const
{
    return m_process ? m_process->pid() : -1;
}

bool OpenSSHProcess::isRunning() const
{
    return m_process && m_process->isRunning();
}

bool OpenSSHProcess::isRunningWithPid(pid_t pid) const
{
    return m_process && m_process->pid() == pid && m_process->isRunning();
}

void OpenSSHProcess::endpointHandedOver()
{
    if (m_progress)
        m_progress->handedOver = true;
}

void OpenSSHProcess::terminate()
{
    if (m_process)
        m_process->terminate();
}

} // namespace tarn::helper

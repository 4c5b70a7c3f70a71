/*
 * Starts a child program with its standard output on a pipe and, optionally, one of our
 * descriptors as its descriptor 3, then reads that output line by line and reaps the child. The
 * constructor forks and execs. waitForLine() keeps bytes read past a line end in m_pending for the
 * next call. wait() and the destructor share m_reaped, so the child is waited for at most once,
 * and kill() does nothing once it has been reaped.
 */
#include "tests/Platform/IPC/PeerProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::ipc::test {

PeerProcess::PeerProcess(const QString &program, const QStringList &arguments, int inheritedFd)
{
    // The byte arrays own the argument text and argv points into them, so they must stay alive
    // until execv.
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const auto &a : arguments)
        storage.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int out[2];
    // If the pipe cannot be made, m_pid and m_output keep -1, so kill(), wait() and the destructor
    // leave them alone.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (inheritedFd >= 0)
            ::dup2(inheritedFd, 3); // dup2 clears close-on-exec
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    m_output = out[0];
}

PeerProcess::~PeerProcess()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    if (m_output >= 0)
        ::close(m_output);
}

QString PeerProcess::waitForLine()
{
    for (;;) {
        const auto end = m_pending.indexOf('\n');
        if (end >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            return line;
        }
        pollfd p{m_output, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) // a hang guard only
            return {};
        char buffer[256];
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        m_pending.append(buffer, n);
    }
}

void PeerProcess::kill(int signal)
{
    if (m_pid > 0 && !m_reaped)
        ::kill(m_pid, signal);
}

int PeerProcess::wait()
{
    int status = 0;
    if (m_pid <= 0 || m_reaped)
        return status;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    return status;
}

} // namespace tarn::ipc::test

#pragma once

#include <QStringList>

#include <sys/types.h>

namespace tarn::ipc::test {

// A child program for the cross-process tests. Its standard output is a pipe from which waitForLine() reads; an
// optional descriptor of ours becomes its descriptor 3. The destructor kills and reaps it if it still runs.
class PeerProcess
{
public:
    PeerProcess(const QString &program, const QStringList &arguments, int inheritedFd = -1);
    ~PeerProcess();
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    pid_t pid() const { return m_pid; }
    // The next line of its output without the line end; empty at end of output (or after the hang guard).
    QString waitForLine();
    void kill(int signal);
    // Waits for the end; gives the raw wait status.
    int wait();

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_reaped = false;
    QByteArray m_pending;
};

} // namespace tarn::ipc::test

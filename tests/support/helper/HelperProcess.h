#pragma once

#include "Misc/ChildProcess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <optional>

namespace tarn::test {

// The real helper program (tarn-tunnel-helper of the build) serving the helper service from a private folder: while
// it lives, TARN_IPC_DIR of this process names that folder, so the launchers of the test reach this helper and no
// other. The helper starts the ssh wrapper beside it (or `opensshPath`). stop() and the destructor end the helper
// and then, by pid, every process that still carries this folder in its environment (wrappers), so nothing of a
// test outlives it.
class HelperProcess
{
public:
    explicit HelperProcess(QString opensshPath = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    // Points this process's launchers at the helper's service folder, also before (or without) a helper serving it.
    bool useServiceFolder();
    // Starts the helper and waits until it serves; the reason of a failure is in error().
    bool start();
    // SIGTERM, then SIGKILL after a hang guard; reaps it; kills what is left of its wrappers.
    void stop();
    bool isRunning() const { return m_helper && !m_helper->isReaped(); }
    pid_t pid() const { return m_helper ? m_helper->pid() : -1; }
    QString error() const { return m_error; }
    QString serviceFolder() const;

    // The processes (other than this one) whose environment holds TARN_IPC_DIR=<this helper's folder>.
    QList<pid_t> wrapperPids() const;

private:
    QTemporaryDir m_folder;
    QString m_opensshPath;
    std::optional<ChildProcess> m_helper;
    // TARN_IPC_DIR as it was before useServiceFolder(), put back by stop().
    std::optional<QByteArray> m_previousDirectory;
    bool m_pointed = false;
    QString m_error;
};

// Processes of this user whose command line holds `text` as one of its words (e.g. the -F path of a test's ssh).
QList<pid_t> processesWithArgument(const QString &text);
// Whether `pid` has gone (not even a zombie of ours).
bool processIsGone(pid_t pid);

} // namespace tarn::test

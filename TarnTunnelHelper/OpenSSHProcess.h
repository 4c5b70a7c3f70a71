#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace tarn::helper {

class ProcessSupervisor;
class SupervisedProcess;

// One start of the ssh wrapper for an application connection: standard input /dev/null, standard output the
// helper's, standard error collected. The wrapper leads a session of its own; once it has ended, however it ended,
// every process left in that session (its ssh, ssh's children) is killed and its run folders are removed. A process that ends before its endpoint was handed over is always reported as
// a failure (what it wrote to standard error, else how it ended): the application waits for that endpoint. After the
// hand-over, only a death by a signal is reported, with what it wrote to standard error (when that is valid UTF-8 and
// not empty).
class OpenSSHProcess
{
public:
    using FailureReport = std::function<void(const QString &message)>;

    // The cap on collected standard error; what comes after it is read and dropped.
    static constexpr qsizetype standardErrorLimit = 64 * 1024;

    // Starts `program` with `arguments` (argv[0] excluded) and `environment`. A start that fails gives a process
    // that never ran, with the launch error "<program>: <system text>"; it is not reported through `report`.
    // `servedAndEnded` runs, on the supervisor's queue, once a process whose endpoint was handed over has ended.
    static std::shared_ptr<OpenSSHProcess> launch(ProcessSupervisor &supervisor, const QString &program,
                                                  const QStringList &arguments, const QStringList &environment,
                                                  FailureReport report, std::function<void()> servedAndEnded = {});

    const std::optional<QString> &launchError() const { return m_launchError; }
    pid_t pid() const;
    // Started and not yet reaped.
    bool isRunning() const;
    // Whether `pid` is this process while it can still be told apart from any later process of the same pid.
    bool isRunningWithPid(pid_t pid) const;

    // SIGTERM, and SIGKILL after the supervisor's grace period; nothing for a process that has ended.
    void terminate();

    // Its endpoint has gone to the application: from now on the run's end is the application's to see.
    void endpointHandedOver();

private:
    struct Progress;

    std::shared_ptr<SupervisedProcess> m_process;
    std::shared_ptr<Progress> m_progress;
    std::optional<QString> m_launchError;
};

} // namespace tarn::helper

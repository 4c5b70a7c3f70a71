/*
 * Checks that the application's install is whole and builds the alerts that report when it is not.
 * requiredPrograms() lists three programs in the program folder plus the system ssh,
 * missingPrograms() keeps those that are not executable files, and programsNotAnswering() runs the
 * present ones with the identify option, all at once, and keeps those whose answer is wrong or
 * late. The remaining functions turn such lists into localized text and alerts, with the program
 * paths joined by ", ".
 */
#include "TarnTunnel/shell/InstallCheck.h"

#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/session/HelpLinks.h"

#include "Misc/ChildProcess.h"
#include "Misc/Pipe.h"
#include "Misc/Plain/ProgramIdentity.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn {

namespace {
// Shared by requiredPrograms() and installIncompleteWarning(), which compares a missing file's
// name with it to pick the milder message.
constexpr char askpassName[] = "tarn-askpass";
}

// The order is fixed and the system ssh is always last; for example programFolder "/opt/x" gives
// "/opt/x/tarn-tunnel-helper", "/opt/x/io.tarnssh.openssh", "/opt/x/tarn-askpass", then sshProgram
// exactly as given.
QStringList requiredPrograms(const QString &programFolder, const QString &sshProgram)
{
    QStringList programs;
    for (const char *name : {"tarn-tunnel-helper", "io.tarnssh.openssh", askpassName})
        programs.append(programFolder + u'/' + QLatin1String(name));
    programs.append(sshProgram);
    return programs;
}

QStringList missingPrograms(const QString &programFolder, const QString &sshProgram)
{
    QStringList missing;
    for (const QString &program : requiredPrograms(programFolder, sshProgram)) {
        const QFileInfo info(program);
        // A directory, or a file this process may not execute, counts as missing just like one
        // that does not exist.
        if (!info.isFile() || !info.isExecutable())
            missing.append(program);
    }
    return missing;
}

// Every probe is spawned first and then all are waited for in one poll loop against one deadline,
// so the whole call takes at most about `limit`, not `limit` per program.
QStringList programsNotAnswering(const QStringList &programs, std::chrono::milliseconds limit)
{
    // State of one run: `output` is the read end of its stdout, reset once it reaches end of file
    // or fails; `said` keeps at most answerLimit bytes of what it printed.
    struct Probe
    {
        QString program;
        std::optional<ChildProcess> child;
        UniqueFd output;
        QByteArray said;
    };
    // Enough for a name and a line end; more is an answer of another program.
    constexpr qsizetype answerLimit = 256;
    std::vector<Probe> probes;
    QStringList silent;
    for (const QString &program : programs) {
        Probe probe{program, std::nullopt, {}, {}};
        try {
            Pipe pipe;
            ChildProcessOptions options;
            options.program = program;
            options.arguments = {program, QLatin1String(plain::identifyOption)};
            options.standardInput = ChildStdio::devNull();
            options.standardOutput = ChildStdio::descriptor(pipe.fileHandleForWriting().get());
            options.standardError = ChildStdio::devNull();
            // Session grouping puts the child in its own group, so signalGroup() further down also
            // reaches anything it started.
            options.grouping = ChildProcessOptions::Grouping::Session;
            probe.child = ChildProcess::spawn(options);
            probe.output = std::move(pipe.fileHandleForReading());
        } catch (const std::system_error &) {
        }
        // A program whose pipe or spawn threw is counted as not answering at once and never waited
        // for.
        if (!probe.child) {
            silent.append(program);
            continue;
        }
        ::fcntl(probe.output.get(), F_SETFL, ::fcntl(probe.output.get(), F_GETFL) | O_NONBLOCK);
        probes.push_back(std::move(probe));
    }

    // Each is done once its output has closed and it has ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A probe's output is watched until it closes, then its pidfd until it is reaped; a probe
        // done with both drops out, and when none is left the loop ends before the deadline.
        std::vector<pollfd> watched;
        for (const Probe &probe : probes) {
            if (probe.output)
                watched.push_back({probe.output.get(), POLLIN, 0});
            else if (!probe.child->isReaped())
                watched.push_back({probe.child->pidfd(), POLLIN, 0});
        }
        // duration_cast truncates, so less than 1 ms left counts as 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (watched.empty() || left.count() <= 0)
            break;
        // EINTR just starts another round; any other poll() failure stops waiting, and the probes
        // still running are killed below.
        if (::poll(watched.data(), watched.size(), int(left.count())) < 0 && errno != EINTR)
            break;
        for (Probe &probe : probes) {
            if (probe.output) {
                char buffer[answerLimit];
                const ssize_t n = ::read(probe.output.get(), buffer, sizeof buffer);
                // Once `said` is full, further bytes are read and dropped so the pipe keeps
                // draining until end of file; EAGAIN and EINTR leave the output open for the next
                // round.
                if (n > 0 && probe.said.size() < answerLimit)
                    probe.said.append(buffer, std::min<qsizetype>(n, answerLimit - probe.said.size()));
                else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    probe.output.reset();
            } else if (!probe.child->isReaped()) {
                // Only after its output closed is a child reaped; its pidfd becomes readable when
                // it ends, which wakes poll().
                probe.child->tryWait();
            }
        }
    }
    // At the deadline each unreaped child's whole group is killed and waited for, so waitStatus()
    // is set for every probe below.
    for (Probe &probe : probes) {
        if (!probe.child->isReaped()) {
            probe.child->signalGroup(SIGKILL);
            probe.child->wait();
        }
        const int status = *probe.child->waitStatus();
        const QByteArray expected = QFile::encodeName(QFileInfo(probe.program).fileName()) + '\n';
        // A program fails if it was still writing, did not exit normally with status 0, or printed
        // anything but its own file name and one newline: "/opt/x/tarn-askpass" must print exactly
        // "tarn-askpass\n".
        if (probe.output || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || probe.said != expected)
            silent.append(probe.program);
    }
    // Spawn failures were added to `silent` before the others, so the result is rebuilt in the
    // order of `programs`.
    QStringList inOrder;
    for (const QString &program : programs) {
        if (silent.contains(program))
            inOrder.append(program);
    }
    return inOrder;
}

QString installDamagedReason(const QStringList &programs)
{
    return formatted(localized("ssh.install-damaged.error.message"), {programs.join(QStringLiteral(", "))});
}

Alert installDamagedWarning(const QStringList &programs)
{
    const QString names = programs.join(QStringLiteral(", "));
    return notice(Alert::Style::warning,
                  formatted(localized("shell.install-damaged.alert.message"), {appDisplayName()}),
                  formatted(localized("shell.install-damaged.alert.informative"), {names}),
                  localized("common.action.ok"));
}

Alert installIncompleteWarning(const QStringList &missing)
{
    // Without the askpass program alone, ssh still runs: only what needs an answer typed in fails.
    const bool onlyAskpass =
        missing.size() == 1 && QFileInfo(missing.first()).fileName() == QLatin1String(askpassName);
    const QString informative = onlyAskpass ? localized("shell.install-incomplete.askpass.informative")
                                            : localized("shell.install-incomplete.alert.informative");
    return notice(Alert::Style::warning,
                  formatted(localized("shell.install-incomplete.alert.message"), {appDisplayName()}),
                  formatted(informative, {missing.join(QStringLiteral(", "))}), localized("common.action.ok"));
}

Alert helperFailedWarning(const QString &reason)
{
    return notice(Alert::Style::warning, formatted(localized("shell.helper-failed.alert.message"), {appDisplayName()}),
                  formatted(localized("shell.helper-failed.alert.informative"), {reason}),
                  localized("common.action.ok"));
}

// Unlike the warnings above, the critical alert shows `reason` as it comes, not through a
// localized template.
Alert storeFailedAlert(const QString &reason)
{
    return notice(Alert::Style::critical, formatted(localized("shell.store-failed.alert.message"), {appDisplayName()}),
                  reason, localized("common.action.ok"));
}

} // namespace tarn

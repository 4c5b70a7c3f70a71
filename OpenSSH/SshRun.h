#pragma once

#include "Misc/ChildProcess.h"
#include "Misc/Dispatch/Timer.h"
#include "Misc/UniqueFd.h"
#include "OpenSSH/LogParser.h"
#include "OpenSSH/Prompts.h"
#include "OpenSSH/SshArguments.h"
#include "OpenSSH/AnswerKey.h"
#include "TarnXPC/Protocols.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <deque>
#include <vector>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace tarn::openssh {

// One run of Debian's ssh on behalf of the application: ssh's log (read from a private FIFO) and its askpass
// prompts (relayed by tarn-askpass over a private socket) become calls to the application's SSHResponding, ending
// with reportExit:. Lives on the main thread.
class SshRun : public QObject
{
    Q_OBJECT

public:
    struct Setup
    {
        QStringList argv; // without a program name
        std::optional<ipc::FileHandle> fin, fout, ferr;
        xpc::Environment environment;
        QString sshProgram;     // the client to run
        QString askpassProgram; // what SSH_ASKPASS names
        QString answerKeyModule; // the module that makes the key for the answers to prompts
    };

    explicit SshRun(std::shared_ptr<xpc::SSHResponding> responder, QObject *parent = nullptr);
    ~SshRun() override;

    // Starts ssh; false, with the reason, when it cannot be started (nothing is reported then).
    bool start(Setup setup, QString *error);

    // The user's disconnect: ssh's process group gets SIGTERM, then SIGKILL after five seconds; the exit reported
    // is 0.
    void terminate();
    // The application is gone: the same ending, but nothing more is reported.
    void abandon();

    bool isRunning() const { return m_child && !m_child->isReaped(); }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

signals:
    // ssh has exited and everything about the run has been sent.
    void finished();

private:
    enum class Ending { None, Terminated, Cancelled, Abandoned };

    struct PendingPrompt
    {
        UniqueFd relay;
        QString prompt;
    };

    bool makeFolder(QString *error);
    bool spawn(const Setup &setup, QString *error);
    void endGroup(Ending ending);
    void readLog();
    void handleLine(std::string_view line);
    void sendLog(const std::vector<LogLine> &lines);
    void sendLog(qint64 level, const QString &content);
    void acceptRelay();
    void startJump(const QString &destination, std::vector<ipc::FileHandle> stdio);
    void askNext();
    // False, with a log line, when no key could be made.
    bool makeAnswerKey();
    void answer(UniqueFd relay, std::optional<QByteArray> encrypted, bool cancelled);
    void childExited();

    std::shared_ptr<xpc::SSHResponding> m_responder;
    QString m_folder;
    QString m_logPath;
    QString m_socketPath;
    UniqueFd m_logRead;
    UniqueFd m_logKeepOpen; // our own writer, so the FIFO never reads as ended while ssh opens it
    UniqueFd m_listen;
    QSocketNotifier *m_logNotifier = nullptr;
    QSocketNotifier *m_listenNotifier = nullptr;
    QSocketNotifier *m_exitNotifier = nullptr;
    std::string m_partialLine;
    std::string m_token;
    // The run's key for the answers to prompts, made at the first prompt.
    QString m_answerKeyModule;
    std::unique_ptr<AnswerKey> m_answerKey;
    QByteArray m_publicKeyDer;
    QStringList m_argv;
    Words m_words; // m_argv, as the argument reading takes it
    xpc::Environment m_environment;
    QString m_jumps; // the run's jump hosts, when it has any

    LogParser m_parser;
    std::unique_ptr<LogStream> m_stream;
    dispatch::Timer m_holdTimer;
    dispatch::Timer m_killTimer;
    PromptAttempts m_attempts;
    QString m_user, m_host;
    std::deque<PendingPrompt> m_prompts;
    bool m_asking = false;

    std::optional<ChildProcess> m_child;
    Ending m_ending = Ending::None;
};

} // namespace tarn::openssh

#pragma once

#include "Misc/Plain/ChildProcess.h"
#include "Misc/Plain/PollLoop.h"
#include "Misc/Plain/UniqueFd.h"
#include "OpenSSH/AnswerKey.h"
#include "OpenSSH/LogParser.h"
#include "OpenSSH/Prompts.h"
#include "OpenSSH/SshArguments.h"
#include "OpenSSH/SshConfigFiles.h"
#include "Platform/IPC/Wire/Message.h"
#include "Platform/IPC/Wire/Peer.h"

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::openssh {

// One run of Debian's ssh on behalf of the application: ssh's log (read from a private FIFO) and its askpass
// prompts (relayed by tarn-askpass over a private socket) become calls to the application's SSHResponding on
// `responder`, ending with reportExit:. Runs on the poll loop of the process's one thread.
class SshRun
{
public:
    struct Setup
    {
        Words argv; // without a program name
        std::optional<ipc::FileHandle> fin, fout, ferr;
        ipc::wire::StringMap environment;
        std::string sshProgram;      // the client to run
        std::string askpassProgram;  // what SSH_ASKPASS names
        std::string answerKeyModule; // the module that makes the key for the answers to prompts
    };

    // `onFinished` runs once ssh has exited and everything about the run has been sent.
    SshRun(plain::PollLoop &loop, ipc::wire::Peer &responder, std::function<void()> onFinished);
    ~SshRun();
    SshRun(const SshRun &) = delete;
    SshRun &operator=(const SshRun &) = delete;

    // Makes what a run needs before it is asked for (its folder with the log FIFO and the askpass socket, the
    // askpass token, where ssh's configuration lives), so that a start goes straight to ssh. False, with the reason,
    // when something cannot be made; start() then tries again and fails with it.
    bool prepare(std::string *error);
    // Starts ssh; false, with the reason, when it cannot be started (nothing is reported then).
    bool start(Setup setup, std::string *error);

    // The user's disconnect: ssh gets SIGTERM, its whole process group SIGKILL when it has not ended after five
    // seconds; the exit reported is 0.
    void terminate();
    // The application is gone: the same ending, but nothing more is reported.
    void abandon();

    bool isRunning() const { return m_child && !m_child->isReaped(); }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }

private:
    enum class Ending { None, Terminated, Cancelled, Abandoned };

    struct PendingPrompt
    {
        UniqueFd relay;
        std::string prompt;
    };

    bool makeFolder(std::string *error);
    // Puts defaultConnectTimeoutSeconds into the arguments where neither they nor ssh's configuration bound a
    // connect attempt, and tells the application whether it did, unless the arguments hold a bound of their own.
    void boundConnect(const Setup &setup);
    bool spawn(const Setup &setup, std::string *error);
    void endGroup(Ending ending);
    void readLog();
    void handleLine(std::string_view line);
    void report(const ipc::wire::MethodSignature &method, ipc::wire::Peer::Values values = {});
    void sendLog(const std::vector<LogLine> &lines);
    void sendLog(std::int64_t level, const std::string &content);
    void acceptRelay();
    void startJump(const std::string &destination, std::vector<ipc::FileHandle> stdio);
    void askNext();
    // False, with a log line, when no key could be made.
    bool makeAnswerKey();
    void answer(UniqueFd relay, std::optional<std::string> encrypted, bool cancelled);
    void childExited();
    void unwatchAll();

    plain::PollLoop &m_loop;
    ipc::wire::Peer &m_responder;
    std::function<void()> m_onFinished;
    std::string m_folder;
    std::string m_logPath;
    std::string m_socketPath;
    UniqueFd m_logRead;
    UniqueFd m_logKeepOpen; // our own writer, so the FIFO never reads as ended while ssh opens it
    UniqueFd m_listen;
    plain::PollLoop::Id m_logWatch = 0;
    plain::PollLoop::Id m_listenWatch = 0;
    plain::PollLoop::Id m_exitWatch = 0;
    std::string m_partialLine;
    std::string m_token;
    ConfigPlaces m_configPlaces;
    bool m_prepared = false;
    // The run's key for the answers to prompts, made at the first prompt.
    std::string m_answerKeyModule;
    std::unique_ptr<AnswerKey> m_answerKey;
    Words m_argv;
    ipc::wire::StringMap m_environment;
    std::string m_jumps; // the run's jump hosts, when it has any

    LogParser m_parser;
    std::unique_ptr<LogStream> m_stream;
    plain::PollTimer m_holdTimer;
    plain::PollTimer m_killTimer;
    PromptAttempts m_attempts;
    std::string m_user, m_host;
    std::deque<PendingPrompt> m_prompts;
    bool m_asking = false;

    std::optional<plain::ChildProcess> m_child;
    Ending m_ending = Ending::None;
    // Dropped with the run: a reply that comes later finds it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarn::openssh
